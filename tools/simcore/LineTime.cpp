/*
 * Converts a byte count to microseconds on the line, rounded down: 10 bytes at 9600 take 10416.
 */
#include "tools/simcore/LineTime.h"

namespace simcore {

std::chrono::microseconds lineTime(std::size_t bytes, int baudRate) {
    if (baudRate <= 0)
        return std::chrono::microseconds(0);
    const long long bits = static_cast<long long>(bytes) * kBitsPerByte;
    return std::chrono::microseconds(bits * 1000000LL / baudRate);
}

}  // namespace simcore

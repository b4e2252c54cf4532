// Time that bytes take on an asynchronous serial line: a start bit, 8 data bits and a stop
// bit, so 10 bit times a byte.
#pragma once

#include <chrono>
#include <cstddef>

namespace simcore {

inline constexpr int kBitsPerByte = 10;

// Zero for an unknown (0) bit rate.
std::chrono::microseconds lineTime(std::size_t bytes, int baudRate);

}  // namespace simcore

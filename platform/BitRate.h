// Bit rates and the termios speed codes that stand for them, for the POSIX port. POSIX only
// (Win32 takes the rate itself). The simulators and the tests keep their own tables on purpose:
// they check this one.
#pragma once

#include <termios.h>

#include <array>
#include <optional>

namespace platform {

struct BitRateCode {
    int rate;
    speed_t code;
};

inline constexpr std::array kBitRateCodes {
    BitRateCode{50, B50}, BitRateCode{75, B75}, BitRateCode{110, B110}, BitRateCode{134, B134},
        BitRateCode{150, B150}, BitRateCode{200, B200}, BitRateCode{300, B300},
        BitRateCode{600, B600}, BitRateCode{1200, B1200}, BitRateCode{1800, B1800},
        BitRateCode{2400, B2400}, BitRateCode{4800, B4800}, BitRateCode{9600, B9600},
        BitRateCode{19200, B19200}, BitRateCode{38400, B38400}, BitRateCode{57600, B57600},
        BitRateCode{115200, B115200}, BitRateCode{230400, B230400},
#if defined(B460800)
        BitRateCode{460800, B460800},
#endif
#if defined(B921600)
        BitRateCode{921600, B921600},
#endif
};

// Empty when termios has no code for the rate.
inline std::optional<speed_t> speedCodeOfRate(int rate) {
    for (const BitRateCode& e : kBitRateCodes) {
        if (e.rate == rate)
            return e.code;
    }
    return std::nullopt;
}

// 0 when the code stands for no rate in the table.
inline int rateOfSpeedCode(speed_t code) {
    for (const BitRateCode& e : kBitRateCodes) {
        if (e.code == code)
            return e.rate;
    }
    return 0;
}

}  // namespace platform

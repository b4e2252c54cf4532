/*
 * Turns command-line text into numbers, rates and bytes, writes bytes back as hex, and holds the
 * signal loop a simulator waits in. The parsers return an empty optional for text they refuse, and
 * the list parsers drop what they had read so far. blockServeSignals and waitForStopSignal work on
 * the same signal set: the first has to block it before the second can collect those signals.
 */
#include "tools/simcore/CliSupport.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace simcore {

std::optional<long> parseNumber(const std::string& text, int base) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, base);
    // strtol stops at the first character it cannot use, so "12x" leaves end on the 'x' and is
    // refused.
    if (end == nullptr || *end != '\0')
        return std::nullopt;
    return value;
}

std::optional<std::vector<int>> parseRateList(const std::string& text) {
    std::vector<int> rates;
    std::size_t start = 0;
    // The <= gives a trailing comma its empty item: "9600," reaches start 5, equal to the size,
    // and parseNumber refuses the empty text.
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::optional<long> rate = parseNumber(item);
        if (!rate || *rate <= 0)
            return std::nullopt;
        rates.push_back(static_cast<int>(*rate));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return rates;
}

std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text) {
    std::string digits;
    for (char ch : text) {
        // Separators are dropped wherever they stand, so "A A5 5" reads as "AA55"; only the total
        // digit count must be even.
        if (ch == ' ' || ch == ',')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch)))
            return std::nullopt;
        digits += ch;
    }
    if (digits.empty() || digits.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(
            static_cast<std::uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    return bytes;
}

std::string hexByte(unsigned v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(v >> 4) & 0x0Fu], kDigits[v & 0x0Fu]};
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0)
            text += ' ';
        text += hexByte(bytes[i]);
    }
    return text;
}

namespace {

sigset_t serveSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    return set;
}

}  // namespace

void blockServeSignals() {
    const sigset_t set = serveSignals();
    // New threads inherit this mask. A thread without it could take the signal's default action,
    // which ends the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopSignal(const std::function<void()>& onUser1, const std::function<void()>& onTick,
                       std::chrono::milliseconds tick) {
    const sigset_t set = serveSignals();
    for (;;) {
        int sig = 0;
        if (onTick && tick.count() > 0) {
            timespec ts{};
            ts.tv_sec = static_cast<time_t>(tick.count() / 1000);
            // tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
            ts.tv_nsec = static_cast<long>((tick.count() % 1000) * 1000000);
            sig = sigtimedwait(&set, nullptr, &ts);
            if (sig < 0) {
                // EAGAIN means the tick ran out and EINTR that an unrelated handler cut the wait
                // short; both call onTick, so a tick can come early.
                if (errno != EAGAIN && errno != EINTR)
                    return;
                onTick();
                continue;
            }
        } else if (sigwait(&set, &sig) != 0) {
            return;
        }
        if (sig == SIGUSR1) {
            if (onUser1)
                onUser1();
            // The next pass waits a full tick again, so SIGUSR1 postpones onTick.
            continue;
        }
        return;
    }
}

}  // namespace simcore

// The boot program's inquiries (0x20 to 0x27): what the radio's microcontroller says about
// itself before anything is selected. Asking changes nothing in the radio: no device is
// selected, nothing is erased.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class TBootLink;
namespace platform {
class ProtocolTrace;
}

enum class TInquiryState {
    Answered,  // a reply of the announced size came (its sum may still be wrong)
    Refused,   // the boot program answered with an error code
    Silent,    // no reply within the timer, or a reply cut short
    Cancelled,
};

struct TInquiryReply {
    std::uint8_t command = 0;
    TInquiryState state = TInquiryState::Silent;
    std::uint8_t errorCode = 0;      // Refused
    bool sumOk = false;              // Answered: the reply's bytes add up to 0
    std::vector<std::uint8_t> data;  // Answered: the bytes between the size and the sum
};

struct TAddressRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

// What the answered inquiries say, decoded; a field stays empty when its inquiry was not
// answered or its reply did not hold what its size announced.
struct TBootInquiries {
    std::vector<TInquiryReply> replies;                        // in the order asked, 0x20 to 0x27
    std::vector<std::pair<std::string, std::string>> devices;  // device code, product name
    std::vector<std::uint8_t> clockModes;
    std::vector<std::vector<std::uint8_t>> multiplicationRatios;      // per clock
    std::vector<std::pair<unsigned, unsigned>> operatingFrequencies;  // × 0.01 MHz, per clock
    std::vector<TAddressRange> userBootMat;
    std::vector<TAddressRange> userMat;
    std::vector<TAddressRange> eraseBlocks;
    int programmingUnit = -1;  // bytes; -1 when not answered

    bool AnyAnswered() const;
};

// Decodes the data of the answered replies into the fields above.
void DecodeInquiries(TBootInquiries& inquiries);
// "supported devices" for 0x20, ...
const char* InquiryName(std::uint8_t command);

// After the connection: one inquiry and its reply.
TInquiryReply Inquire(TBootLink& link, std::uint8_t command);
// The inquiries 0x20 to 0x27 in order, decoded; a cancel ends them. trace may be nullptr.
TBootInquiries InquireBootProgram(TBootLink& link, platform::ProtocolTrace* trace);

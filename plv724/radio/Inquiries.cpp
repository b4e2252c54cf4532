/*
 * Asks the radio's boot program what it supports, one inquiry after another, and decodes the
 * answers into lists and numbers. Inquire handles one exchange: it reads the reply in pieces,
 * because the head decides how many bytes follow, and checks the sum over all of them.
 * InquireBootProgram runs through the whole range of commands and keeps each raw reply, then
 * decodes them together at the end. Lengths and counts inside a reply come from the line, so the
 * decoders compare them with the bytes received before using them.
 */
#include "plv724/radio/Inquiries.h"

#include <array>

#include "platform/ProtocolTrace.h"
#include "plv724/radio/BootLink.h"

namespace {

constexpr std::uint8_t kFirstInquiry = 0x20;
constexpr std::uint8_t kLastInquiry = 0x27;
constexpr std::uint8_t kErasedBlocksInquiry = 0x26;  // its size field is two bytes wide
constexpr std::uint8_t kErrorReplyBit = 0x80;
constexpr std::uint8_t kReplyOffset = 0x10;  // a reply's code: its command's plus this
constexpr int kStagingMax = 2048;            // the most one reception takes

std::uint32_t BigEndian(const std::vector<std::uint8_t>& d, std::size_t at, int bytes) {
    // The most significant byte comes first: 01 00 gives 256. The caller must have checked that
    // all the bytes are there.
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | d[at + static_cast<std::size_t>(i)];
    return v;
}

// count ranges of two 32-bit addresses each, from at; false when the data is too short.
bool Ranges(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t count,
            std::vector<TAddressRange>& out) {
    // The whole list is tested before anything is added, so short data adds no range at all. Two
    // ranges from position 1 need 17 bytes.
    if (d.size() < at + count * 8)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back({BigEndian(d, at + i * 8, 4), BigEndian(d, at + i * 8 + 4, 4)});
    }
    return true;
}

void Decode(const TInquiryReply& r, TBootInquiries& out) {
    const std::vector<std::uint8_t>& d = r.data;
    // The sum is not looked at here; its verdict stays in the reply's sumOk.
    if (r.state != TInquiryState::Answered || d.empty())
        return;
    switch (r.command) {
        case 0x20: {
            // The first byte is the number of entries; each entry is a length byte and that many
            // characters. A length of 10 gives a text of 4 and one of 6 characters, and the next
            // entry starts 11 bytes on.
            std::size_t at = 1;
            for (int n = 0; n < d[0] && at < d.size(); ++n) {
                const std::size_t len = d[at];
                // Below four characters, substr(4) would throw. A bad length also hides where the
                // next entry starts, so decoding stops and keeps the entries before it.
                if (len < 4 || at + 1 + len > d.size())
                    break;
                const std::string text(d.begin() + static_cast<long>(at) + 1,
                                       d.begin() + static_cast<long>(at + 1 + len));
                out.devices.emplace_back(text.substr(0, 4), text.substr(4));
                at += 1 + len;
            }
            break;
        }
        case 0x21:
            if (d.size() >= 1u + d[0])
                out.clockModes.assign(d.begin() + 1, d.begin() + 1 + d[0]);
            break;
        case 0x22: {
            // Again a count and then groups with their own length: 02 01 04 02 01 02 gives the
            // groups {4} and {1, 2}.
            std::size_t at = 1;
            for (int n = 0; n < d[0] && at < d.size(); ++n) {
                const std::size_t count = d[at];
                if (at + 1 + count > d.size())
                    break;
                out.multiplicationRatios.emplace_back(
                    d.begin() + static_cast<long>(at) + 1,
                    d.begin() + static_cast<long>(at + 1 + count));
                at += 1 + count;
            }
            break;
        }
        case 0x23:
            // Each entry is two 16-bit numbers, and each is checked for itself, so a reply cut
            // short still yields its complete pairs.
            for (std::size_t n = 0; n < d[0] && d.size() >= 1 + (n + 1) * 4; ++n) {
                out.operatingFrequencies.emplace_back(BigEndian(d, 1 + n * 4, 2),
                                                      BigEndian(d, 1 + n * 4 + 2, 2));
            }
            break;
        case 0x24:
            Ranges(d, 1, d[0], out.userBootMat);
            break;
        case 0x25:
            Ranges(d, 1, d[0], out.userMat);
            break;
        case kErasedBlocksInquiry:
            Ranges(d, 1, d[0], out.eraseBlocks);
            break;
        case 0x27:
            // This reply has no leading count: its first two bytes are the number itself.
            if (d.size() >= 2)
                out.programmingUnit = static_cast<int>(BigEndian(d, 0, 2));
            break;
        default:
            break;
    }
}

}  // namespace

bool TBootInquiries::AnyAnswered() const {
    for (const TInquiryReply& r : replies) {
        // A refusal counts too, since it proves that a boot program is listening.
        if (r.state == TInquiryState::Answered || r.state == TInquiryState::Refused)
            return true;
    }
    return false;
}

void DecodeInquiries(TBootInquiries& inquiries) {
    // Decoding appends to the lists, so a second call on the same object would double them. It
    // does not touch the replies, which keeps this loop valid.
    for (const TInquiryReply& r : inquiries.replies)
        Decode(r, inquiries);
}

const char* InquiryName(std::uint8_t command) {
    switch (command) {
        case 0x20:
            return "supported devices";
        case 0x21:
            return "clock modes";
        case 0x22:
            return "multiplication ratios";
        case 0x23:
            return "operating frequencies";
        case 0x24:
            return "user boot MAT";
        case 0x25:
            return "user MAT";
        case 0x26:
            return "erase blocks";
        case 0x27:
            return "programming unit";
        default:
            return "inquiry";
    }
}

namespace {

// A wait that did not bring its bytes: a cancel says so, anything else is no answer.
bool Ended(TReceiveStatus status, TInquiryReply& reply) {
    if (status == TReceiveStatus::Cancelled) {
        reply.state = TInquiryState::Cancelled;
    }
    return status != TReceiveStatus::Received;
}

}  // namespace

TInquiryReply Inquire(TBootLink& link, std::uint8_t command) {
    TInquiryReply reply;
    reply.command = command;
    // The reply's head: its code and its size (two bytes of size for the erase blocks). An
    // error reply is the code with its top bit set and one error byte.
    const bool wideSize = command == kErasedBlocksInquiry;
    std::array<std::uint8_t, 3> head{};
    // Two bytes are asked for first even when the size is wide: an error reply is just two bytes
    // long, and waiting for a third would end in a time-out.
    const TRequestResult asked = link.Request(&command, 1, head.data(), 2);
    if (!asked.sent || Ended(asked.reply, reply)) {
        return reply;  // Silent: nothing could be asked, or nothing came
    }
    // For command 0x26 an error reply starts with 0xA6 and a proper one with 0x36.
    if (head[0] == (command | kErrorReplyBit)) {
        reply.state = TInquiryState::Refused;
        reply.errorCode = head[1];
        return reply;
    }
    if (head[0] != command + kReplyOffset) {
        return reply;  // not a reply to this inquiry: as good as none
    }
    if (wideSize && Ended(link.Receive(head.data() + 2, 1), reply)) {
        return reply;
    }
    // The wide size has its high byte first: 01 02 means 258 bytes.
    const int size = wideSize ? (head[1] << 8 | head[2]) : static_cast<int>(head[1]);
    // One byte more than the size is read, for the sum, so the largest data that fits is 2047
    // bytes. A one-byte size cannot reach this limit.
    if (size + 1 > kStagingMax) {
        return reply;
    }
    std::vector<std::uint8_t> rest(static_cast<std::size_t>(size) + 1);
    if (Ended(link.Receive(rest.data(), size + 1), reply)) {
        return reply;
    }
    // The sum byte is chosen so that the whole reply adds up to 0 in its low eight bits: 37 02 01
    // 00 C6 makes 0x100. A wrong sum still leaves the reply Answered, with sumOk false.
    unsigned sum = 0;
    for (std::size_t i = 0; i < (wideSize ? 3u : 2u); ++i) {
        sum += head[i];
    }
    for (const std::uint8_t b : rest) {
        sum += b;
    }
    reply.state = TInquiryState::Answered;
    reply.sumOk = (sum & 0xFFu) == 0;
    // The sum byte is dropped, so a size of 0 leaves the data empty and Decode passes over it.
    reply.data.assign(rest.begin(), rest.end() - 1);
    return reply;
}

TBootInquiries InquireBootProgram(TBootLink& link, platform::ProtocolTrace* trace) {
    TBootInquiries result;
    for (unsigned c = kFirstInquiry; c <= kLastInquiry; ++c) {
        const auto command = static_cast<std::uint8_t>(c);
        result.replies.push_back(Inquire(link, command));
        const TInquiryState state = result.replies.back().state;
        if (trace != nullptr) {
            trace->step(std::string("Inquire ") + InquiryName(command),
                        state == TInquiryState::Answered ? 0 : 1);
        }
        // The loop must stop here, because the next request would lower the cancel flag and go on.
        // Silent or refused inquiries do not stop it, and what came before a cancel is still
        // decoded.
        if (state == TInquiryState::Cancelled) {
            break;
        }
    }
    DecodeInquiries(result);
    return result;
}

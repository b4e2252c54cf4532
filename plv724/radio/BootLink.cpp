/*
 * Carries bytes between the write steps and the radio's boot program, and turns each exchange into
 * a result value. A request sends its command and then polls for a fixed number of reply bytes
 * until they are complete, the reply timer runs out, the cancel flag is raised or the read fails.
 * The timer and both flags live in the shared main state, so one reception at a time can use them.
 * When a reply turns out to be a refusal, the step fetches the error code with a second, separate
 * reception.
 */
#include "plv724/radio/BootLink.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

constexpr int kStagingSize = 2048;     // bytes; also the most one reception takes
constexpr auto kEmptyPollWait = 10ms;  // between polls that brought nothing
constexpr int kEmptyPollWaitMs = 10;

}  // namespace

TStepResult TStepResult::From(TReceiveStatus status) {
    switch (status) {
        case TReceiveStatus::Received:
            return Pass();
        case TReceiveStatus::TimedOut:
            return Fail(TFailureKind::NoReply);
        case TReceiveStatus::Cancelled:
            return Cancel();
        case TReceiveStatus::LineClosed:
            return Fail(TFailureKind::LineClosed);
        case TReceiveStatus::PortFailed:
            return Fail(TFailureKind::PortFailed);
    }
    // Reached only by a value outside the enumeration; it still ends as a failure, not as a pass.
    return Fail(TFailureKind::LineClosed);
}

int TStepResult::Code() const {
    if (Passed()) {
        return 0;
    }
    // Zero is the value for a pass, so a code of 0 is skipped like a missing one. Error code 0x11
    // returns 17; a refusal with neither code nor response returns 1.
    if (errorCode > 0) {
        return errorCode;
    }
    return response > 0 ? response : 1;
}

// The reference is to the owner's pointer, not to the driver, so a port closed or reopened there
// is seen at the next call. The owner's pointer must outlive this object.
TBootLink::TBootLink(TMainState& state, IRadioWindow& window, const std::unique_ptr<TCRsDrv>& port)
    : state_(state), window_(window), port_(port) {}

void TBootLink::WaitForNextPoll(TCRsDrv& port) {
    if (pollWait_ == TPollWait::BlindSleep) {
        std::this_thread::sleep_for(kEmptyPollWait);
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    if (port.WaitForData(kEmptyPollWaitMs)) {
        return;
    }
    // A wait that fails at once (a hung-up line) must not turn the loop into a busy spin.
    const auto waited = std::chrono::steady_clock::now() - start;
    // Only the rest of the 10 ms is slept: a wait that came back after 3 ms is followed by 7 ms of
    // sleep.
    if (waited < kEmptyPollWait) {
        std::this_thread::sleep_for(kEmptyPollWait - waited);
    }
}

TReceiveStatus TBootLink::Receive(TCRsDrv& port, std::uint8_t* dest, int count) {
    if (dest == nullptr || count < 1 || count > kStagingSize) {
        return TReceiveStatus::PortFailed;
    }
    // Pieces gather here, so a reception that ends early leaves dest as it was.
    std::array<std::uint8_t, kStagingSize> staging{};
    int received = 0;
    // The loop ends without a verdict of its own only when the cancel flag is raised.
    TReceiveStatus status = TReceiveStatus::Cancelled;
    // The time-out flag is lowered before the timer starts, so an expiry from an earlier wait
    // cannot end this one. The cancel flag is left alone: if it is already up, the loop does not
    // run and the result is Cancelled.
    state_.timeoutFlag = false;
    state_.TimerCom.start();

    // The order of the tests matters: Cancel before each read, a failed read before the
    // time-out, and the time-out before this cycle's bytes (late bytes are dropped).
    while (!state_.cancelFlag) {
        const auto room = static_cast<std::uint32_t>(kStagingSize - received);
        // The room left bounds the read, so the staging area cannot overflow: with 2000 bytes
        // received, at most 48 more are asked for.
        const auto ask = std::min(static_cast<std::uint32_t>(count), room);
        std::uint32_t got = 0;
        if (port.Read(ask, staging.data() + received, got) != 0) {
            status = TReceiveStatus::LineClosed;
            if (trace_ != nullptr) {
                trace_->note("read failed: " + port.ErrorText + ", " + port.SystemErrorText());
            }
            break;
        }
        if (state_.timeoutFlag) {
            status = TReceiveStatus::TimedOut;
            break;
        }
        got = std::min(got, ask);  // never trust a count beyond the request
        if (got == 0) {
            WaitForNextPoll(port);
        } else {
            state_.TimerCom.stop();
            received += static_cast<int>(got);
            if (received >= count) {
                std::copy_n(staging.begin(), count, dest);
                status = TReceiveStatus::Received;
                break;
            }
            state_.TimerCom.start();  // each piece restarts the time-out
        }
        // The window gets its turn in every cycle that goes on, before the flags are tested again.
        window_.ProcessMessages();
    }
    state_.TimerCom.stop();
    TraceEnd(status, count, received);
    return status;
}

// Records time-outs and cancels. A failed read is noted where it happens, while the driver's error
// text is at hand, and a complete reception adds no line here.
void TBootLink::TraceEnd(TReceiveStatus status, int count, int received) {
    if (trace_ == nullptr) {
        return;
    }
    if (status == TReceiveStatus::TimedOut) {
        trace_->timedOut(state_.TimerCom.interval(), "waiting for " + std::to_string(count) +
                                                         " bytes, " + std::to_string(received) +
                                                         " came");
    } else if (status == TReceiveStatus::Cancelled) {
        trace_->cancelled("while waiting for a reply");
    }
}

TReceiveStatus TBootLink::Receive(std::uint8_t* dest, int count) {
    if (!port_) {
        return TReceiveStatus::PortFailed;
    }
    return Receive(*port_, dest, count);
}

bool TBootLink::Send(const std::uint8_t* bytes, std::uint32_t count) {
    if (!port_) {
        return false;
    }
    // A write that fails may still have put bytes on the line: it counts as sent.
    if (record_ != nullptr) {
        record_->anyByteSent = true;
    }
    if (port_->Write(bytes, count) != 0) {
        return false;
    }
    // Bytes are counted after the write succeeded, so after a failure anyByteSent can be true
    // while bytesSent has not grown.
    if (record_ != nullptr) {
        record_->bytesSent += count;
    }
    return true;
}

TRequestResult TBootLink::Request(const std::uint8_t* command, std::uint32_t size,
                                  std::uint8_t* reply, int count) {
    TRequestResult result;
    result.sent = Send(command, size);
    if (!result.sent) {
        return result;
    }
    // A cancel raised before or during the send is dropped here, so that the reply to a command
    // already on the line is still awaited.
    state_.cancelFlag = false;
    result.reply = Receive(reply, count);
    return result;
}

TStepResult TBootLink::Refusal(int timeoutMs) {
    const int interval = state_.TimerCom.interval();
    if (timeoutMs > 0) {
        state_.TimerCom.setInterval(timeoutMs);
    }
    std::uint8_t code = 0;
    const TReceiveStatus status = Receive(&code, 1);
    // The interval is shared by later receptions, so it is put back before any return. This comes
    // after Receive, whose time-out trace reads the interval that was really in force.
    state_.TimerCom.setInterval(interval);
    if (status == TReceiveStatus::Cancelled) {
        return TStepResult::Cancel();
    }
    // A time-out or a broken line still counts as Refused, since the refusal itself had already
    // arrived; just the code is missing.
    return status == TReceiveStatus::Received ? TStepResult::Fail(TFailureKind::Refused, code)
                                              : TStepResult::Fail(TFailureKind::Refused);
}

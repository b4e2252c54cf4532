// The boot-mode line as every step uses it: one timed reception that says what happened, one
// request and reply, and what a step came to. Results are values, never flags to look up later.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ProtocolTrace.h"
#include "plv724/radio/MainState.h"
#include "plv724/radio/RadioWindow.h"
#include "plv724/radio/WriteOutcome.h"
#include "plv724/serial/dc_RsDrv.h"

// How an empty poll of the timed reception waits before the next one.
enum class TPollWait {
    WaitOnPort,  // up to 10 ms on the port, back as soon as bytes arrive
    BlindSleep,  // a plain 10 ms sleep (kept as the benchmark's baseline)
};

// How one reception ended.
enum class TReceiveStatus {
    Received,    // every byte asked for came
    TimedOut,    // the reply timer ran out since the last bytes
    Cancelled,   // the cancel flag was raised before the reply was complete
    LineClosed,  // the driver's read failed: the line is gone
    PortFailed,  // no port to read from, or a request the staging area cannot serve
};

// What a step came to: passed, cancelled, or failed with its kind and the radio's error code.
struct TStepResult {
    TFailureKind failure = TFailureKind::None;
    bool cancelled = false;
    int errorCode = -1;  // the radio's error code; -1 when none came
    int response = -1;   // a refusal's response byte when its code never came; -1 otherwise

    static TStepResult Pass() { return {}; }
    static TStepResult Fail(TFailureKind kind, int code = -1) { return {kind, false, code, -1}; }
    static TStepResult Cancel() { return {TFailureKind::None, true, -1, -1}; }
    // A reception that did not bring its bytes, as the step's end.
    static TStepResult From(TReceiveStatus status);

    bool Passed() const { return failure == TFailureKind::None && !cancelled; }
    // As the step operations return it: 0 passed; the radio's error code, or the response
    // byte, when it is one other than 0; else 1. A refusal never reads as a pass.
    int Code() const;
};

// What a request met: whether the command went out, and then how its reply's wait ended.
struct TRequestResult {
    bool sent = false;
    TReceiveStatus reply = TReceiveStatus::PortFailed;
};

class TBootLink {
public:
    // port: the radio port as its owner holds it (opened, closed and reopened there).
    TBootLink(TMainState& state, IRadioWindow& window, const std::unique_ptr<TCRsDrv>& port);

    void SetTrace(platform::ProtocolTrace* trace) { trace_ = trace; }
    void SetPollWait(TPollWait wait) { pollWait_ = wait; }
    TPollWait PollWait() const { return pollWait_; }
    // Where the bytes sent are counted; nullptr counts nothing.
    void SetRecord(TAttemptRecord* record) { record_ = record; }

    // Waits for count bytes: the reply timer runs from the start and from each arrival.
    // dest gets the bytes only when all came.
    TReceiveStatus Receive(TCRsDrv& port, std::uint8_t* dest, int count);
    TReceiveStatus Receive(std::uint8_t* dest, int count);  // on the radio port
    // False when there is no port or the write failed.
    bool Send(const std::uint8_t* bytes, std::uint32_t count);
    // A step's exchange: the command, then the cancel flag lowered, then count reply bytes.
    TRequestResult Request(const std::uint8_t* command, std::uint32_t size, std::uint8_t* reply,
                           int count);
    // The error code that follows a response other than ACK, awaited for timeoutMs (0: the
    // timer's interval as it is): Refused with the code, Refused without when it never came.
    TStepResult Refusal(int timeoutMs = 0);

private:
    void WaitForNextPoll(TCRsDrv& port);
    void TraceEnd(TReceiveStatus status, int count, int received);

    TMainState& state_;
    IRadioWindow& window_;
    const std::unique_ptr<TCRsDrv>& port_;
    platform::ProtocolTrace* trace_ = nullptr;
    TAttemptRecord* record_ = nullptr;
    TPollWait pollWait_ = TPollWait::WaitOnPort;
};

// TCRsDrv: one COM port of the main program. Results 0 = success, 1 = failure (-1 for a
// count); never throws. Setters take effect at the next Open. A failure leaves the step's
// fixed text (ErrorText) and the port's error beneath it (kind and the system's words).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ProtocolTrace.h"
#include "platform/SerialPort.h"

class TCRsDrv {
public:
    TCRsDrv();
    // For tests that must show what a real port cannot (a partial write, a failing status call).
    explicit TCRsDrv(std::unique_ptr<platform::SerialPort> port);
    ~TCRsDrv();
    TCRsDrv(const TCRsDrv&) = delete;
    TCRsDrv& operator=(const TCRsDrv&) = delete;

    void SetBaudRate(std::int32_t value) { FBaudRate = value; }
    void SetByteSize(std::uint8_t value) { FByteSize = value; }
    void SetParity(std::int32_t value) { FParity = value; }
    void SetStopBits(std::int32_t value) { FStopBits = value; }

    int Open(const std::string& portName);
    // The same for a device named directly ("/dev/ttyUSB0"), not through the COMn mapping.
    int OpenDevice(const std::string& devicePath);
    void Close();
    void PurgeReceive();
    int Write(const std::uint8_t* buf, std::uint32_t count);
    int Read(std::uint32_t count, std::uint8_t* buf, std::uint32_t& bytesRead);
    std::int32_t InQueueCount();
    // Blocks until received bytes wait or timeoutMs passes; lets a poller react within
    // microseconds instead of sleeping blindly. False when nothing came (or no port).
    bool WaitForData(int timeoutMs) {
        return port_ && port_->isOpen() &&
               port_->waitForData(timeoutMs) == platform::WaitResult::Data;
    }

    // Records openings, bytes, closings; nullptr records nothing. The trace outlives the port.
    void SetTrace(platform::ProtocolTrace* trace) { trace_ = trace; }

    const std::string& PortName() const { return FPortName; }
    // The device the last Open named or mapped its port name to ("/dev/ttyUSB0").
    const std::string& Device() const { return device_; }
    std::int32_t BaudRate() const { return FBaudRate; }
    std::uint8_t ByteSize() const { return FByteSize; }
    std::int32_t Parity() const { return FParity; }
    std::int32_t StopBits() const { return FStopBits; }

    // The text of the last failure ("Port Open Error"); cleared where each reporting call starts.
    const std::string& ErrorText() const { return errorText_; }
    // The port's error behind it: what kind, and the system's reason (permission, busy and by
    // whom, no such device) for callers that can help the user. Kind None when there is none.
    const platform::PortError& PortError() const { return portError_; }
    const std::string& SystemErrorText() const { return portError_.text; }

private:
    std::unique_ptr<platform::SerialPort> port_;
    bool invalidHandle_ = false;  // the first step of the last Open failed
    std::string errorText_;
    platform::PortError portError_;
    std::string FPortName;
    std::int32_t FBaudRate = 38400;
    std::uint8_t FByteSize = 8;
    std::int32_t FParity = 0;
    std::int32_t FStopBits = 2;
    std::uint32_t FInQueueSize = 2048;
    std::uint32_t FOutQueueSize = 2048;
    std::string device_;
    platform::ProtocolTrace* trace_ = nullptr;

    void BeginOpen(const std::string& portName);
    void ClearError();
    int OpenResolved(const std::string& device, const std::string& reason);
    int OpenSteps(const std::string& device, const std::string& reason);
    bool PortUsable();
    // Keeps text over the port's own error (or the one given) and returns 1.
    int Fail(const char* text);
    int Fail(const char* text, platform::PortError cause);
};

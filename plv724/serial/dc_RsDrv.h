// TCRsDrv: one COM port of the main program. Results 0 = success, 1 = failure (-1 for a
// count); never throws. Setters take effect at the next Open.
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
        return FPort && FPort->isOpen() &&
               FPort->waitForData(timeoutMs) == platform::WaitResult::Data;
    }

    // Records openings, bytes, closings; nullptr records nothing. The trace outlives the port.
    void SetTrace(platform::ProtocolTrace* trace) { FTrace = trace; }

    const std::string& PortName() const { return FPortName; }
    std::int32_t BaudRate() const { return FBaudRate; }
    std::uint8_t ByteSize() const { return FByteSize; }
    std::int32_t Parity() const { return FParity; }
    std::int32_t StopBits() const { return FStopBits; }

    std::string ErrorText;
    // The system's reason behind the last failure (permission, busy and by whom, no such
    // device), for callers that can help the user; empty when there is none.
    const std::string& SystemErrorText() const { return FSystemErrorText; }

private:
    std::unique_ptr<platform::SerialPort> FPort;
    bool FInvalidHandle = false;  // the first step of the last Open failed
    std::string FPortName;
    std::int32_t FBaudRate = 38400;
    std::uint8_t FByteSize = 8;
    std::int32_t FParity = 0;
    std::int32_t FStopBits = 2;
    std::uint32_t FInQueueSize = 2048;
    std::uint32_t FOutQueueSize = 2048;
    std::string FSystemErrorText;
    std::string FDevice;
    platform::ProtocolTrace* FTrace = nullptr;

    void BeginOpen(const std::string& portName);
    int OpenResolved(const std::string& device, const std::string& reason);
    int OpenSteps(const std::string& device, const std::string& reason);
    bool PortUsable();
    int Fail(const char* text);
};

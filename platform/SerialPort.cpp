// What both platforms' ports share: the kept error and the checks that report into it.
#include "platform/SerialPort.h"

#include <atomic>
#include <utility>

namespace platform {

namespace {
std::atomic<bool> wakeChannelFails{false};
}  // namespace

PortError SerialPort::error() const {
    const std::lock_guard<std::mutex> lock(errorMutex_);
    return error_;
}

bool SerialPort::checkOpen() {
    if (isOpen())
        return true;
    return fail({PortErrorKind::NotOpen, "the port is not open", {}});
}

bool SerialPort::refuse(const std::string& device, const std::string& why) {
    return fail({PortErrorKind::Unsupported, "cannot set the line of " + device + ": " + why, {}});
}

bool SerialPort::fail(PortError e) {
    setError(std::move(e));
    return false;
}

void SerialPort::setError(PortError e) {
    const std::lock_guard<std::mutex> lock(errorMutex_);
    error_ = std::move(e);
}

namespace testhook {
void SetWakeChannelFails(bool fails) {
    wakeChannelFails.store(fails);
}
bool WakeChannelFails() {
    return wakeChannelFails.load();
}
}  // namespace testhook

}  // namespace platform

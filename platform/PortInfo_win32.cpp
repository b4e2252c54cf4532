// Windows keeps what it knows of a USB serial adapter in the registry: under
// Enum\FTDIBUS\<device>\<instance> for FTDI's own driver (with its LatencyTimer in
// "Device Parameters"), under Enum\USB\<device>\<instance> for the others. The instance whose
// "Device Parameters" name the port as PortName is the port's adapter. Read only.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <functional>
#include <optional>
#include <string>

#include "platform/PortInfo.h"

namespace platform {

namespace {

constexpr wchar_t kEnumKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\";
// Registry names are at most 255 characters; values read here are short texts or a DWORD.
constexpr DWORD kMaxName = 256;
constexpr DWORD kMaxText = 512;

// One open key, closed on every path.
class Key {
public:
    Key(HKEY parent, const std::wstring& path) {
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) {
            key_ = nullptr;
        }
    }
    ~Key() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    explicit operator bool() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

    // Subkey names, in the registry's order; stops at the first failure.
    void ForEachSubkey(const std::function<bool(const std::wstring&)>& visit) const {
        for (DWORD i = 0; key_ != nullptr; ++i) {
            wchar_t name[kMaxName];
            DWORD length = kMaxName;
            if (RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                return;
            }
            if (!visit(std::wstring(name, length))) {
                return;
            }
        }
    }

    std::optional<std::wstring> Text(const wchar_t* value) const {
        if (key_ == nullptr) {
            return std::nullopt;
        }
        wchar_t data[kMaxText] = {};
        DWORD type = 0;
        DWORD bytes = sizeof(data) - sizeof(wchar_t);  // room for a terminator the value lacks
        if (RegQueryValueExW(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ)) {
            return std::nullopt;
        }
        std::wstring text(data, bytes / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') {
            text.pop_back();
        }
        return text;
    }

    std::optional<DWORD> Number(const wchar_t* value) const {
        if (key_ == nullptr) {
            return std::nullopt;
        }
        DWORD data = 0;
        DWORD type = 0;
        DWORD bytes = sizeof(data);
        if (RegQueryValueExW(key_, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || bytes != sizeof(data)) {
            return std::nullopt;
        }
        return data;
    }

private:
    HKEY key_ = nullptr;
};

std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// "COM3" from "COM3", "\\.\COM3" or "\\.\com3"; empty when the path names no COM port.
std::wstring PortNameOf(const std::string& devicePath) {
    const std::size_t at = devicePath.find_last_of("\\/");
    std::string name = at == std::string::npos ? devicePath : devicePath.substr(at + 1);
    if (name.size() < 4 || name.size() > 6) {
        return {};
    }
    std::wstring wide;
    for (const char c : name) {
        wide += static_cast<wchar_t>(std::towupper(static_cast<unsigned char>(c)));
    }
    if (wide.compare(0, 3, L"COM") != 0) {
        return {};
    }
    for (std::size_t i = 3; i < wide.size(); ++i) {
        if (wide[i] < L'0' || wide[i] > L'9') {
            return {};
        }
    }
    return wide;
}

// The hexadecimal number after tag ("VID_", "PID_") in a device id such as
// "VID_0403+PID_6001+A12345B" or "VID_1A86&PID_7523".
std::optional<unsigned> IdAfter(const std::wstring& deviceId, const wchar_t* tag) {
    const std::size_t at = deviceId.find(tag);
    if (at == std::wstring::npos) {
        return std::nullopt;
    }
    const std::wstring digits = deviceId.substr(at + std::wcslen(tag), 4);
    if (digits.size() != 4) {
        return std::nullopt;
    }
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(digits.c_str(), &end, 16);
    if (end != digits.c_str() + digits.size()) {
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

// Looks through Enum\<bus> for the instance serving the port; true when found.
bool FindInBus(const wchar_t* bus, const std::wstring& port, PortInfo& info) {
    const std::wstring busPath = std::wstring(kEnumKey) + bus;
    const Key busKey(HKEY_LOCAL_MACHINE, busPath);
    bool found = false;
    busKey.ForEachSubkey([&](const std::wstring& deviceId) {
        const Key deviceKey(busKey.get(), deviceId);
        deviceKey.ForEachSubkey([&](const std::wstring& instance) {
            const Key instanceKey(deviceKey.get(), instance);
            const Key parameters(instanceKey.get(), L"Device Parameters");
            const std::optional<std::wstring> name = parameters.Text(L"PortName");
            if (!name || _wcsicmp(name->c_str(), port.c_str()) != 0) {
                return true;
            }
            found = true;
            info.vendorId = IdAfter(deviceId, L"VID_");
            info.productId = IdAfter(deviceId, L"PID_");
            const std::optional<std::wstring> friendly = instanceKey.Text(L"FriendlyName");
            const std::optional<std::wstring> description = instanceKey.Text(L"DeviceDesc");
            info.product = Narrow(friendly.value_or(description.value_or(std::wstring())));
            const std::optional<std::wstring> service = instanceKey.Text(L"Service");
            info.driver = Narrow(service.value_or(std::wstring(bus)));
            if (const std::optional<DWORD> latency = parameters.Number(L"LatencyTimer")) {
                info.latencyTimerMs = static_cast<int>(*latency);
            }
            return false;
        });
        return !found;
    });
    return found;
}

}  // namespace

PortInfo QueryPortInfo(const std::string& devicePath, const std::string& sysfsRoot) {
    (void)sysfsRoot;
    PortInfo info;
    info.device = devicePath;
    const std::wstring port = PortNameOf(devicePath);
    if (port.empty()) {
        return info;
    }
    // FTDI's own driver first: only it keeps a latency timer there.
    if (!FindInBus(L"FTDIBUS", port, info)) {
        FindInBus(L"USB", port, info);
    }
    return info;
}

std::string LatencyAdvice(const std::string& devicePath) {
    const std::wstring port = PortNameOf(devicePath);
    return "Device Manager, " + (port.empty() ? std::string("the port") : Narrow(port)) +
           ", Properties, Port Settings, Advanced, Latency Timer (msec): 1";
}

}  // namespace platform

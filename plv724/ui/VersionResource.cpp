/*
 * Copies an executable's version resource into a VersionBlock that owns its strings, so nothing
 * refers to the raw buffer after the return. The translation list is read first, because its first
 * entry forms the path of each string query. A resource without that list still yields a block, an
 * empty one, which GetVersionInfo answers with an exception.
 */
#include "plv724/ui/VersionResource.h"

#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ui {

std::string VersionValueText(const char* value, std::size_t length) {
    std::size_t n = 0;
    // The length test comes first, so a value without a NUL is not read past its end.
    while (n < length && value[n] != '\0')
        ++n;
    return std::string(value, n);
}

#ifdef _WIN32
std::optional<VersionBlock> ReadVersionResource(const std::string& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<char> data(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data()))
        return std::nullopt;
    VersionBlock result;
    void* value = nullptr;
    UINT valueLength = 0;
    if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &valueLength)) {
        const auto* entries = static_cast<const DWORD*>(value);
        // The length is in bytes: 8 bytes hold two translations.
        for (UINT i = 0; i < valueLength / sizeof(DWORD); ++i)
            result.translations.push_back(entries[i]);
    }
    if (result.translations.empty())
        return result;
    const std::uint32_t translation = result.translations.front();
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04X%04X\\",
                  static_cast<unsigned>(translation & 0xFFFFu),
                  static_cast<unsigned>(translation >> 16));
    for (const char* key : kVersionKeys) {
        const std::string query = prefix + std::string(key);
        // A key the resource lacks gets no entry.
        if (VerQueryValueA(data.data(), query.c_str(), &value, &valueLength) && valueLength > 0)
            result.strings[query] = VersionValueText(static_cast<const char*>(value), valueLength);
    }
    return result;
}
#endif

}  // namespace ui

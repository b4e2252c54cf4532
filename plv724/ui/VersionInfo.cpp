/*
 * Answers queries for the program's version strings from a single block. On Windows that is the
 * executable's own resource if it can be read, otherwise a block made from the build's product
 * macros. A query joins the block's first translation and a key name into a path and looks that
 * path up in the block's map. Both blocks are function-local statics, so the returned pointers
 * stay valid while the program runs and callers must not free them.
 */
#include "plv724/ui/VersionInfo.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "plv724/app/Strings.h"
#include "plv724/ui/VersionResource.h"

#ifdef _WIN32
#include <windows.h>
#endif

#ifndef PLV724_PRODUCT_NAME
#error "PLV724_PRODUCT_NAME comes from the build"
#endif

namespace ui {

namespace {

constexpr std::uint32_t kLanguageUsEnglish = 0x0409;
constexpr std::uint32_t kCodePageWindowsLatin1 = 0x04E4;

// Language comes first, then code page: 0x04E40409 with "ProductName" gives
// "\StringFileInfo\040904E4\ProductName". ReadVersionResource stores its strings under paths of
// the same form, so the two formats must change together or lookups find nothing.
std::string StringPath(std::uint32_t translation, const char* key) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04X%04X\\",
                  static_cast<unsigned>(translation & 0xFFFFu),
                  static_cast<unsigned>(translation >> 16));
    return prefix + std::string(key);
}

VersionBlock MakeProgramBlock() {
    const std::uint32_t translation = kLanguageUsEnglish | (kCodePageWindowsLatin1 << 16);
    VersionBlock block;
    block.translations.push_back(translation);
    block.strings[StringPath(translation, kVersionKeys[kVersionProductName])] = PLV724_PRODUCT_NAME;
    block.strings[StringPath(translation, kVersionKeys[kVersionProductVersion])] =
        PLV724_PRODUCT_VERSION;
    return block;
}

}  // namespace

#ifdef _WIN32
// The executable's own version resource; the built-in values when it has none.
const VersionBlock* ReadResourceBlock() {
    static const std::optional<VersionBlock> block = []() -> std::optional<VersionBlock> {
        char path[MAX_PATH];
        const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
        // A result of MAX_PATH means the path was cut short and would name the wrong file.
        if (length == 0 || length >= MAX_PATH)
            return std::nullopt;
        return ReadVersionResource(path);
    }();
    return block ? &*block : nullptr;
}
#endif

const VersionBlock* ProgramVersionBlock() {
#ifdef _WIN32
    if (const VersionBlock* resource = ReadResourceBlock())
        return resource;
#endif
    static const VersionBlock block = MakeProgramBlock();
    return &block;
}

void GetVersionInfo(std::uint8_t Index, std::string& Value) {
    GetVersionInfo(ProgramVersionBlock(), Index, Value);
}

void GetVersionInfo(const VersionBlock* block, std::uint8_t Index, std::string& Value) {
    if (block == nullptr)
        return;
    if (block->translations.empty())
        throw std::runtime_error(app::kVersionInfoFailed);
    if (Index >= std::size(kVersionKeys))
        return;  // no such key: nothing to find
    // Only the first translation is tried; a string stored under another one counts as absent.
    const auto found =
        block->strings.find(StringPath(block->translations.front(), kVersionKeys[Index]));
    if (found == block->strings.end())
        return;
    // The platform counts the terminating NUL in a string value's length; callers cut it.
    Value = found->second + '\0';
}

}  // namespace ui

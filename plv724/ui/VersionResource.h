// Reading a version block from an executable file's resources (Windows), without Qt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "plv724/ui/VersionInfo.h"

namespace ui {

// A string value as the platform hands it over, with a length that counts its terminating NUL:
// the text up to its first NUL. A resource script that writes an explicit "\0" after a value
// leaves two NULs, and the second would otherwise stay part of the text.
std::string VersionValueText(const char* value, std::size_t length);

#ifdef _WIN32
// The version block of the executable file at path: its translations and the values of the
// keys in kVersionKeys for the first one. Nothing when the file has no block.
std::optional<VersionBlock> ReadVersionResource(const std::string& path);
#endif

}  // namespace ui

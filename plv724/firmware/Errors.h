// Errors that the firmware reader raises; the window reports their text.
#pragma once

#include <stdexcept>
#include <string>

namespace fw {

// The file cannot be opened or read.
class EInOutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field is not hexadecimal: "'$XY' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's content cannot make an image (data outside it, no marker line).
class EFirmwareError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace fw

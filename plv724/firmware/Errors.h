// Errors that the firmware reader raises; the window reports their text.
#pragma once

#include <stdexcept>
#include <string>

namespace firmware {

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

// A record line that fails the file's own proof (its checksum, its shape, the end record, the
// count record). The text names the file and the line.
class ERecordError : public EFirmwareError {
public:
    using EFirmwareError::EFirmwareError;
};

// A scrambled file that the key table in use cannot read: it was scrambled with another
// table, or the key file present cannot be used. Also a key file that is malformed.
class EKeyTableError : public EFirmwareError {
public:
    using EFirmwareError::EFirmwareError;
};

}  // namespace firmware

#include "plv724/firmware/KeyTable.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "plv724/firmware/DisplayText.h"
#include "plv724/firmware/Errors.h"
#include "plv724/firmware/RegularFile.h"

namespace firmware {
namespace {

// Every key byte lies in 0x50..0x99, so each S-record character ('0'-'9', 'A'-'F', 'a'-'f',
// 'S': 0x30..0x66) scrambles to 0x80..0xFF: never LF, CR or 0x1A, which would end a line
// or the text, and never the 'V' that would make a record line read as a marker.
constexpr KeyBytes kBuiltInKey = {
    0x79, 0x7D, 0x5E, 0x76, 0x62, 0x73, 0x91, 0x6D, 0x73, 0x55, 0x64, 0x80, 0x79, 0x7D, 0x6A,
    0x77, 0x75, 0x87, 0x95, 0x5E, 0x50, 0x77, 0x5B, 0x8B, 0x7E, 0x59, 0x84, 0x57, 0x52, 0x76,
    0x63, 0x5A, 0x5D, 0x72, 0x6D, 0x6E, 0x60, 0x82, 0x96, 0x87, 0x78, 0x88, 0x6A,
};

constexpr const char* kConfigSubfolder = "PLV724";

#ifdef _WIN32
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

int Normalised(int keyPos) {
    keyPos %= kKeyLength;
    return keyPos < 0 ? keyPos + kKeyLength : keyPos;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string CannotUse(const std::string& fileName) {
    return "The key file \"" + EscapeControls(fileName) + "\" cannot be used: ";
}

// A token as the error shows it: short, and nothing that would garble a message box.
std::string Shown(std::string_view token) {
    constexpr std::size_t kShownLength = 16;
    std::string text = EscapeControls(token.substr(0, kShownLength));
    if (token.size() > kShownLength)
        text += "...";
    return text;
}

std::string Joined(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == kSeparator || folder.back() == '/')
        return folder + name;
    return folder + kSeparator + name;
}

bool IsAbsolute(const char* path) {
    return std::filesystem::path(path).is_absolute();
}

// Why a key file could not be opened, in the words of the error: a link that leads nowhere
// says where it leads.
std::string OpenFailure(const std::string& fileName, const OpenedFile& opened) {
    if (opened.notRegular.empty() && opened.error == ENOENT) {
        std::error_code ec;
        const std::filesystem::path path(fileName);
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
            const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
            if (!ec) {
                return "it is a symbolic link to \"" + EscapeControls(target.string()) +
                       "\", which does not exist.";
            }
        }
    }
    if (!opened.notRegular.empty())
        return opened.Reason() + ".";
    return "it cannot be opened (" + opened.Reason() + ").";
}

enum class Candidate { Absent, Present, Unknown };

// Whether anything at all is at path, a link that leads nowhere included. Unknown when the
// system cannot tell (a folder that cannot be searched, a name too long): a key file may be
// there, and passing over it could read files with another table than the owner's.
Candidate Look(const std::string& path, std::string& why) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    if (!ec)
        return std::filesystem::exists(status) ? Candidate::Present : Candidate::Absent;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return Candidate::Absent;
    why = ec.message();
    return Candidate::Unknown;
}

}  // namespace

KeyTable::KeyTable(const KeyBytes& bytes) {
    for (std::size_t i = 0; i < stream_.size(); ++i)
        stream_[i] = bytes[i % kKeyLength];
}

const KeyTable& KeyTable::BuiltIn() {
    static const KeyTable builtIn(kBuiltInKey);
    return builtIn;
}

std::uint8_t KeyTable::Byte(int keyPos) const {
    return stream_[static_cast<std::size_t>(Normalised(keyPos))];
}

KeyBytes KeyTable::Bytes() const {
    KeyBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = stream_[i];
    return bytes;
}

KeyTable ParseKeyTable(std::string_view text, const std::string& fileName) {
    // Editors on Windows like to begin a UTF-8 file with a byte order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    KeyBytes bytes{};
    std::size_t count = 0;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;

        std::size_t at = 0;
        while (at < line.size() && IsBlank(line[at]))
            ++at;
        if (at < line.size() && line[at] == '#')
            continue;
        while (at < line.size()) {
            std::size_t stop = at;
            while (stop < line.size() && !IsBlank(line[stop]))
                ++stop;
            const std::string_view token = line.substr(at, stop - at);
            if (token.size() != 2 || HexValue(token[0]) < 0 || HexValue(token[1]) < 0) {
                throw EKeyTableError(CannotUse(fileName) + "line " + std::to_string(lineNumber) +
                                     ": \"" + Shown(token) +
                                     "\" is not a pair of hexadecimal digits.");
            }
            if (count < bytes.size()) {
                bytes[count] =
                    static_cast<std::uint8_t>(HexValue(token[0]) * 16 + HexValue(token[1]));
            }
            ++count;
            at = stop;
            while (at < line.size() && IsBlank(line[at]))
                ++at;
        }
    }
    if (count != bytes.size()) {
        throw EKeyTableError(CannotUse(fileName) + "it holds " + std::to_string(count) +
                             " key bytes; a key table has " + std::to_string(kKeyLength) + ".");
    }
    return KeyTable(bytes);
}

KeyTable ReadKeyFile(const std::string& fileName) {
    OpenedFile opened = OpenRegularFile(fileName);
    if (!opened.file)
        throw EKeyTableError(CannotUse(fileName) + OpenFailure(fileName, opened));
    const FilePtr file = std::move(opened.file);
    const auto tooLarge = [&] {
        return EKeyTableError(CannotUse(fileName) + "it is larger than " +
                              std::to_string(kMaxKeyFileBytes) +
                              " bytes, far more than a key table needs.");
    };
    if (opened.size > kMaxKeyFileBytes)
        throw tooLarge();
    std::string text;
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        text.append(chunk, got);
        if (text.size() > kMaxKeyFileBytes)
            throw tooLarge();
    }
    if (std::ferror(file.get())) {
        const int error = errno;
        throw EKeyTableError(CannotUse(fileName) + "it cannot be read (" +
                             (error != 0 ? std::strerror(error) : "unknown error") + ").");
    }
    return ParseKeyTable(text, fileName);
}

std::vector<std::string> KeyFileFolders(const std::string& workingFolder) {
    std::vector<std::string> folders = {workingFolder};
#ifdef _WIN32
    if (const char* appData = std::getenv("APPDATA"); appData != nullptr && *appData != '\0') {
        folders.push_back(Joined(appData, kConfigSubfolder));
    }
#else
    // A relative or empty XDG_CONFIG_HOME is to be ignored, as the base directory rules say.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config != '\0' && IsAbsolute(config)) {
        folders.push_back(Joined(config, kConfigSubfolder));
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        folders.push_back(Joined(Joined(home, ".config"), kConfigSubfolder));
    }
#endif
    return folders;
}

KeySource FindKeyTable(const std::string& workingFolder) {
    KeySource key;
    key.folders = KeyFileFolders(workingFolder);
    for (const std::string& folder : key.folders) {
        const std::string path = Joined(folder, kKeyFileName);
        std::string why;
        const Candidate found = Look(path, why);
        if (found == Candidate::Absent)
            continue;
        // The first key file present decides, usable or not: a broken one in the working
        // folder, a link that leads nowhere among them, must not let a table from elsewhere
        // read the files silently.
        key.file = path;
        if (found == Candidate::Unknown) {
            key.error = CannotUse(path) + "whether it is there cannot be told (" + why + ").";
            break;
        }
        try {
            key.table = ReadKeyFile(path);
        } catch (const EKeyTableError& e) {
            key.error = e.what();
        }
        break;
    }
    return key;
}

KeySource KeySourceFromFile(const std::string& fileName) {
    KeySource key;
    key.table = ReadKeyFile(fileName);
    key.file = fileName;
    key.folders = {};
    key.named = true;
    return key;
}

std::string DescribeKeyTable(const KeySource& key) {
    return key.file.empty() ? "the built-in key table"
                            : "the key table of \"" + EscapeControls(key.file) + "\"";
}

std::string DescribeKeyFolders(const KeySource& key) {
    if (key.folders.empty())
        return "in the working folder or in the user's configuration folder";
    std::string text;
    for (std::size_t i = 0; i < key.folders.size(); ++i) {
        if (i > 0)
            text += key.folders.size() > 2 ? ", " : " ";
        if (i > 0 && i + 1 == key.folders.size())
            text += "or ";
        text += "in " + EscapeControls(key.folders[i]);
    }
    return text;
}

}  // namespace firmware

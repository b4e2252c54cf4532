// What the window tests share: a private working folder, COM ports mapped to nothing or to
// pseudo-terminals, SFL files made on the spot, and answered message boxes.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "tests/dialogs/AnsweredBoxes.h"

namespace uitest {

constexpr int kPortCount = 10;

// A pseudo-terminal whose slave stands in for a COM port; the master stays with the test.
class PtyPort {
public:
    PtyPort() {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&FMaster, &FSlave, name, &raw, nullptr) == 0) FPath = name;
        // Only the master is kept: the program opens the slave by its path.
        if (FSlave >= 0) ::close(FSlave);
    }
    ~PtyPort() {
        if (FMaster >= 0) ::close(FMaster);
    }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;
    const std::string& Path() const { return FPath; }

private:
    int FMaster = -1;
    int FSlave = -1;
    std::string FPath;
};

// COM1..COM10 all lead nowhere unless a test maps one; restored afterwards.
class ComMap {
public:
    ComMap() {
        for (int n = 1; n <= kPortCount; ++n) Map(n, "/nonexistent/plv724-test-com" + std::to_string(n));
    }
    ~ComMap() {
        for (int n = 1; n <= kPortCount; ++n) ::unsetenv(Var(n).c_str());
        for (const int n : others_) ::unsetenv(Var(n).c_str());
    }
    ComMap(const ComMap&) = delete;
    ComMap& operator=(const ComMap&) = delete;
    // Any n: above 10 the port is one of the system's other ports.
    void Map(int n, const std::string& device) {
        if (n > kPortCount) others_.push_back(n);
        ::setenv(Var(n).c_str(), device.c_str(), 1);
    }

private:
    static std::string Var(int n) { return "QT418_COM" + std::to_string(n); }
    std::vector<int> others_;
};

// A fresh folder that is the current directory while the test runs.
class WorkFolder {
public:
    WorkFolder() : FOld(QDir::currentPath()) { QDir::setCurrent(FDir.path()); }
    ~WorkFolder() { QDir::setCurrent(FOld); }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    QString Path() const { return QDir(FDir.path()).canonicalPath(); }
    QString File(const QString& name) const { return FDir.filePath(name); }

private:
    QString FOld;
    QTemporaryDir FDir;
};

inline void WriteFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(content);
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return f.readAll();
}

inline void SetModified(const QString& path, const QDateTime& when) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.setFileTime(when, QFileDevice::FileModificationTime)) std::abort();
}

// A record's body (count to last data byte) with its checksum; "00" when the body is not hex,
// as a field that the reading refuses first.
inline QByteArray WithChecksum(const QByteArray& body) {
    const QByteArray bytes = QByteArray::fromHex(body.mid(2));
    if (bytes.toHex().toUpper() != body.mid(2).toUpper()) return body + "00";
    unsigned sum = 0;
    for (const char b : bytes) sum += static_cast<unsigned char>(b);
    return body + QByteArray::number((~sum & 0xFFu) | 0x100u, 16).right(2).toUpper();
}

// A plain SFL file: preamble, S0 marker, two data records, end record.
inline QByteArray PlainSfl(const std::vector<std::string>& preamble, const char* firstData = "0011223344556677") {
    QByteArray text;
    for (const auto& line : preamble) text += QByteArray::fromStdString(line) + "\r\n";
    text += "S00600004844521B\r\n";
    text += WithChecksum(QByteArray("S10B0000") + firstData) + "\r\n";
    text += WithChecksum("S10B0100AABBCCDDEEFF0011") + "\r\n";
    text += "S9030000FC\r\n";
    return text;
}

// Waits, processing events, until the condition holds or timeoutMs passes.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Message boxes and the folder picker answered in advance for the life of a test.
using AnsweredBoxes = dialogtest::AnsweredBoxes;

}  // namespace uitest

/*
 * Gives the radio tests simulated radios behind made-up COM ports, and firmware files to write to
 * them. StartRadio runs a simulator and publishes its device path in an environment variable named
 * after the COM number. PlainSfl turns bytes into S-record text, which WriteFile stores in a
 * temporary directory. After a run, the simulator's command log can be read as first bytes, counts
 * or text.
 */
#include "tests/radio/RadioTestSupport.h"

#include <QByteArray>
#include <QFile>

#include "tools/simcore/CliSupport.h"

namespace radiotest {

int FreshComNumber() {
    // Above the ten ports a PC usually has, so that a real device is never taken by mistake.
    static int next = 101;
    return next++;
}

// Number 101 becomes QT418_COM101. Mapping a number again replaces its path, which lets a test
// swap radios on one port.
void MapComPort(int number, const std::string& devicePath) {
    const QByteArray name = "QT418_COM" + QByteArray::number(number);
    qputenv(name.constData(), QByteArray::fromStdString(devicePath));
}

void UnmapComPort(int number) {
    const QByteArray name = "QT418_COM" + QByteArray::number(number);
    qunsetenv(name.constData());
}

// A failed start returns a null sim and maps no port, so callers check sim first. A comNumber of 0
// asks for a fresh one.
SimulatedRadio StartRadio(radiosim::Options options, int comNumber) {
    SimulatedRadio radio;
    radio.sim = std::make_unique<radiosim::RadioSim>(std::move(options));
    if (!radio.sim->start()) {
        radio.sim.reset();
        return radio;
    }
    radio.comNumber = comNumber != 0 ? comNumber : FreshComNumber();
    MapComPort(radio.comNumber, radio.sim->slavePath());
    return radio;
}

namespace {

using simcore::hexByte;

// The count covers three address bytes, the data and the checksum, so n may be at most 251.
// Sixteen bytes of 0xA5 at 0x80 give count 0x14 and sum 0xAE4; the inverted low byte is 0x1B.
std::string S2Record(std::uint32_t address, const std::uint8_t* bytes, std::size_t n) {
    const unsigned count = static_cast<unsigned>(3 + n + 1);
    unsigned sum = count + (address >> 16) + (address >> 8) + address;
    std::string line =
        "S2" + hexByte(count) + hexByte(address >> 16) + hexByte(address >> 8) + hexByte(address);
    for (std::size_t i = 0; i < n; ++i) {
        line += hexByte(bytes[i]);
        sum += bytes[i];
    }
    return line + hexByte(~sum);
}

}  // namespace

std::string PlainSfl(const std::map<std::uint32_t, std::vector<std::uint8_t>>& data) {
    std::string text = "QT-418 main unit\r\nTest release\r\nS00600004844521B\r\n";
    constexpr std::size_t kRecordBytes = 32;
    for (const auto& [address, bytes] : data) {
        for (std::size_t at = 0; at < bytes.size(); at += kRecordBytes) {
            // Forty bytes become records of 32 and 8.
            const std::size_t n = std::min(kRecordBytes, bytes.size() - at);
            text += S2Record(address + static_cast<std::uint32_t>(at), bytes.data() + at, n);
            text += "\r\n";
        }
    }
    return text + "S804000000FB\r\n";
}

std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The i / 128 term keeps blocks apart: 7 * 256 ends in a zero byte, so block 2 would
        // otherwise repeat block 0.
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 128);
    }
    return bytes;
}

std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& text) {
    const QString path = dir.filePath(QString::fromStdString(name));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(text.data(), static_cast<qint64>(text.size()));
    }
    return path.toStdString();
}

std::vector<std::uint8_t> CommandBytes(const radiosim::RadioSim& sim) {
    std::vector<std::uint8_t> commands;
    for (const auto& exchange : sim.commandLog()) {
        // front() on an empty request would be undefined.
        if (!exchange.request.empty()) {
            commands.push_back(exchange.request.front());
        }
    }
    return commands;
}

std::size_t CountCommand(const radiosim::RadioSim& sim, std::uint8_t command) {
    std::size_t n = 0;
    for (const std::uint8_t c : CommandBytes(sim)) {
        n += c == command ? 1 : 0;
    }
    return n;
}

std::string LogText(const radiosim::RadioSim& sim) {
    std::string text;
    for (const radiosim::Exchange& e : sim.commandLog())
        text += radiosim::exchangeLine(e) + "\n";
    return text;
}

}  // namespace radiotest

/*
 * Formats text, sums and bytes for the JSON and the terminal texts, and writes a finished object
 * to standard output as one compact line.
 */
#include "cli/Json.h"

#include <QJsonDocument>
#include <cstdio>

#include "plv724/firmware/DisplayText.h"

namespace cli {

QString JsonText(const std::string& text) {
    return QString::fromStdString(firmware::EscapeControls(text));
}

QJsonValue JsonSum(const std::optional<std::uint32_t>& sum) {
    return sum ? QJsonValue(QString::fromStdString(Hex8(*sum))) : QJsonValue(QJsonValue::Null);
}

void PrintJson(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The mask keeps the low byte: 0x1FF prints as "0xFF", and the text is four characters long for
// every v.
std::string Hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
    return text;
}

std::string Hex8(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(v));
    return text;
}

}  // namespace cli

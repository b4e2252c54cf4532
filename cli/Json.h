// qt418's one JSON object per run, written through Qt Core's JSON classes, and the number
// formats shared by the texts and the JSON.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// Text from outside (a file name, a device, a reply) for the JSON: control characters and
// bytes that are not UTF-8 escaped as the terminal texts show them, so both read the same.
QString JsonText(const std::string& text);
// "1A2B3C4D", or null.
QJsonValue JsonSum(const std::optional<std::uint32_t>& sum);
// One line on standard output, at once.
void PrintJson(const QJsonObject& object);

// A byte as the radio's codes are written: "0x11".
std::string Hex2(unsigned v);
// A sum as the programs print it: "001FE0A0".
std::string Hex8(std::uint32_t v);

}  // namespace cli

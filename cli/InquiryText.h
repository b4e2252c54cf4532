// What the boot program's inquiries said, for a person and for the JSON. The device name in
// the 0x20 reply comes from the line: both forms show it escaped.
#pragma once

#include <QJsonObject>
#include <string>
#include <vector>

#include "plv724/radio/Inquiries.h"

namespace cli {

// The inquiries as lines for a person ("supported devices (0x20): 1Z01 QT-418 MAIN", ...).
std::vector<std::string> DescribeInquiries(const TBootInquiries& inquiries);
// Their fields of the probe's JSON object.
void AddInquiries(QJsonObject& object, const TBootInquiries& inquiries);

}  // namespace cli

// qt418 probe: the boot-mode connection and the boot program's inquiries, nothing more.
#pragma once

#include <string>
#include <vector>

#include "plv724/radio/Inquiries.h"

namespace cli {

int RunProbe(const std::vector<std::string>& args);

// The inquiries as lines for a person ("Device: 1Z01 QT-418 MAIN", ...).
std::vector<std::string> DescribeInquiries(const TBootInquiries& inquiries);

}  // namespace cli

// qt418 probe: the boot-mode connection and the boot program's inquiries, nothing more.
#pragma once

#include <string>
#include <vector>

namespace cli {

int RunProbe(const std::vector<std::string>& args);

}  // namespace cli

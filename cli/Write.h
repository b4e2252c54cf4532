// qt418 write: the radio's main-unit firmware written as PLV724's WRITE writes it.
#pragma once

#include <string>
#include <vector>

namespace cli {

int RunWrite(const std::vector<std::string>& args);

}  // namespace cli

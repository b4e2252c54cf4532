// qt418 tarn: a program sent to the radio's DSP unit, as Linkpush sends it.
#pragma once

#include <string>
#include <vector>

namespace cli {

int RunTarn(const std::vector<std::string>& args);

}  // namespace cli

// The program's command line: zor [--dir DIR] [--headless] [--help] [--version]
#pragma once

#include <string>
#include <vector>

namespace zor {

struct Options {
    std::string dir;  // the station directory; empty: the current one
    bool headless = false;
    bool help = false;
    bool version = false;
    std::string error;  // one line when the arguments are not understood
};

Options ParseOptions(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace zor

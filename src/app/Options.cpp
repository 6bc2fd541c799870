#include "app/Options.h"

namespace zor {

Options ParseOptions(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--headless") {
            options.headless = true;
        } else if (a == "--help" || a == "-h") {
            options.help = true;
        } else if (a == "--version") {
            options.version = true;
        } else if (a == "--dir") {
            if (i + 1 >= args.size()) {
                options.error = "--dir needs a directory";
                return options;
            }
            options.dir = args[++i];
        } else if (a.rfind("--dir=", 0) == 0) {
            options.dir = a.substr(6);
        } else {
            options.error = "unknown argument: " + a;
            return options;
        }
    }
    return options;
}

std::string UsageText() {
    return "usage: zor [--dir DIR] [--headless] [--help] [--version]\n"
           "  --dir DIR    the station directory: its ZOR.INI, COMn/LPTn links and voice files\n"
           "               (default: the current directory)\n"
           "  --headless   no window and no clipboard; messages go to standard error\n"
           "  --help       this text\n"
           "  --version    the version\n";
}

}  // namespace zor

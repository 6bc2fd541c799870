#include "Xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace zor::test {

std::string Xvfb::Start(int number, const std::vector<std::string>& extraArgs) {
    const std::string path = FindOnPath("Xvfb");
    if (path.empty()) return "Xvfb not found on PATH (Debian package xvfb)";
    // With -displayfd the server picks a free display itself (no race with
    // other servers starting at the same time) and writes its number on that
    // descriptor once it accepts connections.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return "Xvfb: pipe failed";
    std::vector<std::string> argv{path};
    const std::string asked = std::to_string(number);
    if (number >= 0) argv.push_back(":" + asked);
    argv.insert(argv.end(), {"-displayfd", std::to_string(ready[1]), "-nolisten", "tcp", "-noreset", "-screen", "0",
                             "640x480x24"});
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    Process::Options options;
    options.inheritFd = ready[1];
    process_ = Process(argv, options);
    close(ready[1]);

    // -noreset: a server left without clients would otherwise reset and
    // refuse connections for a moment, between one case and the next.
    // A line, or EOF when the server gave up (a display in use, for instance).
    std::string line;
    while (true) {
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        if (poll(&p, 1, 30000) <= 0 || read(ready[0], &c, 1) != 1 || c == '\n') break;
        line += c;
    }
    close(ready[0]);
    if (!process_.Running() || line.empty()) {
        process_.Stop();
        return "Xvfb did not start" + (number >= 0 ? " on :" + asked : std::string()) +
               (process_.Error().empty() ? "" : ": " + process_.Error());
    }
    number_ = std::stoi(line);
    return "";
}

}  // namespace zor::test

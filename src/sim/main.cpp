// zor-sim: see what a message does on the radio lines, and when, without a radio.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "sim/SimFiles.h"
#include "sim/Simulator.h"

namespace {

void Usage() {
    std::cerr << "usage: zor-sim [--dir DIR] [--until MS] [--volume 0xVVVVVVVV] [--screen WxH] [SCRIPT]\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::string dir, scriptPath;
    long long until = -1;
    uint32_t volume = 0xFFFFFFFF;
    zor::ScreenSize screen{1920, 1080};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        try {
            if (arg == "--dir" && hasValue) {
                dir = argv[++i];
            } else if (arg == "--until" && hasValue) {
                std::size_t used = 0;
                const std::string v = argv[++i];
                until = std::stoll(v, &used);
                if (used != v.size() || until < 0) throw std::invalid_argument(v);
            } else if (arg == "--volume" && hasValue) {
                std::size_t used = 0;
                const std::string v = argv[++i];
                const unsigned long long value = std::stoull(v, &used, 16);
                if (used != v.size() || value > 0xFFFFFFFFull) throw std::invalid_argument(v);
                volume = static_cast<uint32_t>(value);
            } else if (arg == "--screen" && hasValue) {
                const std::string v = argv[++i];
                int w = 0, h = 0;
                char x = 0, extra = 0;
                if (std::sscanf(v.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X') || w <= 0 ||
                    h <= 0)
                    throw std::invalid_argument(v);
                screen = {w, h};
            } else if (arg == "--help" || arg == "-h") {
                Usage();
                return 0;
            } else if (!arg.starts_with("--") && scriptPath.empty()) {
                scriptPath = arg;
            } else {
                Usage();
                return 2;
            }
        } catch (const std::exception&) {
            std::cerr << "zor-sim: bad value for " << arg << "\n";
            return 2;
        }
    }

    std::string script;
    if (scriptPath.empty() || scriptPath == "-") {
        script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(scriptPath, std::ios::binary);
        if (!in) {
            std::cerr << "zor-sim: cannot read " << scriptPath << ": " << std::strerror(errno) << "\n";
            return 2;
        }
        script.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<zor::ScriptEvent> events;
    zor::ScriptError error;
    if (!zor::ParseScript(script, events, error)) {
        std::cerr << "zor-sim: " << (scriptPath.empty() ? "<stdin>" : scriptPath) << ":" << error.line << ": "
                  << error.reason << "\n";
        return 2;
    }
    // The station directory is given to the platform; zor-sim stays where it
    // was started.
    if (!dir.empty()) {
        struct stat status {};
        const int error = ::stat(dir.c_str(), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
        if (error != 0) {
            std::cerr << "zor-sim: cannot enter " << dir << ": " << std::strerror(error) << "\n";
            return 2;
        }
    }
    if (until < 0) {
        long long last = 0;
        for (const auto& e : events) last = std::max<long long>(last, e.time);
        until = last + 60000;
    }

    // Made before the simulator, so it outlives the keyer's last save.
    zor::SimFiles files(dir, !dir.empty());
    zor::Simulator sim(&std::cout);
    zor::Platform services = sim.World().Services();
    services.files = &files;
    zor::InstallPlatform(services);
    sim.World().KeepLines(false);
    sim.World().SetMixerVolume(volume);
    sim.World().SetScreen(screen);
    sim.World().SetStationDirectory(dir);
    sim.Schedule(events);
    sim.Run(until);
    std::cout.flush();
    return 0;
}

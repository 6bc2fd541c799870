// A private X server for one test binary, so the tests neither see nor touch
// the clipboard of a desktop the machine may be running.
#pragma once

#include <string>
#include <vector>

#include "Processes.h"

namespace zor::test {

class Xvfb {
public:
    ~Xvfb() { Stop(); }

    // Starts Xvfb on the display given, or on the first free one when number
    // is -1, and returns once it takes connections. Returns "" or what failed.
    std::string Start(int number = -1, const std::vector<std::string>& extraArgs = {});
    // Ends the server (SIGTERM, so it removes its socket and lock file).
    void Stop() { process_.Stop(); }
    bool Running() { return process_.Running(); }

    int Number() const { return number_; }
    // ":N", as xcb_connect and $DISPLAY take it.
    std::string Display() const {
        const std::string number = std::to_string(number_);
        return ":" + number;
    }

private:
    Process process_;
    int number_ = -1;
};

}  // namespace zor::test

// A fresh keyer for the table tests of its routines: zero-filled records on the
// virtual platform, FormMain in place, and a working directory of its own,
// since the keyer reads and writes ZOR.INI (and finds wave files) in the
// current directory.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TempWorkDir.h"
#include "sim/Simulator.h"

namespace zor::records_test {

// A scratch directory made the working directory for its lifetime.
using ScratchWorkDir = test::TempWorkDir;

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The keyer as a fresh process finds it, before start-up; StartKeyer() runs
// FormCreate at virtual time 0.
class KeyerRecordsTest : public ::testing::Test {
protected:
    void StartKeyer() { sim.Run(0); }

    // Trace lines without their time stamps, in order.
    std::vector<std::string> Events() {
        std::vector<std::string> events;
        for (const std::string& line : sim.World().TraceLines()) {
            const auto space = line.find(' ');
            events.push_back(space == std::string::npos ? line : line.substr(space + 1));
        }
        return events;
    }
    bool Traced(const std::string& event) {
        for (const std::string& e : Events())
            if (e == event) return true;
        return false;
    }
    // Trace lines that start with `prefix` ("volume", "message", "save").
    std::vector<std::string> EventsStarting(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& e : Events())
            if (e.rfind(prefix, 0) == 0) found.push_back(e);
        return found;
    }

    ScratchWorkDir dir;  // first: the keyer must never see the test runner's directory
    Simulator sim;
};

}  // namespace zor::records_test

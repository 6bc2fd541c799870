// The fixture for tests against a private sound server (PulseDaemon.h):
// PulseSuite starts one per test suite, and every test fails naming the
// missing tool when none can be started.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "PulseDaemon.h"
#include "platform/real/PulseAudio.h"

namespace zortest {

// Polls Get until it shows the pair (each channel within one step), for a
// generous while: the server's change event has to come round first. The
// tolerance is what decides whether a change, or a reconnect, has been seen.
inline ::testing::AssertionResult GetBecomes(zor::PulseAudio& pulse, uint32_t pair,
                                             std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    uint32_t seen = 0;
    for (;;) {
        seen = pulse.Get();
        const long dl = long(seen & 0xFFFF) - long(pair & 0xFFFF);
        const long dr = long(seen >> 16) - long(pair >> 16);
        if (std::abs(dl) <= 1 && std::abs(dr) <= 1) return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    char text[64];
    std::snprintf(text, sizeof text, "Get() shows 0x%08X, not 0x%08X", seen, pair);
    return ::testing::AssertionFailure() << text;
}

// One server for all the tests of a suite that derives from this.
class PulseSuite : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        daemon_ = std::make_unique<PulseDaemon>();
        startError_ = daemon_->Start();
    }
    static void TearDownTestSuite() { daemon_.reset(); }

    static PulseDaemon& Daemon() { return *daemon_; }

protected:
    void SetUp() override {
        ASSERT_TRUE(startError_.empty()) << startError_;
        // A test that killed the server and failed before restarting it must
        // not take the rest of the suite with it.
        if (!daemon_->Running()) {
            const std::string error = daemon_->Start();
            ASSERT_TRUE(error.empty()) << error;
        }
    }

    // pactl, expected to succeed.
    static std::string Pactl(const std::vector<std::string>& args) {
        const CommandResult result = daemon_->Pactl(args);
        EXPECT_EQ(result.status, 0) << "pactl failed: " << result.output;
        return result.output;
    }

private:
    static inline std::unique_ptr<PulseDaemon> daemon_;
    static inline std::string startError_;
};

}  // namespace zortest

// The default sink's volume through a real PulseAudio daemon: read at start,
// followed as the mixer changes it, set per channel, and flushed at exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PulseFixture.h"
#include "platform/real/PulseAudio.h"

namespace zor {
namespace {

using namespace std::chrono_literals;
using zortest::GetBecomes;
using zortest::PulseDaemon;

// The raw per-channel volumes pactl reports for a sink ("front-left" -> 49152).
std::map<std::string, long> SinkVolume(const std::string& sink) {
    const zortest::CommandResult r = zortest::RunCommand({"pactl", "get-sink-volume", sink});
    EXPECT_EQ(r.status, 0) << r.output;
    // "Volume: front-left: 49152 /  75% / -7.50 dB,   front-right: ...": a name
    // with its colon, the raw value, a slash.
    std::istringstream text(r.output);
    const std::vector<std::string> w{std::istream_iterator<std::string>(text), {}};
    std::map<std::string, long> channels;
    for (std::size_t i = 0; i + 2 < w.size(); ++i)
        if (w[i].size() > 1 && w[i].back() == ':' && std::isdigit(static_cast<unsigned char>(w[i + 1][0])) &&
            w[i + 2] == "/")
            channels[w[i].substr(0, w[i].size() - 1)] = std::stol(w[i + 1]);
    return channels;
}

// Whether pactl reads the sink's two channels as left and right, within
// the rounding of a percentage.
::testing::AssertionResult SinkIs(const std::string& sink, long left, long right) {
    auto channels = SinkVolume(sink);
    const long l = channels["front-left"], r = channels["front-right"];
    if (std::abs(l - left) <= 2 && std::abs(r - right) <= 2) return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof text, "sink %s reads L 0x%lX R 0x%lX, not L 0x%lX R 0x%lX", sink.c_str(), l, r, left,
                  right);
    return ::testing::AssertionFailure() << text;
}

class PulseVolumeTest : public zortest::PulseSuite {
protected:
    void SetUp() override {
        PulseSuite::SetUp();
        if (HasFatalFailure()) return;
        Pactl({"set-default-sink", PulseDaemon::kSink});
    }
};

TEST_F(PulseVolumeTest, FirstReadingIsTheVolumeFoundAtStart) {
    Pactl({"set-sink-volume", PulseDaemon::kSink, "50%"});
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    const uint32_t v = pulse.Get();
    EXPECT_NEAR(double(v & 0xFFFF), 32768, 1);
    EXPECT_NEAR(double(v >> 16), 32768, 1);
}

TEST_F(PulseVolumeTest, MixerChangesShowUpInGet) {
    Pactl({"set-sink-volume", PulseDaemon::kSink, "100%"});
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    struct Case {
        std::vector<std::string> pactl;
        uint32_t pair;
    };
    const Case cases[] = {
        {{"30%", "70%"}, (45875u << 16) | 19661u},
        {{"0%"}, 0},
        {{"150%"}, 0xFFFFFFFF},  // gain above full reads as full
        {{"0x4000", "0x10000"}, 0xFFFF4000},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"set-sink-volume", PulseDaemon::kSink};
        args.insert(args.end(), c.pactl.begin(), c.pactl.end());
        Pactl(args);
        EXPECT_TRUE(GetBecomes(pulse, c.pair)) << "after pactl " << c.pactl.front();
    }
}

TEST_F(PulseVolumeTest, SetReachesTheServerPerChannel) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    pulse.Set(0x4000C000);
    EXPECT_EQ(pulse.Get(), 0x4000C000u) << "the cache shows a set volume at once";
    pulse.Flush(5000);
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, 0xC000, 0x4000));
    // The server's own report of the change does not move the cache off it.
    EXPECT_TRUE(GetBecomes(pulse, 0x4000C000, 1s));
}

TEST_F(PulseVolumeTest, DefaultSinkChangeIsFollowedAndMonoTakesTheLouderChannel) {
    const std::string module = Pactl({"load-module", "module-null-sink", "sink_name=zormono", "channels=1", "channel_map=mono"});
    Pactl({"set-sink-volume", PulseDaemon::kSink, "100%"});
    Pactl({"set-sink-volume", "zormono", "25%"});
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    EXPECT_TRUE(GetBecomes(pulse, 0xFFFFFFFF));

    Pactl({"set-default-sink", "zormono"});
    EXPECT_TRUE(GetBecomes(pulse, 0x40004000)) << "the new default sink's volume";

    pulse.Set(0x4000C000);
    pulse.Flush(5000);
    EXPECT_NEAR(double(SinkVolume("zormono")["mono"]), 0xC000, 2);
    EXPECT_NEAR(double(SinkVolume(PulseDaemon::kSink)["front-left"]), 0x10000, 2) << "the old default is left alone";
    EXPECT_TRUE(GetBecomes(pulse, 0xC000C000)) << "what the mono sink really has";

    Pactl({"set-default-sink", PulseDaemon::kSink});
    EXPECT_TRUE(GetBecomes(pulse, 0xFFFFFFFF));
    Pactl({"unload-module", module.substr(0, module.find_first_of("\r\n"))});
}

TEST_F(PulseVolumeTest, LastVolumeSetReachesTheServerBeforeExit) {
    Pactl({"set-sink-volume", PulseDaemon::kSink, "100%"});
    {
        PulseAudio pulse;
        ASSERT_TRUE(pulse.WaitReady(5000));
        pulse.Set(0x11112222);
        pulse.Set(0x33334444);
        pulse.Set(0x2000E000);
        pulse.Flush(5000);
    }
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, 0xE000, 0x2000));
}

TEST_F(PulseVolumeTest, FlushWaitsForAFrozenServerButNotForever) {
    Pactl({"set-sink-volume", PulseDaemon::kSink, "100%"});
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    pulse.Flush(60000);  // nothing sent yet: nothing to wait for

    Daemon().Signal(SIGSTOP);
    struct Thaw {
        ~Thaw() { PulseSuite::Daemon().Signal(SIGCONT); }
    } thaw;
    pulse.Set(0x5000B000);
    pulse.Flush(200);  // the server cannot answer: Flush gives up at its bound

    std::atomic<bool> flushed{false};
    std::thread waiter([&] {
        pulse.Flush(60000);
        flushed = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(flushed) << "Flush returned before the server had the volume";
    Daemon().Signal(SIGCONT);
    waiter.join();
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, 0xB000, 0x5000));
}

// The volume put back at exit must arrive even when the server it was sent to
// died before answering: the next server gets it.
TEST_F(PulseVolumeTest, VolumeTheServerNeverAnsweredGoesToTheNextServer) {
    Pactl({"set-sink-volume", PulseDaemon::kSink, "100%"});
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    Daemon().Signal(SIGSTOP);
    pulse.Set(0x6000A000);
    pulse.Flush(200);  // sent, and never answered
    Daemon().Kill();
    ASSERT_EQ(Daemon().Start(), "");
    pulse.Flush(15000);
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, 0xA000, 0x6000));
}

// A keyer started while the sound server is away saves a volume it never
// saw; putting that back at exit would set the user's sink to full volume.
TEST_F(PulseVolumeTest, WithoutAReadingAtStartSetNeverTouchesTheSink) {
    Daemon().Kill();
    PulseAudio pulse;
    EXPECT_FALSE(pulse.WaitReady(300));
    const uint32_t saved = pulse.Get();
    EXPECT_EQ(saved, 0xFFFFFFFFu);
    pulse.Set(0x10001000);  // the settings' volume at start-up, with no sink known

    ASSERT_EQ(Daemon().Start(), "");
    Pactl({"set-sink-volume", PulseDaemon::kSink, "40%"});
    const uint32_t forty = (26214u << 16) | 26214u;
    EXPECT_TRUE(GetBecomes(pulse, forty, 10s)) << "reconnects by itself and reads the sink";

    pulse.Set(saved);  // the exit's put-back
    pulse.Flush(2000);
    EXPECT_TRUE(GetBecomes(pulse, forty, 0ms));
    // No wait is needed here: a Set that went out would have made Flush wait
    // for the server's answer.
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, 26214, 26214));
}

}  // namespace
}  // namespace zor

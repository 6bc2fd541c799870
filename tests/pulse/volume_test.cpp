// The keyer's own playback volume through a real sound server: the
// per-application volume of its stream, kept by the server between messages
// and between runs, followed as the mixer changes it, set per channel, and
// flushed at exit; never a sink's volume.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <pulse/volume.h>
#include <string>
#include <thread>

#include "KeyerStream.h"
#include "MonitorRecorder.h"
#include "PulseFixture.h"
#include "ToneFiles.h"
#include "platform/real/PulseAudio.h"

namespace zor {
namespace {

using namespace std::chrono_literals;
using zortest::GetBecomes;
using zortest::PulseDaemon;
using zortest::SinkIs;
using zortest::StreamAt;

constexpr long kFull = 0x10000;  // pactl's raw 100 %

class PulseVolumeTest : public zortest::PulseSuite {
protected:
    void SetUp() override {
        PulseSuite::SetUp();
        if (HasFatalFailure()) return;
        Pactl({"set-default-sink", PulseDaemon::kSink});
        Pactl({"set-sink-volume", PulseDaemon::kSink, "100%"});
    }

    std::string Tone(double seconds) {
        const std::string path = Daemon().Dir() + "/volume-tone-" + std::to_string(int(seconds * 1000)) + ".wav";
        zortest::WriteSine16Mono(path, 440, seconds);
        return path;
    }

    // The level the tone reaches on the sink's monitor once it sounds.
    static double PlayedLevel(PulseAudio& pulse, zortest::MonitorRecorder& recorder, const std::string& path) {
        const size_t from = recorder.Count();
        pulse.Play(path);
        const auto start = recorder.WaitForLevel(30, from, 5s);
        if (!start) return -1;
        // Past the first window, where the sound begins part-way.
        return recorder.Level(*start + zortest::kWindow, 5 * zortest::kWindow, 5s);
    }

    // What a keyer starting now finds.
    static uint32_t FoundByTheNextRun() {
        PulseAudio next;
        EXPECT_TRUE(next.WaitReady(5000));
        return next.Get();
    }
};

// Wave=16384 at start-up sets the keyer's own volume to 25 %: its stream
// plays at 25 % while the desktop's sink stays where the user left it, before
// start, at start, while the message plays and after exit.
TEST_F(PulseVolumeTest, WaveSetsTheKeyersStreamAndNeverTheSink) {
    zortest::MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    const std::string path = Tone(3);
    {
        PulseAudio pulse;
        ASSERT_TRUE(pulse.WaitReady(5000));
        pulse.Set(0xFFFFFFFF);
        const double full = PlayedLevel(pulse, recorder, path);
        ASSERT_GT(full, 1000) << "the tone at full volume";
        pulse.Stop();
        ASSERT_TRUE(recorder.WaitForSilence(recorder.Count(), 3s).has_value());
        pulse.Set(0x40004000);
        pulse.Flush(5000);
    }
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, kFull, kFull)) << "before start";

    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    const uint32_t saved = pulse.Get();
    EXPECT_EQ(saved, 0x40004000u) << "the volume found at start is the keyer's own";
    pulse.Set(0x40004000);  // Wave=16384
    pulse.Flush(5000);
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, kFull, kFull)) << "at start";

    pulse.Set(0xFFFFFFFF);
    pulse.Flush(5000);
    const double full = PlayedLevel(pulse, recorder, path);
    pulse.Stop();
    ASSERT_TRUE(recorder.WaitForSilence(recorder.Count(), 3s).has_value());
    pulse.Set(0x40004000);
    const double quarter = PlayedLevel(pulse, recorder, path);
    const auto stream = zortest::WaitForKeyerStream();
    ASSERT_TRUE(stream.has_value()) << "no stream of the keyer's on the server";
    EXPECT_TRUE(StreamAt(*stream, 0x4000));
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, kFull, kFull)) << "while the message plays";
    // 25 % of the server's volume is its cubic curve's amplitude factor.
    const double expected = pa_sw_volume_to_linear(PA_VOLUME_NORM / 4);
    EXPECT_NEAR(quarter / full, expected, expected * 0.15) << "monitor levels " << quarter << " and " << full;
    pulse.Stop();

    pulse.Set(saved);  // exit
    pulse.Flush(5000);
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, kFull, kFull)) << "after exit";
}

TEST_F(PulseVolumeTest, TheNextRunFindsTheVolumeThisOneLeftPerChannel) {
    {
        PulseAudio pulse;
        ASSERT_TRUE(pulse.WaitReady(5000));
        pulse.Set(0x11112222);
        pulse.Set(0x33334444);
        pulse.Set(0x66669999);
        EXPECT_EQ(pulse.Get(), 0x66669999u) << "the cache shows a set volume at once";
        pulse.Flush(5000);
    }
    Pactl({"set-sink-volume", PulseDaemon::kSink, "70%"});
    EXPECT_EQ(FoundByTheNextRun(), 0x66669999u) << "a sink's volume is not the keyer's";
}

TEST_F(PulseVolumeTest, TheMixersSliderForTheKeyerIsFollowedWhileAMessagePlays) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    pulse.Set(0xFFFFFFFF);
    pulse.Play(Tone(10));
    const auto stream = zortest::WaitForKeyerStream();
    ASSERT_TRUE(stream.has_value());
    struct Case {
        const char* pactl;
        uint32_t pair;
    };
    for (const Case& c : {Case{"30%", 0x4CCD4CCD}, Case{"0%", 0}, Case{"150%", 0xFFFFFFFF}, Case{"0x4000", 0x40004000}}) {
        Pactl({"set-sink-input-volume", stream->index, c.pactl});
        EXPECT_TRUE(GetBecomes(pulse, c.pair)) << "after pactl " << c.pactl;
    }
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, kFull, kFull));
    pulse.Stop();
}

TEST_F(PulseVolumeTest, SetChangesTheStreamPlayingAndTheNextOne) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    pulse.Set(0xFFFFFFFF);
    pulse.Play(Tone(10));
    ASSERT_TRUE(zortest::WaitForKeyerStream().has_value());
    pulse.Set(0x20002000);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::optional<zortest::KeyerStream> stream;
    while ((!(stream = zortest::FindKeyerStream()) || !StreamAt(*stream, 0x2000)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(stream.has_value());
    EXPECT_TRUE(StreamAt(*stream, 0x2000)) << "the message playing";
    pulse.Play(Tone(10));
    std::this_thread::sleep_for(300ms);
    stream = zortest::WaitForKeyerStream();
    ASSERT_TRUE(stream.has_value());
    EXPECT_TRUE(StreamAt(*stream, 0x2000)) << "the next message";
    EXPECT_TRUE(SinkIs(PulseDaemon::kSink, kFull, kFull));
    pulse.Stop();
}

TEST_F(PulseVolumeTest, FlushWaitsForAFrozenServerButNotForever) {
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
    EXPECT_EQ(FoundByTheNextRun(), 0x5000B000u);
}

// The volume put back at exit must arrive even when the server it was sent to
// died before answering: the next server gets it.
TEST_F(PulseVolumeTest, VolumeTheServerNeverAnsweredGoesToTheNextServer) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    Daemon().Signal(SIGSTOP);
    pulse.Set(0x6000A000);
    pulse.Flush(200);  // sent, and never answered
    Daemon().Kill();
    ASSERT_EQ(Daemon().Start(), "");
    pulse.Flush(15000);
    EXPECT_EQ(FoundByTheNextRun(), 0x6000A000u);
}

// A volume set while the server is away looks for it at once (the retries
// here are a minute apart), and reaches a server that has come back.
TEST_F(PulseVolumeTest, AVolumeSetWhileTheServerIsAwayLooksForItAtOnce) {
    PulseAudio pulse({}, PulseRetry(60'000, 60'000));
    ASSERT_TRUE(pulse.WaitReady(5000));
    Daemon().Kill();
    ASSERT_EQ(Daemon().Start(), "");
    pulse.Set(0x5000B000);
    pulse.Flush(5000);
    EXPECT_EQ(FoundByTheNextRun(), 0x5000B000u);
}

// A keyer started while the sound server is away saves a volume it never
// saw; putting that back at exit would set the keyer's volume to full.
TEST_F(PulseVolumeTest, WithoutAReadingAtStartSetNeverReachesTheServer) {
    Daemon().Kill();
    PulseAudio pulse;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(pulse.WaitReady(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s) << "no server: no reason to wait";
    const uint32_t saved = pulse.Get();
    EXPECT_EQ(saved, 0xFFFFFFFFu);
    pulse.Set(0x10001000);  // the settings' volume at start-up, with nothing known

    ASSERT_EQ(Daemon().Start(), "");
    {
        PulseAudio other;  // the user's own choice, meanwhile
        ASSERT_TRUE(other.WaitReady(5000));
        other.Set(0x66666666);
        other.Flush(5000);
    }
    // Back on the server by itself within a second or two: it plays again.
    zortest::MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    const std::string path = Tone(0.5);
    bool heard = false;
    for (int i = 0; i < 30 && !heard; ++i) {
        const size_t from = recorder.Count();
        pulse.Play(path);
        heard = recorder.WaitForLevel(30, from, 500ms).has_value();
    }
    EXPECT_TRUE(heard) << "the keyer did not reconnect";
    pulse.Set(saved);  // the exit's put-back
    pulse.Flush(2000);
    EXPECT_EQ(FoundByTheNextRun(), 0x66666666u);
}

}  // namespace
}  // namespace zor

// Voice messages through a real sound server, heard on the null sink's
// monitor: every wave format a user may record plays, Stop and a new message
// silence the old one, undecodable files play nothing and say why, the sink
// SoundDevice names takes the voice, and playback comes back by itself after
// the sound server restarts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "KeyerStream.h"
#include "MonitorRecorder.h"
#include "PulseFixture.h"
#include "ToneFiles.h"
#include "platform/real/PulseAudio.h"

namespace zor {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;
using zortest::kRecordRate;
using zortest::MonitorRecorder;
using zortest::PulseDaemon;

constexpr size_t kSecond = kRecordRate;

class PulsePlaybackTest : public zortest::PulseSuite {
protected:
    void SetUp() override {
        PulseSuite::SetUp();
        if (HasFatalFailure()) return;
        Pactl({"set-default-sink", PulseDaemon::kSink});
        Pactl({"set-sink-volume", PulseDaemon::kSink, "100%"});
    }

    std::string File(const std::string& name) const { return Daemon().Dir() + "/" + name; }

    // A 16-bit mono sine, written once per test that asks for it.
    std::string Tone(double frequency, double seconds) {
        const std::string path = File("tone-" + std::to_string(int(frequency)) + "-" + std::to_string(int(seconds * 1000)) + ".wav");
        if (!std::filesystem::exists(path)) zortest::WriteSine16Mono(path, frequency, seconds);
        return path;
    }

    // Plays the file and says whether the tone was heard within a generous
    // bound; `at` receives where in the recording it began.
    static bool Heard(PulseAudio& pulse, MonitorRecorder& recorder, const std::string& path, double frequency,
                      size_t* at = nullptr) {
        const size_t from = recorder.Count();
        pulse.Play(path);
        const auto found = recorder.WaitForTone(frequency, from, 5s);
        if (found && at) *at = *found;
        return found.has_value();
    }

    // The next failure the keyer would be told of, waited for a generous while.
    static std::string NextFailure(PulseAudio& pulse, std::chrono::milliseconds bound = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            std::string failure = pulse.TakePlaybackFailure();
            if (!failure.empty() || std::chrono::steady_clock::now() > deadline) return failure;
            std::this_thread::sleep_for(10ms);
        }
    }
};

TEST_F(PulsePlaybackTest, EveryWaveFormatPlays) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    struct Case {
        const char* name;
        int format;  // 0: the canonical 16-bit mono file written by hand
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"16-bit mono, 44-byte header", 0, 1, 44100},
        {"8-bit unsigned mono 11025 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 11025},
        {"24-bit stereo 48 kHz, WAVE_FORMAT_EXTENSIBLE", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 2, 48000},
        {"32-bit PCM 22050 Hz", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, 22050},
        {"32-bit float stereo", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 44100},
        {"mu-law 8 kHz", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1, 8000},
        {"A-law 8 kHz", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1, 8000},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = File("format-" + std::to_string(n++) + ".wav");
        if (c.format == 0)
            zortest::WriteSine16Mono(path, 440, 0.5, c.rate);
        else
            ASSERT_TRUE(zortest::WriteSine(path, c.format, c.channels, c.rate, 440, 0.5));
        size_t at = 0;
        EXPECT_TRUE(Heard(pulse, recorder, path, 440, &at));
        // The message ends by itself; the next one starts from silence.
        EXPECT_TRUE(recorder.WaitForSilence(at, 5s).has_value()) << "the sound did not end";
    }
}

TEST_F(PulsePlaybackTest, StopSilencesAPlayingMessage) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    size_t at = 0;
    ASSERT_TRUE(Heard(pulse, recorder, Tone(440, 10), 440, &at));
    pulse.Stop();
    const auto quiet = recorder.WaitForSilence(at, 3s);
    ASSERT_TRUE(quiet.has_value()) << "still sounding after Stop";
    // The file had seconds left: a whole second of silence is the Stop's.
    EXPECT_TRUE(recorder.SilentFor(*quiet, kSecond, 5s));
}

TEST_F(PulsePlaybackTest, NewMessageReplacesThePlayingOne) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    ASSERT_TRUE(Heard(pulse, recorder, Tone(440, 10), 440));
    size_t at = 0;
    ASSERT_TRUE(Heard(pulse, recorder, Tone(880, 10), 880, &at));
    // Any audible share of 440 Hz: the old message still playing under the new
    // one would hold about half of the power.
    EXPECT_FALSE(recorder.ToneWithin(440, at + zortest::kWindow, kSecond, 5s, 0.1)) << "the first message still plays";
    pulse.Stop();
}

TEST_F(PulsePlaybackTest, DestructionSilencesPlayback) {
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    size_t at = 0;
    {
        PulseAudio pulse;
        ASSERT_TRUE(pulse.WaitReady(5000));
        ASSERT_TRUE(Heard(pulse, recorder, Tone(440, 10), 440, &at));
    }
    const auto quiet = recorder.WaitForSilence(at, 3s);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(recorder.SilentFor(*quiet, kSecond, 5s));
}

TEST_F(PulsePlaybackTest, UndecodableFilesPlayNothing) {
    std::mt19937 random(7);
    std::string garbage(20000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    zortest::WriteBytes(File("garbage.wav"), garbage);
    zortest::WriteBytes(File("empty.wav"), "");
    std::string zeroRate;  // a canonical header whose format says 0 Hz, 0 channels
    zeroRate = std::string("RIFF") + std::string("\x24\x10\0\0", 4) + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\0\0", 8) +
               std::string(8, '\0') + std::string("\0\0\x10\0", 4) + "data" + std::string("\0\x10\0\0", 4) + std::string(4096, '\x40');
    zortest::WriteBytes(File("zero-rate.wav"), zeroRate);
    std::filesystem::create_directories(File("folder.wav"));

    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    struct Case {
        const char* name;
        const char* why;  // after "PATH not played: "
    };
    for (const Case& c : {Case{"garbage.wav", "cannot decode it ("}, Case{"empty.wav", "cannot decode it ("},
                          Case{"zero-rate.wav", "cannot decode it ("}, Case{"folder.wav", "not a regular file"},
                          Case{"missing.wav", "No such file or directory"}}) {
        SCOPED_TRACE(c.name);
        const size_t from = recorder.Count();
        pulse.Play(File(c.name));
        EXPECT_THAT(NextFailure(pulse), StartsWith(File(c.name) + " not played: " + c.why));
        EXPECT_TRUE(recorder.SilentFor(from, kSecond, 5s)) << "something played";
    }
    EXPECT_TRUE(Heard(pulse, recorder, Tone(440, 0.5), 440)) << "a good file after the bad ones";
    EXPECT_EQ(pulse.TakePlaybackFailure(), "") << "a file that plays is no failure";
}

TEST_F(PulsePlaybackTest, PlaysAgainAfterTheServerRestarts) {
    std::atomic<int> kept{0};
    PulseAudio pulse;
    // An idle keyer sleeps: each failure kept must wake it to be told.
    pulse.OnPlaybackFailure([&kept] { ++kept; });
    ASSERT_TRUE(pulse.WaitReady(5000));
    {
        MonitorRecorder recorder;
        ASSERT_EQ(recorder.Error(), "");
        ASSERT_TRUE(Heard(pulse, recorder, Tone(440, 0.5), 440));
    }
    Daemon().Kill();
    // Meanwhile a message is not played, and the operator hears why.
    EXPECT_FALSE(pulse.HasPlaybackFailure());
    pulse.Play(Tone(440, 0.5));
    for (int i = 0; i < 500 && kept == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GE(kept, 1) << "the failure kept woke no one";
    EXPECT_TRUE(pulse.HasPlaybackFailure());
    EXPECT_THAT(NextFailure(pulse), StartsWith(Tone(440, 0.5) + " not played: no sound server ("));
    EXPECT_FALSE(pulse.HasPlaybackFailure());
    ASSERT_EQ(Daemon().Start(), "");
    Pactl({"set-default-sink", PulseDaemon::kSink});
    // The keyer reconnects on its own within a second or two.
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    bool heard = false;
    for (int i = 0; i < 30 && !heard; ++i) {
        const size_t from = recorder.Count();
        pulse.Play(Tone(440, 0.5));
        heard = recorder.WaitForTone(440, from, 500ms).has_value();
    }
    EXPECT_TRUE(heard) << "the keyer did not reconnect";
}

// While the server is away the link is looked for less and less often; a
// message asked for then is told as not played at once, and looks for the
// server at once, so the next message finds one that has come back. The
// retries here are a minute apart: only the message can have found it.
TEST_F(PulsePlaybackTest, AMessageLooksForTheServerAtOnce) {
    PulseAudio pulse({}, PulseRetry(60'000, 60'000));
    ASSERT_TRUE(pulse.WaitReady(5000));
    Daemon().Kill();
    const std::string tone = Tone(440, 0.5);
    pulse.Play(tone);
    EXPECT_THAT(NextFailure(pulse), StartsWith(tone + " not played: no sound server ("));
    ASSERT_EQ(Daemon().Start(), "");
    Pactl({"set-default-sink", PulseDaemon::kSink});
    {
        PulseAudio other;  // a volume that shows when the keyer has found the server
        ASSERT_TRUE(other.WaitReady(5000));
        other.Set(0xE000E000);
        other.Flush(5000);
    }
    pulse.Play(tone);
    EXPECT_THAT(NextFailure(pulse), StartsWith(tone + " not played: no sound server ("));
    EXPECT_TRUE(zortest::GetBecomes(pulse, 0xE000E000)) << "the message did not look for the server";
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    EXPECT_TRUE(Heard(pulse, recorder, tone, 440));
}

// SoundDevice names the rig's USB sound card: the voice goes there and
// nowhere else; a name the server does not know plays on the default sink,
// and the operator is told.
TEST_F(PulsePlaybackTest, SoundDeviceTakesTheVoiceAndAMissingOneLeavesItOnTheDefault) {
    const std::string module = Pactl({"load-module", "module-null-sink", "sink_name=zorrig"});
    struct Unload {
        std::string id;
        ~Unload() {
            if (!id.empty()) PulseSuite::Daemon().Pactl({"unload-module", id});
        }
    } unload{module.substr(0, module.find_first_of("\r\n"))};
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    MonitorRecorder speakers;
    MonitorRecorder rig("zorrig");
    ASSERT_EQ(speakers.Error(), "");
    ASSERT_EQ(rig.Error(), "");

    pulse.SetDevice("zorrig");
    const size_t onSpeakers = speakers.Count();
    size_t at = 0;
    ASSERT_TRUE(Heard(pulse, rig, Tone(440, 1), 440, &at)) << "not on the rig's sink";
    const auto stream = zortest::FindKeyerStream();
    ASSERT_TRUE(stream.has_value());
    EXPECT_EQ(stream->sink, zortest::SinkIndex("zorrig"));
    EXPECT_TRUE(speakers.SilentFor(onSpeakers, kSecond, 5s)) << "the speakers played it too";
    EXPECT_EQ(pulse.TakePlaybackFailure(), "");
    ASSERT_TRUE(rig.WaitForSilence(at, 5s).has_value());

    pulse.SetDevice("no-such-card");
    const size_t onRig = rig.Count();
    EXPECT_TRUE(Heard(pulse, speakers, Tone(440, 1), 440)) << "not on the default sink";
    EXPECT_EQ(NextFailure(pulse), "SoundDevice=no-such-card: no such sink; " + Tone(440, 1) + " plays on zortest");
    EXPECT_TRUE(rig.SilentFor(onRig, kSecond, 5s));

    // The card pulled out while SoundDevice names it.
    pulse.SetDevice("zorrig");
    Pactl({"unload-module", unload.id});
    unload.id.clear();
    EXPECT_TRUE(Heard(pulse, speakers, Tone(440, 1), 440)) << "not on the default sink";
    EXPECT_THAT(NextFailure(pulse), StartsWith("SoundDevice=zorrig: no such sink; "));

    pulse.SetDevice("");
    EXPECT_TRUE(Heard(pulse, speakers, Tone(440, 0.5), 440));
    EXPECT_EQ(pulse.TakePlaybackFailure(), "");
}

}  // namespace
}  // namespace zor

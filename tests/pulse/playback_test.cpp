// Voice messages through a real PulseAudio daemon, heard on the null sink's
// monitor: every wave format a user may record plays, Stop and a new message
// silence the old one, undecodable files play nothing, and playback comes
// back by itself after the sound server restarts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "MonitorRecorder.h"
#include "PulseFixture.h"
#include "ToneFiles.h"
#include "platform/real/PulseAudio.h"

namespace zor {
namespace {

using namespace std::chrono_literals;
using zortest::GetBecomes;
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
    for (const char* name : {"garbage.wav", "empty.wav", "zero-rate.wav", "folder.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        const size_t from = recorder.Count();
        pulse.Play(File(name));
        EXPECT_TRUE(recorder.SilentFor(from, kSecond, 5s)) << "something played";
    }
    EXPECT_TRUE(Heard(pulse, recorder, Tone(440, 0.5), 440)) << "a good file after the bad ones";
}

TEST_F(PulsePlaybackTest, PlaysAgainAfterTheServerRestarts) {
    PulseAudio pulse;
    ASSERT_TRUE(pulse.WaitReady(5000));
    {
        MonitorRecorder recorder;
        ASSERT_EQ(recorder.Error(), "");
        ASSERT_TRUE(Heard(pulse, recorder, Tone(440, 0.5), 440));
    }
    Pactl({"set-sink-volume", PulseDaemon::kSink, "30%"});
    ASSERT_TRUE(GetBecomes(pulse, 0x4CCD4CCD, 15s));
    Daemon().Kill();
    ASSERT_EQ(Daemon().Start(), "");
    // The keyer reconnects on its own within a second or two: once it shows
    // the new server's sink (at full volume, as a fresh sink starts), it is
    // connected again.
    ASSERT_TRUE(GetBecomes(pulse, 0xFFFFFFFF, 15s)) << "the keyer did not reconnect";
    MonitorRecorder recorder;
    ASSERT_EQ(recorder.Error(), "");
    EXPECT_TRUE(Heard(pulse, recorder, Tone(440, 0.5), 440));
}

}  // namespace
}  // namespace zor

// Voice messages: how long PTT is held for a wave file, and which file a
// logger's path names. A wrong duration either clips the recording or holds
// the transmitter on the air; a duration of 0 would hold it there for good.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "RecordsFixture.h"
#include "SimFixture.h"
#include "core/keyer/KeyerRecords.h"
#include "core/transmit/Voice.h"
#include "platform/os/RealFiles.h"
#include "platform/shared/CaseMatch.h"
#include "platform/virtual/VirtualPlatform.h"

namespace zor {
namespace {

namespace fs = std::filesystem;
using records_test::ScratchWorkDir;
using records_test::WriteBytes;

std::string Le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v & 0xFFFF)) + Le16(static_cast<uint16_t>(v >> 16)); }

// The play time falls back on the platform's decoder.
struct DecoderInstalled {
    VirtualPlatform world;
    DecoderInstalled() { InstallPlatform(world.Services()); }
    ~DecoderInstalled() { InstallPlatform(Platform{}); }
};

// A RIFF WAVE file of silence, canonical unless told otherwise.
class Wav {
public:
    Wav& Rate(uint32_t v) { return rate_ = v, *this; }
    Wav& Channels(uint16_t v) { return channels_ = v, *this; }
    Wav& Bits(uint16_t v) { return bits_ = v, *this; }
    Wav& DataBytes(uint32_t v) { return dataBytes_ = v, *this; }
    Wav& ChunkSize(uint32_t v) { return chunkSize_ = v, *this; }            // the RIFF size field, not the true one
    Wav& DataSize(uint32_t v) { return dataSize_ = v, *this; }              // the data chunk's size field, likewise
    Wav& BytesPerSecond(uint32_t v) { return bytesPerSecond_ = v, *this; }  // the 'fmt ' field, not the true one
    Wav& Junk(std::string body) { return junk_ = std::move(body), *this; }  // a JUNK chunk before 'fmt '

    std::string Bytes() const {
        const uint16_t blockAlign = static_cast<uint16_t>(channels_ * bits_ / 8);
        std::string fmt = "fmt " + Le32(16) + Le16(1) + Le16(channels_) + Le32(rate_) +
                          Le32(bytesPerSecond_.value_or(rate_ * blockAlign)) + Le16(blockAlign) + Le16(bits_);
        std::string body = "WAVE";
        if (!junk_.empty()) body += "JUNK" + Le32(static_cast<uint32_t>(junk_.size())) + junk_;
        body += fmt + "data" + Le32(dataSize_.value_or(dataBytes_)) + std::string(dataBytes_, '\0');
        return "RIFF" + Le32(chunkSize_.value_or(static_cast<uint32_t>(body.size()))) + body;
    }

private:
    uint32_t rate_ = 11025;
    uint16_t channels_ = 1;
    uint16_t bits_ = 16;
    uint32_t dataBytes_ = 0;
    std::optional<uint32_t> chunkSize_;
    std::optional<uint32_t> dataSize_;
    std::optional<uint32_t> bytesPerSecond_;
    std::string junk_;
};

struct DurationCase {
    const char* name;
    std::string bytes;  // the file's content
    int64_t ms;
};

class WaveDurationTest : public ::testing::TestWithParam<DurationCase> {
protected:
    ScratchWorkDir dir;
    DecoderInstalled decoder;
};

TEST_P(WaveDurationTest, PlayTime) {
    WriteBytes("MSG.WAV", GetParam().bytes);
    const int64_t ms = WaveDurationMs("MSG.WAV");
    EXPECT_EQ(ms, GetParam().ms);
    EXPECT_GE(MessageIntervalMs(ms), 1u) << "the sequencer would wait for ever";
}

INSTANTIATE_TEST_SUITE_P(
    Files, WaveDurationTest,
    ::testing::Values(
        // 16-bit mono at 11 025 Hz, 22 086 bytes: 22 078 x 1000 / 22 050.
        DurationCase{"Canonical", Wav().DataBytes(22042).Bytes(), 1001},
        DurationCase{"EightBitStereo", Wav().Rate(8000).Channels(2).Bits(8).DataBytes(32000).Bytes(), 2002},
        // The header's 0 (36 000 / 44 100) is no time at all: the decoder's length, also 0.
        DurationCase{"HeaderOnly", Wav().Rate(22050).Bytes(), 0},
        DurationCase{"FortyBytes", Wav().DataBytes(100).Bytes().substr(0, 40), 0},
        // A zero bytes-per-second field: the decoder's 11 025 frames at 11 025 Hz.
        DurationCase{"ZeroBytesPerSecond", Wav().DataBytes(22050).BytesPerSecond(0).Bytes(), 1000},
        // 'fmt ' not at byte 12: offset 28 lies inside the JUNK chunk; 4000 frames at 8 kHz.
        DurationCase{"JunkBeforeFmt",
                     Wav().Rate(8000).Bits(8).DataBytes(4000).Junk(std::string(28, '\x7f')).Bytes(), 500},
        // Past 2 147 483 bytes the product leaves 32 bits: 3 000 000 x 1000 / 22 050.
        DurationCase{"ThreeMegabytes", Wav().DataBytes(3000000 - 36).Bytes(), 136054},
        // A size field past the file's end counts only what the file holds
        // after it: here 36 header bytes, 36 000 / 22 050.
        DurationCase{"LargestChunkSize", Wav().ChunkSize(0x7FFFFFFF).Bytes(), 1},
        // sox writing to a pipe cannot go back to fill in the sizes: 1 s at
        // 32 000 bytes a second, 32 036 bytes after the size field.
        DurationCase{"WrittenThroughAPipe",
                     Wav().Rate(16000).DataBytes(32000).ChunkSize(0x7FFFF024).DataSize(0x7FFFF000).Bytes(), 1001},
        // A header that claims less than the file holds is taken at its word.
        DurationCase{"ClaimsLessThanItHolds", Wav().Rate(16000).DataBytes(4 * 32000).ChunkSize(32036).Bytes(), 1001},
        // A size field read as negative: the decoder's length of the real data.
        DurationCase{"NegativeChunkSize", Wav().DataBytes(22050).ChunkSize(0xFFFFFFF0).Bytes(), 1000},
        // Two negative fields would give a positive quotient of nonsense (15 ms).
        DurationCase{"NegativeSizeAndByteRate",
                     Wav().DataBytes(22050).ChunkSize(0xFFFFFC00).BytesPerSecond(0xFFFF0000).Bytes(), 1000},
        DurationCase{"Garbage", std::string(1000, 'Q'), 0}, DurationCase{"Empty", "", 0}),
    [](const ::testing::TestParamInfo<DurationCase>& info) { return std::string(info.param.name); });

TEST(WaveDuration, MissingFileHasNoLength) {
    ScratchWorkDir dir;
    DecoderInstalled decoder;
    EXPECT_EQ(WaveDurationMs("NONE.WAV"), 0);
    EXPECT_EQ(WaveDurationMs(""), 0);
    fs::create_directory("DIR.WAV");  // replaced between the command and its playback
    EXPECT_EQ(WaveDurationMs("DIR.WAV"), 0);
}

// Swapped in between the command and its playback: no length, and no wait.
// Opened for reading as a file, a FIFO blocks for a writer that never comes
// and /dev/zero never ends, with PTT on all the while.
TEST(WaveDuration, FifoOrDeviceInTheFilesPlaceHasNoLength) {
    ScratchWorkDir dir;
    DecoderInstalled decoder;
    ASSERT_EQ(mkfifo("PIPE.WAV", 0600), 0) << "mkfifo";
    fs::create_symlink("/dev/zero", "ZERO.WAV");
    alarm(20);  // a blocked open ends the test run instead of hanging it
    EXPECT_EQ(WaveDurationMs("PIPE.WAV"), 0);
    EXPECT_EQ(WaveDurationMs("ZERO.WAV"), 0);
    alarm(0);
}

TEST(MessageInterval, NeverZeroNeverPastTheTimer) {
    const struct {
        int64_t duration;
        uint32_t interval;
    } cases[] = {
        {std::numeric_limits<int64_t>::min(), 1},
        {-5, 1},
        {0, 1},
        {1, 1},
        {1001, 1001},
        {0xFFFFFFFFLL, 0xFFFFFFFFu},
        {0x100000000LL, 0xFFFFFFFFu},
        {std::numeric_limits<int64_t>::max(), 0xFFFFFFFFu},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageIntervalMs(c.duration), c.interval) << c.duration;
}

// A voice message in virtual time: PTT held for the on-delay, the play time
// and the off-delay, and the sound silenced before PTT drops, whatever the
// header claims.
struct CycleCase {
    const char* name;
    std::string bytes;
    int64_t ms;     // the play time the sequencer waits
    int64_t offMs;  // when the sound stops and PTT drops
};

class VoiceCycle : public test::SimFixture, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(VoiceCycle, PttSpansTheMessageAndTheSoundStopsFirst) {
    dir_.Write("MSG.WAV", GetParam().bytes);
    Script("100 clip {$QuorinZOR;1;2;MSG.WAV;0}");
    RunTo(10000);
    const int64_t d = GetParam().ms;
    const std::string off = std::to_string(GetParam().offMs);
    EXPECT_THAT(Lines("ptt|sound", 101),
                ::testing::ElementsAre("101 ptt on", "351 sound stop", "351 sound play MSG.WAV", off + " sound stop",
                                       off + " ptt off"));
    EXPECT_EQ(TimeOf("label Label_Duration " + std::to_string(d) + " ms"), 351);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VoiceCycle,
    ::testing::Values(
        CycleCase{"Canonical", Wav().Rate(16000).DataBytes(32000).Bytes(), 1001, 1602},
        CycleCase{"WrittenThroughAPipe",
                  Wav().Rate(16000).DataBytes(32000).ChunkSize(0x7FFFF024).DataSize(0x7FFFF000).Bytes(), 1001, 1602},
        // 4 s of sound behind a header that says 1 s: PTT drops after 1 s,
        // and the sound with it.
        CycleCase{"ClaimsLessThanItHolds", Wav().Rate(16000).DataBytes(4 * 32000).ChunkSize(32036).Bytes(), 1001,
                  1602},
        // The decoder's 4000 frames at 8 kHz.
        CycleCase{"JunkBeforeFmt", Wav().Rate(8000).Bits(8).DataBytes(4000).Junk(std::string(28, '\x7f')).Bytes(),
                  500, 1101},
        // No length at all: the shortest wait (1 ms), never none.
        CycleCase{"HeaderOnly", Wav().Rate(22050).Bytes(), 0, 602}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.name); });

// Loggers are Windows programs: "MSG\CQ.WAV" in any letter case.
class ResolveVoicePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes("CQ.WAV", "RIFF");
        WriteBytes("Msg/Contest/Cq.Wav", "RIFF");
        WriteBytes("both/ab.wav", "RIFF");
        WriteBytes("both/AB.WAV", "RIFF");
        fs::create_directory("DIR.WAV");
        ASSERT_EQ(mkfifo("PIPE.WAV", 0600), 0) << "mkfifo";
        ASSERT_EQ(mkfifo("Msg/pipe.wav", 0600), 0) << "mkfifo";
    }
    ScratchWorkDir dir;
    RealFiles files;
};

TEST_F(ResolveVoicePathTest, FindsTheFileTheLoggerMeant) {
    const std::string abs = dir.Path().string();
    const struct {
        std::string sent, found;
    } cases[] = {
        {"CQ.WAV", "CQ.WAV"},                                  // as sent
        {"./CQ.WAV", "./CQ.WAV"},
        {"Msg\\Contest\\Cq.Wav", "Msg/Contest/Cq.Wav"},         // backslashes
        {"MSG\\CONTEST\\CQ.WAV", "Msg/Contest/Cq.Wav"},         // each component in its own case
        {"msg/contest/cq.wav", "Msg/Contest/Cq.Wav"},
        {"cq.wav", "CQ.WAV"},
        {abs + "\\MSG\\Contest\\cq.WAV", abs + "/Msg/Contest/Cq.Wav"},  // absolute
        {"both/ab.wav", "both/ab.wav"},                        // an exact match wins over a folded one
        {"both/AB.WAV", "both/AB.WAV"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveVoicePath(files, c.sent), c.found) << c.sent;
}

TEST_F(ResolveVoicePathTest, OnlyARegularFileCounts) {
    // A FIFO would block the player (and the keyer with it); a directory plays nothing.
    for (const std::string sent : {"PIPE.WAV", "pipe.wav", "MSG\\PIPE.WAV", "DIR.WAV", "dir.wav", "Msg", "",
                                   "NONE.WAV", "C:\\NONE.WAV", "Msg\\Contest\\Cq.Wav\\x", "CQ.WAV.", "CQ"}) {
        EXPECT_EQ(ResolveVoicePath(files, sent), "") << '"' << sent << '"';
    }
}

// The program looks for a voice path on a thread of its own (a directory of
// 100,000 names takes long): this stand-in holds each question until told to
// answer, as a slow look-up would.
class HeldVoiceLookUp : public Files {
public:
    Files* inner = nullptr;
    std::vector<std::pair<std::string, std::function<void(const std::string&)>>> asked;

    FileRead Read(const std::string& path, std::size_t headBytes, uint64_t maxSize) override {
        return inner->Read(path, headBytes, maxSize);
    }
    std::string Replace(const std::string& path, const std::string& content) override {
        return inner->Replace(path, content);
    }
    FileKind Status(const std::string& path) override { return inner->Status(path); }
    bool List(const std::string& dir, const std::function<bool(const std::string& name)>& each) override {
        return inner->List(dir, each);
    }
    void FindVoiceFile(const std::string& path, std::function<void(const std::string&)> found) override {
        asked.emplace_back(path, std::move(found));
    }
    // The look-up ends; the answer comes between handlers, as the program queues it.
    void Answer(std::size_t n) { inner->FindVoiceFile(asked.at(n).first, asked.at(n).second); }
};

using test::LineEvent;

class VoiceLookUpTest : public test::SimFixture {
protected:
    void SetUp() override {
        dir_.Write("CQ.WAV", Wav().DataBytes(22050).Bytes());
        RunTo(0);
        held_.inner = Os().files;
        Os().files = &held_;
    }
    void TearDown() override { Os().files = held_.inner; }
    HeldVoiceLookUp held_;
};

TEST_F(VoiceLookUpTest, TheCwUnderWayKeysOnUntilTheAnswerStartsTheVoice) {
    Script("100 clip {$QuorinZOR;1;1;TTTTTTTTTTTTTTTTTTTT;100;0}\n1000 clip {$QuorinZOR;1;2;cq.wav;0}");
    RunTo(3000);
    ASSERT_EQ(held_.asked.size(), 1u);
    EXPECT_EQ(held_.asked[0].first, "cq.wav");
    EXPECT_FALSE(Lines("key down", 1100, 3000).empty()) << "the CW stopped while the file was looked for";
    EXPECT_TRUE(Lines("sound play").empty());
    held_.Answer(0);
    RunTo(4000);
    EXPECT_EQ(Lines("sound play").size(), 1u);
    EXPECT_TRUE(Lines("key down", 3001, 4000).empty()) << "the voice took the transmitter over";
    EXPECT_EQ(KeyerState.Command, kCmdVoice);
}

// An answer that comes after a newer command or an abort is not carried out:
// the operator's abort wins, and the later command is the one he meant.
TEST_F(VoiceLookUpTest, AnAnswerAfterANewerCommandOrAnAbortIsDropped) {
    Script("100 clip {$QuorinZOR;1;2;cq.wav;0}\n300 click Abort\n"
           "500 clip {$QuorinZOR;1;2;cq.wav;0}\n700 clip {$QuorinZOR;1;1;TTTT;100;0}");
    RunTo(1000);
    ASSERT_EQ(held_.asked.size(), 2u);
    held_.Answer(0);
    held_.Answer(1);
    RunTo(6000);
    EXPECT_TRUE(Lines("sound play").empty());
    int dashes = 0;
    std::string last = "key up";
    for (const std::string& line : Lines("key ")) {
        if (LineEvent(line) == "key down" && last == "key up") ++dashes;
        last = LineEvent(line);
    }
    EXPECT_EQ(dashes, 4) << "the CW command is carried out whole";
    EXPECT_EQ(Lines("ptt off", 1000).size(), 1u);
}

}  // namespace
}  // namespace zor

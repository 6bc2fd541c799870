// The clipboard command format: what each command text does to the keyer's
// records. Parsed after start-up, as the clipboard watcher does it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "RecordsFixture.h"
#include "core/keyer/KeyerRecords.h"
#include "core/command/Protocol.h"

namespace zor {
namespace {

using records_test::KeyerRecordsTest;
using records_test::WriteBytes;

// What a command may change; nullopt means "as start-up left it".
struct Expect {
    int32_t command = -1;
    std::optional<std::string> messageText;
    std::optional<int32_t> cwSpeed;
    std::optional<int32_t> repeatInterval;
    // Configuration: on-delay, off-delay, mode, address, port base.
    std::optional<int32_t> txDelayOn, txDelayOff, interfaceMode, interfaceAddress;
    std::optional<uint32_t> portBase;
};

struct CommandCase {
    const char* name;
    std::string text;
    Expect expect;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.text; }

class ParseCommandTest : public KeyerRecordsTest, public ::testing::WithParamInterface<CommandCase> {
protected:
    void SetUp() override {
        StartKeyer();
        // A message from an earlier command, to see which commands replace it.
        KeyerState.MessageText = "EARLIER";
        WriteBytes("CQ.WAV", "RIFF");
        WriteBytes("MSG/CQ.WAV", "RIFF");
    }
};

TEST_P(ParseCommandTest, SetsTheRecords) {
    const CommandCase& c = GetParam();
    const Expect& e = c.expect;
    const auto parsed = ParseCommand(c.text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(KeyerState.Command, e.command);
    EXPECT_EQ(parsed->command, e.command) << "the dispatch is handed what the records hold";
    EXPECT_EQ(KeyerState.PreviousCommand, -1);  // Command as start-up left it
    EXPECT_EQ(KeyerState.MessageText, e.messageText.value_or("EARLIER"));
    EXPECT_EQ(KeyerState.CwSpeed, e.cwSpeed.value_or(100));
    EXPECT_EQ(KeyerState.RepeatInterval, e.repeatInterval.value_or(0));
    EXPECT_EQ(KeyerSettings.TXDelayOn, e.txDelayOn.value_or(250));
    EXPECT_EQ(KeyerSettings.TXDelayOff, e.txDelayOff.value_or(250));
    EXPECT_EQ(KeyerSettings.InterfaceMode, e.interfaceMode.value_or(1));
    EXPECT_EQ(KeyerSettings.InterfaceAddress, e.interfaceAddress.value_or(2));
    EXPECT_EQ(KeyerState.PortBase, e.portBase.value_or(0x2F8u));
}

Expect Cw(std::string text, int32_t speed, int32_t repeat) {
    Expect e;
    e.command = 1, e.messageText = std::move(text), e.cwSpeed = speed, e.repeatInterval = repeat;
    return e;
}

Expect Voice(int32_t command, std::string path, int32_t repeat) {
    Expect e;
    e.command = command, e.messageText = std::move(path), e.repeatInterval = repeat;
    return e;
}

Expect Configure(int32_t on, int32_t off, int32_t mode, int32_t address, uint32_t base) {
    Expect e;
    e.command = 0, e.txDelayOn = on, e.txDelayOff = off, e.interfaceMode = mode, e.interfaceAddress = address,
    e.portBase = base;
    return e;
}

Expect Speed(int32_t speed) {
    Expect e;
    e.command = 3, e.cwSpeed = speed;
    return e;
}

Expect Plain(int32_t command) {
    Expect e;
    e.command = command;
    return e;
}

const std::string k80(80, 'A');

INSTANTIATE_TEST_SUITE_P(
    Commands, ParseCommandTest,
    ::testing::Values(
        // CW message: text ";" speed 20..200 (100) ";" repeat 0..19 (0) "}".
        CommandCase{"CwMessage", "{$QuorinZOR;1;1;CQ TEST;100;3}", Cw("CQ TEST", 100, 3)},
        CommandCase{"CwLowerCaseKeptAsSent", "{$QuorinZOR;1;1;cq test;20;19}", Cw("cq test", 20, 19)},
        CommandCase{"CwTopSpeed", "{$QuorinZOR;1;1;CQ;200;0}", Cw("CQ", 200, 0)},
        CommandCase{"CwSpeedTooHigh", "{$QuorinZOR;1;1;CQ;250;0}", Cw("CQ", 100, 0)},
        CommandCase{"CwSpeedTooLow", "{$QuorinZOR;1;1;CQ;19;0}", Cw("CQ", 100, 0)},
        CommandCase{"CwRepeatTooLong", "{$QuorinZOR;1;1;CQ;100;25}", Cw("CQ", 100, 0)},
        CommandCase{"CwRepeatNegative", "{$QuorinZOR;1;1;CQ;100;-1}", Cw("CQ", 100, 0)},
        CommandCase{"CwTextKeepsSpacesAndBraces", "{$QuorinZOR;1;1; CQ }DE{ ;100;0}", Cw(" CQ }DE{ ", 100, 0)},
        CommandCase{"CwEmptyText", "{$QuorinZOR;1;1;;100;0}", Cw("", 100, 0)},
        CommandCase{"CwSeparatorAnyCharacter", "{$QuorinZOR;1;1xCQ;100;0}", Cw("CQ", 100, 0)},
        CommandCase{"CwText80Kept", "{$QuorinZOR;1;1;" + k80 + ";150;2}", Cw(k80, 150, 2)},
        // Over 80 characters keeps the first 80; the fields after the ";" still read.
        CommandCase{"CwTextOver80Cut", "{$QuorinZOR;1;1;" + k80 + "BCDEFGHIJKLMNOPQRST;150;2}", Cw(k80, 150, 2)},
        // A text without its ";" is empty and the numbers read from the text as it was:
        // no ";" for the speed (0, so 100), and "7" before the "}" as the repeat.
        CommandCase{"CwTextWithoutSemicolon", "{$QuorinZOR;1;1;7}", Cw("", 100, 7)},
        CommandCase{"CwNoFieldsAtAll", "{$QuorinZOR;1;1", Cw("", 100, 0)},
        // Voice message: path ";" repeat "}"; a path that names no file aborts.
        CommandCase{"VoiceFileExists", "{$QuorinZOR;1;2;CQ.WAV;5}", Voice(2, "CQ.WAV", 5)},
        CommandCase{"VoiceWindowsPathCaseFolded", "{$QuorinZOR;1;2;msg\\cq.wav;0}", Voice(2, "msg\\cq.wav", 0)},
        CommandCase{"VoiceMissingFileAborts", "{$QuorinZOR;1;2;C:\\NONE.WAV;0}", Voice(8, "C:\\NONE.WAV", 0)},
        CommandCase{"VoiceMissingFileStillReadsRepeat", "{$QuorinZOR;1;2;NONE.WAV;4}", Voice(8, "NONE.WAV", 4)},
        CommandCase{"VoiceRepeatOutOfRange", "{$QuorinZOR;1;2;CQ.WAV;20}", Voice(2, "CQ.WAV", 0)},
        CommandCase{"VoicePathWithoutSemicolon", "{$QuorinZOR;1;2;CQ.WAV}", Voice(8, "", 0)},
        // Configuration: on ";" off ";" mode ";" address "}".
        CommandCase{"ConfigureParallel", "{$QuorinZOR;1;0;300;200;2;1}", Configure(300, 200, 2, 1, 0x378)},
        CommandCase{"ConfigureSerialCom1", "{$QuorinZOR;1;0;1;1000;1;1}", Configure(1, 1000, 1, 1, 0x3F8)},
        CommandCase{"ConfigureSerialCom4", "{$QuorinZOR;1;0;250;250;1;4}", Configure(250, 250, 1, 4, 0x2E8)},
        CommandCase{"ConfigureReadModifyWrite", "{$QuorinZOR;1;0;250;250;4;2}", Configure(250, 250, 4, 2, 0x278)},
        CommandCase{"ConfigureNoParallelPort4", "{$QuorinZOR;1;0;250;250;2;4}", Configure(250, 250, 2, 4, 0)},
        CommandCase{"ConfigureOutOfRange", "{$QuorinZOR;1;0;0;1001;5;1}", Configure(250, 250, 0, 1, 0)},
        CommandCase{"ConfigureAddress7", "{$QuorinZOR;1;0;300;200;1;7}", Configure(300, 200, 1, 0, 0)},
        // No ";" after the 300: both delays and the mode read 0, the address 300.
        CommandCase{"ConfigureShort", "{$QuorinZOR;1;0;300}", Configure(250, 250, 0, 0, 0)},
        // Speed: speed "}" 20..200 (100).
        CommandCase{"Speed", "{$QuorinZOR;1;3;150}", Speed(150)},
        CommandCase{"SpeedHex", "{$QuorinZOR;1;3;$20}", Speed(32)},
        CommandCase{"SpeedTooLow", "{$QuorinZOR;1;3;10}", Speed(100)},
        CommandCase{"SpeedWithoutBrace", "{$QuorinZOR;1;3;150", Speed(100)},
        // Commands without fields.
        CommandCase{"PttOn", "{$QuorinZOR;1;4;}", Plain(4)}, CommandCase{"Abort", "{$QuorinZOR;1;8;}", Plain(8)},
        CommandCase{"Exit", "{$QuorinZOR;1;9;}", Plain(9)},
        // Anything else is command 0 with nothing read: the settings are saved as they are.
        CommandCase{"Command5", "{$QuorinZOR;1;5;}", Plain(0)}, CommandCase{"Command6", "{$QuorinZOR;1;6;}", Plain(0)},
        CommandCase{"Command7", "{$QuorinZOR;1;7;300;200;2;1}", Plain(0)},
        CommandCase{"Letter", "{$QuorinZOR;1;A;300;200;2;1}", Plain(0)},
        CommandCase{"BelowDigits", "{$QuorinZOR;1;/;}", Plain(0)},
        CommandCase{"NothingAfterFirstField", "{$QuorinZOR;1;", Plain(0)},
        // The first field follows the number syntax too.
        CommandCase{"FirstFieldSpaceThenOne", "{$QuorinZOR; 1;4;}", Plain(4)},
        CommandCase{"FirstFieldHexOne", "{$QuorinZOR;$1;4;}", Plain(4)}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// Texts whose first field does not read 1 are not for this keyer version:
// nothing changes, not even PreviousCommand.
TEST_F(KeyerRecordsTest, RejectedCommandChangesNothing) {
    StartKeyer();
    KeyerState.Command = 1;
    KeyerState.PreviousCommand = 2;
    KeyerState.MessageText = "EARLIER";
    for (const std::string text : {"{$QuorinZOR;0;1;CQ;150;3}", "{$QuorinZOR;1", "{$QuorinZOR;2;1;CQ;150;3}",
                                   "{$QuorinZOR;;0;300;200;2;1}", "{$QuorinZOR;-1;0;300;200;2;1}",
                                   "{$QuorinZOR;x;1;CQ;150;3}", "{$QuorinZOR;"}) {
        SCOPED_TRACE(text);
        const std::size_t traced = sim.World().TraceLines().size();
        EXPECT_FALSE(ParseCommand(text));
        EXPECT_EQ(KeyerState.Command, 1);
        EXPECT_EQ(KeyerState.PreviousCommand, 2);
        EXPECT_EQ(KeyerState.MessageText, "EARLIER");
        EXPECT_EQ(KeyerState.CwSpeed, 100);
        EXPECT_EQ(KeyerState.RepeatInterval, 0);
        EXPECT_EQ(KeyerSettings.TXDelayOn, 250);
        EXPECT_EQ(KeyerSettings.InterfaceMode, 1);
        EXPECT_EQ(KeyerState.PortBase, 0x2F8u);
        EXPECT_EQ(sim.World().TraceLines().size(), traced) << "the lines were touched";
    }
}

TEST_F(KeyerRecordsTest, PreviousCommandIsTheCommandBeforeTheLastAccepted) {
    StartKeyer();
    ASSERT_EQ(KeyerState.Command, -1);
    const struct {
        const char* text;
        int32_t command, previous;
    } steps[] = {
        // Parsing alone: the speed command's 3 stays until dispatch puts one back.
        {"{$QuorinZOR;1;3;150}", 3, -1},
        {"{$QuorinZOR;1;1;CQ;100;0}", 1, 3},
        {"{$QuorinZOR;1;3;120}", 3, 1},
        {"{$QuorinZOR;0;8;}", 3, 1},               // rejected: neither moves
        {"{$QuorinZOR;1;2;C:\\NONE.WAV;0}", 8, 3},  // a voice command turned into an abort
        {"{$QuorinZOR;1;6;}", 0, 8},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        ParseCommand(step.text);
        EXPECT_EQ(KeyerState.Command, step.command);
        EXPECT_EQ(KeyerState.PreviousCommand, step.previous);
    }
}

// A voice command keeps the path as the logger sent it and remembers the
// file it was found as, which is what duration and playback then use.
TEST_F(KeyerRecordsTest, VoiceCommandFindsTheFileTheLoggerMeant) {
    StartKeyer();
    WriteBytes("Msg/Cq.Wav", "RIFF");
    ASSERT_TRUE(ParseCommand("{$QuorinZOR;1;2;MSG\\CQ.WAV;0}"));
    EXPECT_EQ(KeyerState.Command, 2);
    EXPECT_EQ(KeyerState.MessageText, "MSG\\CQ.WAV");
    EXPECT_EQ(KeyerState.VoiceFile, "Msg/Cq.Wav");
}

TEST_F(KeyerRecordsTest, VoicePathOver80IsCutBeforeTheExistenceTest) {
    StartKeyer();
    const std::string dir(75, 'd');
    WriteBytes(dir + "/A.WAV", "RIFF");  // 81 characters: only its first 80 are kept
    WriteBytes(dir + "/A.WA", "RIFF");   // the 80 that are kept
    ASSERT_TRUE(ParseCommand("{$QuorinZOR;1;2;" + dir + "/A.WAV;3}"));
    EXPECT_EQ(KeyerState.MessageText, dir + "/A.WA");
    EXPECT_EQ(KeyerState.Command, 2);
    EXPECT_EQ(KeyerState.VoiceFile, dir + "/A.WA");
    EXPECT_EQ(KeyerState.RepeatInterval, 3);
}

// A configuration command that moves the interface releases PTT on the old
// port first, so a transmitter on the port we leave is not left keyed.
TEST_F(KeyerRecordsTest, ConfigurationReleasesPttOnTheOldPort) {
    StartKeyer();
    const std::size_t before = Events().size();
    ASSERT_TRUE(ParseCommand("{$QuorinZOR;1;0;300;200;2;1}"));
    const auto events = Events();
    ASSERT_GT(events.size(), before);
    EXPECT_EQ(events[before], "ptt off");
    EXPECT_EQ(events[before + 1], "out 0x2FC 0x00");  // COM2's modem control: RTS and DTR low
}

}  // namespace
}  // namespace zor

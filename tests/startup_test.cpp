// Start-up, shut-down, abort while idle, the status display and the manual
// buttons, seen through the trace of the keyer in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "SimFixture.h"
#include "core/keyer/KeyerRecords.h"
#include "core/form/StatusDisplay.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class StartUp : public SimFixture {};

TEST_F(StartUp, FirstStartCreatesTheSettingsAndPutsTheLinesAtRest) {
    World().SetMixerVolume(0x11223344);
    RunTo(0);
    // The settings file is written before the window is sized; abort finds
    // SequenceState still 0, so PTT drops at once with no key-up and no pause.
    EXPECT_THAT(Trace(), ElementsAre("0 save", "0 window 0 477 276 91", "0 label Label_PTTOn 250 ms",
                                     "0 label Label_PTTOff 250 ms", "0 lamp 0 red", "0 sound stop", "0 ptt off",
                                     "0 out 0x2FC 0x00", "0 status 0", "0 lamp 0 white"));
    EXPECT_THAT(dir_.Read("ZOR.INI"), HasSubstr("InterfaceMode=1\r\nPTTDetect=0\r\n"));
    EXPECT_THAT(dir_.Read("ZOR.INI"), HasSubstr("X=0\r\nY=477\r\n"));
    EXPECT_EQ(KeyerState.Command, -1);
    EXPECT_EQ(KeyerState.SequenceState, -1);
    EXPECT_EQ(KeyerState.PortBase, 0x2F8u);
    EXPECT_EQ(KeyerState.SavedVolume, 0x11223344u);
    EXPECT_TRUE(Form().TimerScanFrequency.Enabled());
}

TEST_F(StartUp, SettingsFileShapesTheStart) {
    Ini("ShowDetails=1\nTXDelayOn=300\nTXDelayOff=40\nInterfaceMode=2\nInterfaceAddress=1");
    RunTo(0);
    // Existing file: no save; tall window is the design size, so no resize.
    EXPECT_THAT(Trace(), ElementsAre("0 label Label_PTTOn 300 ms", "0 label Label_PTTOff 40 ms", "0 lamp 0 red",
                                     "0 sound stop", "0 ptt off", "0 out 0x37A 0x0A", "0 status 0",
                                     "0 lamp 0 white"));
    EXPECT_EQ(Form().Height(), 223);
}

TEST_F(StartUp, TheClipboardIsFirstLookedAtFiftyMsLater) {
    Script("0 clip {$QuorinZOR;1;4;}");
    RunTo(49);
    EXPECT_THAT(Lines("clipboard|ptt on"), IsEmpty());
    RunTo(50);
    EXPECT_THAT(Lines("clipboard|ptt on"), ElementsAre("50 clipboard empty", "50 ptt on"));
}

TEST_F(StartUp, AbortWhileIdleWritesPttOffWithoutAPause) {
    Script("1000 click Abort");
    RunTo(2000);
    EXPECT_THAT(EventsAt(1000),
                ElementsAre("lamp 0 red", "sound stop", "ptt off", "out 0x2FC 0x00", "status 0", "lamp 0 white"));
    EXPECT_THAT(Lines(".*", 1001), IsEmpty());
}

// Shut-down the same way from the close box, the Exit button and command 9.
struct ShutDownCase {
    const char* name;
    const char* script;
    void (*again)(TFormMain&);
};

class ShutDown : public SimFixture, public ::testing::WithParamInterface<ShutDownCase> {};

TEST_P(ShutDown, PutsTheVolumeBackRestsTheLinesSavesAndEndsOnce) {
    const ShutDownCase& c = GetParam();
    // The keyer's own Wave setting and the user's mixer both change the
    // volume in between; exit still puts back what was found at start.
    Ini("Wave=1000");
    World().SetMixerVolume(0x12345678);
    Script(std::string("500 mixer 0x00050005\n") + c.script);
    RunTo(5000);
    EXPECT_THAT(Lines("volume|lamp 0|sound|ptt|out|status|save|exit", 1000),
                ElementsAre("1000 volume 0x12345678", "1000 lamp 0 red", "1000 sound stop", "1000 ptt off",
                            "1000 out 0x2FC 0x00", "1000 status 0", "1000 lamp 0 white", "1000 save", "1000 exit"));
    EXPECT_EQ(LineEvent(Trace().back()), "exit");
    EXPECT_TRUE(World().QuitCalled());
    EXPECT_FALSE(Form().TimerScanFrequency.Enabled());
    EXPECT_THAT(dir_.Read("ZOR.INI"), HasSubstr("Wave=1000\r\n"));

    // The loop stopped at exit; a second close or Exit does nothing.
    const auto mark = Mark();
    c.again(Form());
    EXPECT_THAT(EventsSince(mark), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, ShutDown,
    ::testing::Values(ShutDownCase{"CloseBox", "1000 close", [](TFormMain& f) { f.FormClose(); }},
                      ShutDownCase{"ExitButton", "1000 click Exit", [](TFormMain& f) { f.ButtonExitClick(); }},
                      ShutDownCase{"ExitCommand", "990 clip {$QuorinZOR;1;9;}", [](TFormMain& f) { f.FormClose(); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    int mode;
    const char* text;
    uint32_t colour;
    const char* caption;
};

class StatusDisplay : public SimFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusDisplay, LabelColourCaptionAndTitle) {
    const StatusCase& c = GetParam();
    RunTo(0);
    SetStatusDisplay(c.mode);
    EXPECT_EQ(Form().LabelStatus.Caption(), c.text);
    EXPECT_EQ(Form().LabelStatus.Color(), c.colour);
    EXPECT_EQ(Form().Caption(), c.caption);
    EXPECT_EQ(Form().ApplicationTitle(), c.caption);
}

INSTANTIATE_TEST_SUITE_P(StartUp, StatusDisplay,
                         ::testing::Values(StatusCase{0, "RX", 0x00FF00, "Quorin ZOR"},
                                           StatusCase{1, "TX", 0xFF0000, "Quorin ZOR - CW"},
                                           StatusCase{2, "TX", 0xFF0000, "Quorin ZOR - Voice"},
                                           StatusCase{3, "Loop", 0xFFFF00, "Quorin ZOR - Loop"},
                                           StatusCase{4, "TX", 0xFF0000, "Quorin ZOR - PTT"}));

TEST_F(StartUp, StatusOutOfRangeChangesNothingButStillCopiesTheTitle) {
    RunTo(0);
    SetStatusDisplay(3);
    Form().SetApplicationTitle("something else");
    for (int mode : {5, -1}) {
        const auto mark = Mark();
        SetStatusDisplay(mode);
        EXPECT_THAT(EventsSince(mark), ElementsAre("status " + std::to_string(mode), "title Quorin ZOR - Loop"));
        EXPECT_EQ(Form().LabelStatus.Caption(), "Loop");
        EXPECT_EQ(Form().LabelStatus.Color(), 0xFFFF00u);
        EXPECT_EQ(Form().Caption(), "Quorin ZOR - Loop");
        EXPECT_EQ(Form().ApplicationTitle(), "Quorin ZOR - Loop");
        Form().SetApplicationTitle("something else");
    }
}

class ManualButtons : public SimFixture {};

TEST_F(ManualButtons, DoNothingWhileDetailsAreHidden) {
    Script(R"(
100 click PTT
200 click Key
300 click Clear
)");
    RunTo(1000);
    EXPECT_THAT(Lines(".*", 1), IsEmpty());
}

TEST_F(ManualButtons, DriveTheLinesAloneWhenDetailsAreShown) {
    Ini("ShowDetails=1");
    Script(R"(
100 click PTT
200 click Key
300 click Clear
)");
    RunTo(1000);
    EXPECT_THAT(Lines("ptt|key|out|status|lamp|label LabelStatus|caption|title", 1),
                ElementsAre("100 ptt on", "100 out 0x2FC 0x02", "100 out 0x2F8 0x00", "200 key down",
                            "200 out 0x2FC 0x03", "300 ptt off", "300 out 0x2FC 0x00"));
    EXPECT_EQ(KeyerState.SequenceState, -1);
    EXPECT_EQ(Form().LabelStatus.Caption(), "RX");
}

// What the operator must know of is one line on the message line and the
// same line, after "zor: ", on standard error.
struct NoticeCase {
    const char* name;
    const char* ini;
    void (*arrange)(VirtualPlatform&);
    const char* script;
    std::string said;  // "MS text"
};

void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class OperatorNotice : public SimFixture, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(OperatorNotice, OnTheMessageLineAndStandardError) {
    const NoticeCase& c = GetParam();
    Ini(c.ini);
    if (c.arrange != nullptr) c.arrange(World());
    Script(c.script);
    testing::internal::CaptureStderr();
    RunTo(1000);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string at = c.said.substr(0, c.said.find(' '));
    const std::string text = c.said.substr(c.said.find(' ') + 1);
    EXPECT_THAT(Lines("label LabelMessage"), ElementsAre(at + " label LabelMessage " + text));
    EXPECT_EQ(err, "zor: " + text + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, OperatorNotice,
    ::testing::Values(
        NoticeCase{"PortWillNotOpen", "",
                   [](VirtualPlatform& w) { w.SetPortFailure("COM2 /dev/ttyUSB0: Permission denied"); }, "",
                   "0 COM2 /dev/ttyUSB0: Permission denied"},
        // Read as 0, a serial or parallel mode would key nothing without a word.
        NoticeCase{"AddressNotANumber", "InterfaceAddress=two", nullptr, "",
                   "0 ZOR.INI: InterfaceAddress reads as 0, no COM port: none is keyed"},
        NoticeCase{"NoSuchParallelPort", "InterfaceMode=2\nInterfaceAddress=3", nullptr, "",
                   "0 ZOR.INI: InterfaceAddress reads as 3, no LPT port: none is keyed"},
        NoticeCase{"CommandNamesNoPort", "", nullptr, "500 clip {$QuorinZOR;1;0;250;250;1;0}",
                   "500 Command: InterfaceAddress reads as 0, no COM port: none is keyed"},
        NoticeCase{"VoiceFileMissing", "", nullptr, "500 clip {$QuorinZOR;1;2;MSG\\NOFILE.WAV;0}",
                   "500 Voice file MSG\\NOFILE.WAV not found: nothing sent"},
        // The sound server's word is taken by the next scan tick.
        NoticeCase{"PlaybackFailed", "",
                   [](VirtualPlatform& w) {
                       w.At(620, [&w] { w.FailSound("CQ.WAV not played: no sound server (Connection refused)"); });
                   },
                   "", "650 CQ.WAV not played: no sound server (Connection refused)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A ZOR.INI value out of range: each key once, naming the value written and
// the one used instead, on the message line and standard error; the value
// used is the range check's default, as before.
struct RangeCase {
    const char* name;
    const char* ini;
    std::vector<std::string> told;
    const char* summary;  // TXDelayOn TXDelayOff InterfaceMode InterfaceAddress PTTDetect ShowDetails
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class OutOfRange : public SimFixture, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(OutOfRange, IsToldOnceWithTheValueUsed) {
    const RangeCase& c = GetParam();
    Ini(c.ini);
    testing::internal::CaptureStderr();
    RunTo(100);
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> labels, lines;
    std::string stderrWant;
    for (const std::string& text : c.told) {
        labels.push_back("0 label LabelMessage ZOR.INI: " + text);
        stderrWant += "zor: ZOR.INI: " + text + "\n";
    }
    EXPECT_EQ(Lines("label LabelMessage"), labels);
    EXPECT_EQ(err, stderrWant);
    EXPECT_EQ(std::to_string(KeyerSettings.TXDelayOn) + " " + std::to_string(KeyerSettings.TXDelayOff) + " " +
                  std::to_string(KeyerSettings.InterfaceMode) + " " + std::to_string(KeyerSettings.InterfaceAddress) +
                  " " + std::to_string(KeyerSettings.PTTDetect) + " " + std::to_string(KeyerSettings.ShowDetails),
              c.summary);
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, OutOfRange,
    ::testing::Values(
        RangeCase{"TXDelayOnTooLong", "TXDelayOn=5000", {"TXDelayOn=5000 is out of range 1..1000; 250 used"},
                  "250 250 1 2 0 0"},
        RangeCase{"TXDelayOffZero", "TXDelayOff=0", {"TXDelayOff=0 is out of range 1..1000; 250 used"},
                  "250 250 1 2 0 0"},
        // Without "=" the value is empty and reads as 0.
        RangeCase{"TXDelayOnWithoutValue", "TXDelayOn", {"TXDelayOn=(empty) is out of range 1..1000; 250 used"},
                  "250 250 1 2 0 0"},
        // Mode 0 is no interface: nothing else to tell.
        RangeCase{"InterfaceModeNine", "InterfaceMode=9", {"InterfaceMode=9 is out of range 0..4; 0 used"},
                  "250 250 0 2 0 0"},
        RangeCase{"PttDetectTwo", "PTTDetect=2", {"PTTDetect=2 is out of range 0..1; 0 used"}, "250 250 1 2 0 0"},
        RangeCase{"ShowDetailsNegative", "ShowDetails=-1", {"ShowDetails=-1 is out of range 0..1; 0 used"},
                  "250 250 1 2 0 0"},
        RangeCase{"WaveTooLoud", "Wave=70000", {"Wave=70000 is out of range 0..65535; 32768 used"}, "250 250 1 2 0 0"},
        RangeCase{"XLeftOfTheScreen", "X=-5", {"X=-5 is out of range 0..1920; 1 used"}, "250 250 1 2 0 0"},
        RangeCase{"YBelowTheScreen", "Y=5000", {"Y=5000 is out of range 0..1080; 1 used"}, "250 250 1 2 0 0"},
        RangeCase{"NumberPastThirtyTwoBits", "TXDelayOn=99999999999",
                  {"TXDelayOn=99999999999 is out of range 1..1000; 250 used"}, "250 250 1 2 0 0"},
        RangeCase{"LongValueIsCut", "TXDelayOn=1234567890123456789012345678901234567890",
                  {"TXDelayOn=123456789012345678901234... is out of range 1..1000; 250 used"}, "250 250 1 2 0 0"},
        // The network's lead: 0 keys without PTT, so an empty value is no value
        // (the built-in 50) and says nothing.
        RangeCase{"UdpLeadTooLong", "UdpLead=2000", {"UdpLead=2000 is out of range 0..1000; 50 used"},
                  "250 250 1 2 0 0"},
        RangeCase{"UdpLeadEmpty", "UdpLead=", {}, "250 250 1 2 0 0"},
        // A key given twice takes the later value: it alone is judged.
        RangeCase{"LaterValueInRange", "TXDelayOn=5000\nTXDelayOn=300", {}, "300 250 1 2 0 0"},
        RangeCase{"LaterValueOutOfRange", "TXDelayOn=300\nTXDelayOn=6000",
                  {"TXDelayOn=6000 is out of range 1..1000; 250 used"}, "250 250 1 2 0 0"},
        RangeCase{"TwiceOutOfRangeIsToldOnce", "TXDelayOn=5000\ntxdelayon = 7000",
                  {"TXDelayOn=7000 is out of range 1..1000; 250 used"}, "250 250 1 2 0 0"},
        RangeCase{"SeveralKeysInTheFilesOrder", "TXDelayOff=2000\nPTTDetect=5\nTXDelayOn=0",
                  {"TXDelayOff=2000 is out of range 1..1000; 250 used", "PTTDetect=5 is out of range 0..1; 0 used",
                   "TXDelayOn=0 is out of range 1..1000; 250 used"},
                  "250 250 1 2 0 0"},
        // In range, a comment, a key the keyer does not know: nothing.
        RangeCase{"InRangeSaysNothing", "TXDelayOn=1000\nWave\n!TXDelayOn=5000\nVolume=99999\nX=1920", {},
                  "1000 250 1 2 0 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// Modes 0 and 3 mean no port at all: nothing to tell.
TEST_F(StartUp, NoPortModeSaysNothing) {
    Ini("InterfaceMode=0\nInterfaceAddress=0");
    RunTo(1000);
    EXPECT_THAT(Lines("label LabelMessage"), IsEmpty());
}

TEST_F(StartUp, SoundDeviceFromTheSettingsGoesToTheSoundAndIsSavedBack) {
    Ini("SoundDevice = alsa_output.usb-Burr-Brown_USB_Audio-00.analog-stereo ");
    Script("500 clip {$QuorinZOR;1;9;}");
    RunTo(1000);
    EXPECT_EQ(World().SoundDevice(), "alsa_output.usb-Burr-Brown_USB_Audio-00.analog-stereo");
    EXPECT_THAT(dir_.Read("ZOR.INI"), HasSubstr("\r\nSoundDevice=alsa_output.usb-Burr-Brown_USB_Audio-00.analog-stereo\r\n"));
}

}  // namespace
}  // namespace zor::test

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

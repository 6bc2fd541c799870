// ZOR.INI: how hand-edited lines are read, what the keyer writes back, and
// that a failed save never costs the operator the settings already on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "RecordsFixture.h"
#include "core/keyer/KeyerRecords.h"
#include "core/keyer/Lifecycle.h"
#include "core/settings/SettingsFile.h"
#include "core/form/Main.h"

namespace zor {
namespace {

namespace fs = std::filesystem;
using records_test::KeyerRecordsTest;
using records_test::ReadBytes;
using records_test::WriteBytes;

// What a first start writes: the built-in values and the design position.
const std::string kBuiltInFile =
    "[Initialize]\r\nInterfaceAddress=2\r\nInterfaceMode=1\r\nPTTDetect=0\r\nShowDetails=0\r\n"
    "TXDelayOn=250\r\nTXDelayOff=250\r\nWave=32768\r\nX=0\r\nY=477\r\nSoundDevice=\r\n"
    "UdpPort=6789\r\nUdpAddress=127.0.0.1\r\nUdpAllow=127.0.0.0/8\r\nUdpLead=50\r\nWinKeyer=on\r\n";

struct SplitCase {
    std::string line, key, value;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class SplitSettingsLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSettingsLineTest, KeyAndValue) {
    const SplitCase& c = GetParam();
    const auto [key, value] = SplitSettingsLine(c.line);
    EXPECT_EQ(key, c.key) << "line \"" << c.line << '"';
    EXPECT_EQ(value, c.value) << "line \"" << c.line << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitSettingsLineTest,
    ::testing::Values(SplitCase{"", "", ""}, SplitCase{"TXDelayOn=300", "TXDELAYON", "300"},
                      SplitCase{"txdelayon = 400 ! slower rig", "TXDELAYON", "400"},
                      SplitCase{"Inter face Mode=2", "INTERFACEMODE", "2"},
                      SplitCase{"!InterfaceMode=2", "", ""}, SplitCase{"! comment", "", ""},
                      SplitCase{" !InterfaceMode=2", "", ""},  // "!" later in the line: all of it dropped
                      SplitCase{"Wave", "WAVE", ""}, SplitCase{"[Initialize]", "[INITIALIZE]", ""},
                      SplitCase{"a=b=c", "A", "b=c"}, SplitCase{"=5", "", "5"},
                      SplitCase{"  X  =  -5  ", "X", "-5"},
                      SplitCase{"Note=  Mixed Case kept  ", "NOTE", "Mixed Case kept"},
                      SplitCase{"TXDelayOn=4!00", "TXDELAYON", "4"},
                      SplitCase{"TXDelayOn=\t300", "TXDELAYON", "\t300"},  // only spaces are trimmed
                      SplitCase{"K\xE9y=1", "K\xE9Y", "1"}));               // only ASCII letters fold

// One line applied after the built-in values: the field it names changes,
// nothing else does.
struct ApplyCase {
    const char* line;
    int32_t TKeyerSettings::*field;  // nullptr: no field changes
    int32_t expected;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ApplySettingsLineTest : public KeyerRecordsTest, public ::testing::WithParamInterface<ApplyCase> {};

TEST_P(ApplySettingsLineTest, SetsOnlyItsField) {
    StartKeyer();
    const ApplyCase& c = GetParam();
    TKeyerSettings expected = KeyerSettings;
    if (c.field != nullptr) expected.*c.field = c.expected;
    const int left = FormMain->Left(), top = FormMain->Top();
    const std::size_t traced = Events().size();
    ApplySettingsLine(c.line);
    EXPECT_EQ(KeyerSettings.TXDelayOn, expected.TXDelayOn);
    EXPECT_EQ(KeyerSettings.TXDelayOff, expected.TXDelayOff);
    EXPECT_EQ(KeyerSettings.InterfaceMode, expected.InterfaceMode);
    EXPECT_EQ(KeyerSettings.InterfaceAddress, expected.InterfaceAddress);
    EXPECT_EQ(KeyerSettings.PTTDetect, expected.PTTDetect);
    EXPECT_EQ(KeyerSettings.ShowDetails, expected.ShowDetails);
    EXPECT_EQ(KeyerSettings.WaveVolume, 32768u);
    EXPECT_EQ(FormMain->Left(), left);
    EXPECT_EQ(FormMain->Top(), top);
    EXPECT_EQ(Events().size(), traced) << "a line of these keys touches nothing outside the records";
}

using S = TKeyerSettings;
INSTANTIATE_TEST_SUITE_P(
    Keys, ApplySettingsLineTest,
    ::testing::Values(
        ApplyCase{"txdelayon = 400 ! slower rig", &S::TXDelayOn, 400}, ApplyCase{"TXDelayOn=1000", &S::TXDelayOn, 1000},
        ApplyCase{"TXDelayOn=0", &S::TXDelayOn, 250}, ApplyCase{"TXDelayOn=1001", &S::TXDelayOn, 250},
        ApplyCase{"TXDelayOn", &S::TXDelayOn, 250}, ApplyCase{"TXDELAYON=$3E8", &S::TXDelayOn, 1000},
        ApplyCase{"TXDelayOff=1", &S::TXDelayOff, 1}, ApplyCase{"TX Delay Off = 20 ms", &S::TXDelayOff, 20},
        ApplyCase{"Inter face Mode=2", &S::InterfaceMode, 2}, ApplyCase{"InterfaceMode=9", &S::InterfaceMode, 0},
        ApplyCase{"InterfaceMode=", &S::InterfaceMode, 0}, ApplyCase{"interfacemode=4", &S::InterfaceMode, 4},
        ApplyCase{"InterfaceAddress=4", &S::InterfaceAddress, 4},
        ApplyCase{"InterfaceAddress=5", &S::InterfaceAddress, 0},
        ApplyCase{"PTTDetect=1", &S::PTTDetect, 1}, ApplyCase{"PTTDetect=2", &S::PTTDetect, 0},
        ApplyCase{"ShowDetails=1", &S::ShowDetails, 1}, ApplyCase{"ShowDetails=-1", &S::ShowDetails, 0},
        ApplyCase{"!InterfaceMode=2", nullptr, 0}, ApplyCase{"Volume=5", nullptr, 0},
        ApplyCase{"[Initialize]", nullptr, 0}, ApplyCase{"InterfaceModes=2", nullptr, 0},
        ApplyCase{"", nullptr, 0}));

struct WaveCase {
    const char* line;
    uint32_t volume;
};

void PrintTo(const WaveCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class WaveLineTest : public KeyerRecordsTest, public ::testing::WithParamInterface<WaveCase> {};

// Wave sets both channels, and the device once the file is read.
TEST_P(WaveLineTest, SetsBothChannelsAndTheDevice) {
    sim.World().SetMixerVolume(0x12345678);
    WriteBytes("ZOR.INI", std::string(GetParam().line) + "\r\n");
    StartKeyer();
    EXPECT_EQ(KeyerSettings.WaveVolume, GetParam().volume);
    EXPECT_EQ(sim.World().DeviceVolume(), GetParam().volume);
    char expected[32];
    std::snprintf(expected, sizeof expected, "volume 0x%08X", GetParam().volume);
    EXPECT_EQ(EventsStarting("volume"), std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(Values, WaveLineTest,
                         ::testing::Values(WaveCase{"Wave=65535", 0xFFFFFFFF}, WaveCase{"Wave=1", 0x00010001},
                                           WaveCase{"wave = 32768", 0x80008000}, WaveCase{"Wave", 0},
                                           WaveCase{"Wave=", 0}, WaveCase{"Wave=65536", 0x80008000},
                                           WaveCase{"Wave=-1", 0x80008000}));

// X and Y move the window at once, within the primary screen.
TEST_F(KeyerRecordsTest, WindowPositionIsCheckedAgainstTheScreen) {
    sim.World().SetScreen({800, 600});
    StartKeyer();
    const struct {
        const char* line;
        int left, top;
    } steps[] = {
        {"X=800", 800, 477}, {"Y=600", 800, 600}, {"X=801", 1, 600}, {"Y=601", 1, 1},  {"X=0", 0, 1},
        {"Y=0", 0, 0},       {"X=-5", 1, 0},      {"Y", 1, 0},       {"X=12abc", 12, 0}, {"y = 300", 12, 300},
    };
    for (const auto& step : steps) {
        ApplySettingsLine(step.line);
        EXPECT_EQ(FormMain->Left(), step.left) << step.line;
        EXPECT_EQ(FormMain->Top(), step.top) << step.line;
    }
    EXPECT_TRUE(Traced("window 12 300 276 91"));
}

// Whole files read at start-up. Each case gives the file and the settings
// it leaves, written as "on off mode address detect details".
struct FileCase {
    const char* name;
    std::string content;
    std::string settings;
    uint32_t wave = 32768;  // WaveVolume; any other value is also set on the device
};

class LoadSettingsTest : public KeyerRecordsTest, public ::testing::WithParamInterface<FileCase> {};

std::string Summary() {
    return std::to_string(KeyerSettings.TXDelayOn) + " " + std::to_string(KeyerSettings.TXDelayOff) + " " +
           std::to_string(KeyerSettings.InterfaceMode) + " " + std::to_string(KeyerSettings.InterfaceAddress) + " " +
           std::to_string(KeyerSettings.PTTDetect) + " " + std::to_string(KeyerSettings.ShowDetails);
}

TEST_P(LoadSettingsTest, ReadsTheFile) {
    WriteBytes("ZOR.INI", GetParam().content);
    StartKeyer();
    EXPECT_EQ(Summary(), GetParam().settings);
    EXPECT_EQ(KeyerSettings.WaveVolume, GetParam().wave);
    EXPECT_EQ(EventsStarting("volume").size(), GetParam().wave == 32768 ? 0u : 1u);
    EXPECT_TRUE(EventsStarting("message").empty());
    // Reading does not rewrite the file.
    EXPECT_EQ(ReadBytes("ZOR.INI"), GetParam().content);
}

const std::string kLongLine = "TXDelayOn=" + std::string(242, ' ') + "400" + std::string(45, '7');  // 300 bytes

INSTANTIATE_TEST_SUITE_P(
    Files, LoadSettingsTest,
    ::testing::Values(
        FileCase{"OnlyOneLine", "txdelayon = 400 ! slower rig", "400 250 1 2 0 0"},
        FileCase{"WrittenByTheKeyer",
                 "[Initialize]\r\nInterfaceAddress=1\r\nInterfaceMode=2\r\nPTTDetect=1\r\nShowDetails=0\r\n"
                 "TXDelayOn=300\r\nTXDelayOff=200\r\nWave=32768\r\nX=0\r\nY=477\r\n",
                 "300 200 2 1 1 0", 0x80008000},
        FileCase{"AnyOrderAndCase", "interfacemode=0\r\nTXDELAYOFF=100\r\n", "250 100 0 2 0 0"},
        FileCase{"KeyGivenTwice", "TXDelayOn=300\r\nTXDelayOn=400\r\n", "400 250 1 2 0 0"},
        FileCase{"OutOfRangeIsNotTheBuiltIn", "InterfaceMode=9\r\nTXDelayOn=0\r\n", "250 250 0 2 0 0"},
        FileCase{"CommentLine", "!InterfaceMode=2\r\n", "250 250 1 2 0 0"},
        FileCase{"VolumeIgnored", "Volume=5\r\n", "250 250 1 2 0 0"},
        FileCase{"CtrlZEndsTheFile", "TXDelayOn=300\r\n\x1AInterfaceMode=2\r\n", "300 250 1 2 0 0"},
        FileCase{"CtrlZInsideALine", "TXDelayOn=3\x1A" "00\r\nInterfaceMode=2\r\n", "3 250 1 2 0 0"},
        FileCase{"CrEndings", "TXDelayOn=300\rTXDelayOff=200\rInterfaceMode=2\r", "300 200 2 2 0 0"},
        FileCase{"LfEndings", "TXDelayOn=300\nTXDelayOff=200\nInterfaceMode=2\n", "300 200 2 2 0 0"},
        FileCase{"MixedEndings", "TXDelayOn=300\r\n\nTXDelayOff=200\n\rInterfaceMode=2", "300 200 2 2 0 0"},
        FileCase{"OneLfAfterCrSkipped", "TXDelayOn=300\r\n\r\n\r\nPTTDetect=1\r\n", "300 250 1 2 1 0"},
        // Cut at 255 bytes the value is 400; read whole it would overflow to 250.
        FileCase{"LongLineCut", kLongLine + "\r\nTXDelayOff=300\r\n", "400 300 1 2 0 0"},
        FileCase{"Empty", "", "250 250 1 2 0 0"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(KeyerRecordsTest, WaveLineSetsTheVolumeAtStartUpAndIsSavedBack) {
    sim.World().SetMixerVolume(0x12341234);
    WriteBytes("ZOR.INI", "Wave=65535\r\n");
    StartKeyer();
    EXPECT_EQ(KeyerState.SavedVolume, 0x12341234u);
    EXPECT_EQ(KeyerSettings.WaveVolume, 0xFFFFFFFFu);
    EXPECT_EQ(sim.World().DeviceVolume(), 0xFFFFFFFFu);
    EXPECT_EQ(EventsStarting("volume"), std::vector<std::string>{"volume 0xFFFFFFFF"});
    ASSERT_TRUE(SaveSettings());
    EXPECT_NE(ReadBytes("ZOR.INI").find("\r\nWave=65535\r\n"), std::string::npos);
}

// A file of nothing but Wave lines (a megabyte of them) does not send the
// sound server one request a line: the last value goes once, after reading.
TEST_F(KeyerRecordsTest, ManyWaveLinesSetTheDeviceOnceWithTheLast) {
    std::string content;
    while (content.size() + 24 < kSettingsFileMax) content += "Wave=1\r\nWave=65535\r\n";
    content += "Wave=2\r\n";
    WriteBytes("ZOR.INI", content);
    StartKeyer();
    EXPECT_EQ(KeyerSettings.WaveVolume, 0x00020002u);
    EXPECT_EQ(EventsStarting("volume"), std::vector<std::string>{"volume 0x00020002"});
}

TEST_F(KeyerRecordsTest, WaveWithoutValueSilencesBothChannels) {
    WriteBytes("ZOR.INI", "Wave\r\nTXDelayOn\r\n");
    StartKeyer();
    EXPECT_EQ(KeyerSettings.WaveVolume, 0u);
    EXPECT_EQ(KeyerSettings.TXDelayOn, 250);
    EXPECT_EQ(EventsStarting("volume"), std::vector<std::string>{"volume 0x00000000"});
}

TEST_F(KeyerRecordsTest, FirstStartCreatesTheFileFromTheBuiltInValues) {
    ASSERT_FALSE(fs::exists("ZOR.INI"));
    StartKeyer();
    EXPECT_EQ(ReadBytes("ZOR.INI"), kBuiltInFile);
    EXPECT_EQ(EventsStarting("save").size(), 1u);
    EXPECT_FALSE(fs::exists("ZOR.INI.new"));
}

TEST_F(KeyerRecordsTest, SaveWritesEveryKeyInCrLfLines) {
    StartKeyer();
    KeyerSettings.InterfaceAddress = 3;
    KeyerSettings.InterfaceMode = 4;
    KeyerSettings.PTTDetect = 1;
    KeyerSettings.ShowDetails = 1;
    KeyerSettings.TXDelayOn = 1000;
    KeyerSettings.TXDelayOff = 1;
    KeyerSettings.WaveVolume = 0x1234ABCD;  // the left channel, the low word, is what is kept
    sim.Form().FormMoved(-20, 5);            // dragged partly off the screen
    KeyerSettings.SoundDevice = "alsa_output.usb-Burr-Brown_USB_Audio-00.analog-stereo";
    KeyerSettings.UdpPort = 7000;
    KeyerSettings.UdpAddress = "0.0.0.0";
    KeyerSettings.UdpAllow = "127.0.0.1, 192.168.1.0/24";
    KeyerSettings.UdpLead = 0;
    KeyerSettings.WinKeyer = "/dev/ttyUSB1";
    const std::string expected =
        "[Initialize]\r\nInterfaceAddress=3\r\nInterfaceMode=4\r\nPTTDetect=1\r\nShowDetails=1\r\n"
        "TXDelayOn=1000\r\nTXDelayOff=1\r\nWave=43981\r\nX=-20\r\nY=5\r\n"
        "SoundDevice=alsa_output.usb-Burr-Brown_USB_Audio-00.analog-stereo\r\n"
        "UdpPort=7000\r\nUdpAddress=0.0.0.0\r\nUdpAllow=127.0.0.1, 192.168.1.0/24\r\nUdpLead=0\r\n"
        "WinKeyer=/dev/ttyUSB1\r\n";
    EXPECT_EQ(SettingsFileContent(), expected);
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadBytes("ZOR.INI"), expected);
    EXPECT_EQ(EventsStarting("save").size(), 2u);  // the first start's, and this one
    // Nothing is left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(".")) ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(KeyerRecordsTest, LowerCaseFileIsReadAndRewritten) {
    WriteBytes("zor.ini", "TXDelayOn=400\r\n");
    StartKeyer();
    EXPECT_EQ(KeyerSettings.TXDelayOn, 400);
    EXPECT_FALSE(fs::exists("ZOR.INI")) << "start-up must not create a second file";
    KeyerSettings.TXDelayOff = 100;
    ASSERT_TRUE(SaveSettings());
    EXPECT_FALSE(fs::exists("ZOR.INI"));
    const std::string saved = ReadBytes("zor.ini");
    EXPECT_NE(saved.find("\r\nTXDelayOn=400\r\nTXDelayOff=100\r\n"), std::string::npos) << saved;
}

// We run as root in CI, where permissions stop nothing: the failures are made
// real by what stands in the way instead.
class SaveFailureTest : public KeyerRecordsTest {
protected:
    void SetUp() override {
        WriteBytes("ZOR.INI", "TXDelayOn=300\r\n");
        StartKeyer();
        KeyerSettings.TXDelayOn = 900;
    }
    void ExpectOldFileAndMessage(int error) {
        EXPECT_EQ(ReadBytes("ZOR.INI"), "TXDelayOn=300\r\n") << "the old file must survive a failed save";
        const auto messages = EventsStarting("message ");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("ZOR.INI"), std::string::npos) << messages[0];
        EXPECT_NE(messages[0].find(std::strerror(error)), std::string::npos) << messages[0];
        EXPECT_TRUE(EventsStarting("save").empty());
        EXPECT_EQ(KeyerSettings.TXDelayOn, 900) << "the keyer goes on with the new settings";
    }
};

TEST_F(SaveFailureTest, FileCannotBeCreated) {
    fs::create_directory("ZOR.INI.new");
    EXPECT_FALSE(SaveSettings());
    ExpectOldFileAndMessage(EISDIR);
}

// The operator made it read-only to keep it; renaming over it would work
// (and always does for root), but it is a failure like any other.
TEST_F(SaveFailureTest, ReadOnlyFile) {
    fs::permissions("ZOR.INI", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(SaveSettings());
    ExpectOldFileAndMessage(EACCES);
    EXPECT_EQ(fs::status("ZOR.INI").permissions() & fs::perms::owner_write, fs::perms::none);
}

// A link planted where the new file is made would have the save write
// through it into whatever it names.
TEST_F(KeyerRecordsTest, SaveNeverWritesThroughALinkPlantedBesideTheFile) {
    WriteBytes("ZOR.INI", "TXDelayOn=300\r\n");
    WriteBytes("victim", "precious");
    fs::create_symlink("victim", "ZOR.INI.new");
    StartKeyer();
    KeyerSettings.TXDelayOn = 900;
    ASSERT_TRUE(SaveSettings());
    EXPECT_EQ(ReadBytes("victim"), "precious");
    EXPECT_NE(ReadBytes("ZOR.INI").find("\r\nTXDelayOn=900\r\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::symlink_status("ZOR.INI.new"))) << "the planted link is gone, the new file renamed";
    EXPECT_FALSE(fs::is_symlink("ZOR.INI"));
}

// A ZOR.INI that links to the operator's own copy elsewhere stays a link: the
// copy is updated, the new file made and renamed beside it.
TEST_F(KeyerRecordsTest, SaveUpdatesALinkedFileAtItsTarget) {
    WriteBytes("keep/zor.ini", "TXDelayOn=300\r\n");
    fs::create_symlink("keep/zor.ini", "ZOR.INI");
    StartKeyer();
    EXPECT_EQ(KeyerSettings.TXDelayOn, 300);
    KeyerSettings.TXDelayOn = 900;
    ASSERT_TRUE(SaveSettings());
    ASSERT_TRUE(fs::is_symlink("ZOR.INI"));
    EXPECT_EQ(fs::read_symlink("ZOR.INI"), "keep/zor.ini");
    EXPECT_NE(ReadBytes("keep/zor.ini").find("\r\nTXDelayOn=900\r\n"), std::string::npos);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::recursive_directory_iterator(".")) ++files;
    EXPECT_EQ(files, 3u) << "ZOR.INI, keep and keep/zor.ini, nothing left beside them";
}

TEST_F(KeyerRecordsTest, StartUpGoesOnWhenTheFileCannotBeCreated) {
    fs::create_directory("ZOR.INI.new");
    StartKeyer();
    EXPECT_FALSE(fs::exists("ZOR.INI"));
    EXPECT_EQ(EventsStarting("message ").size(), 1u);
    EXPECT_TRUE(Traced("status 0"));
    EXPECT_TRUE(FormMain->TimerScanFrequency.Enabled());
    EXPECT_EQ(KeyerState.SequenceState, -1);
}

// Only a regular file of at most 1 MiB is a settings file. Anything else in
// its place (a FIFO would hang start-up in its open, a link to /dev/zero
// would fill the memory) is named on the message line, start-up goes on with
// the built-in values, and it is left as it is, also at exit.
struct NotAFileCase {
    const char* name;
    void (*make)();
    const char* message;  // the message line after start-up; "" when the file is read
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.name; }

constexpr uintmax_t kMiB = 1 << 20;

void Sized(uintmax_t size) {
    WriteBytes("ZOR.INI", "TXDelayOn=400\r\n");
    fs::resize_file("ZOR.INI", size);  // sparse: takes no room on the disk
}

class NotASettingsFile : public KeyerRecordsTest, public ::testing::WithParamInterface<NotAFileCase> {
protected:
    // What the test can see of the node: its kind, link, size and content.
    static std::string Node() {
        const auto link = fs::symlink_status("ZOR.INI");
        std::string node = std::to_string(static_cast<int>(link.type()));
        if (fs::is_symlink(link)) node += " -> " + fs::read_symlink("ZOR.INI").string();
        const auto target = fs::status("ZOR.INI");
        node += " " + std::to_string(static_cast<int>(target.type()));
        if (fs::is_regular_file(target)) {
            node += " " + std::to_string(fs::file_size("ZOR.INI"));
            if (fs::file_size("ZOR.INI") <= kMiB) node += " " + ReadBytes("ZOR.INI");
        }
        return node;
    }
};

TEST_P(NotASettingsFile, IsNamedAndLeftAlone) {
    GetParam().make();
    const std::string before = Node();
    alarm(20);  // start-up blocked in an open ends the test run instead of hanging it
    testing::internal::CaptureStderr();
    StartKeyer();
    const std::string said = testing::internal::GetCapturedStderr();
    const bool read = *GetParam().message == '\0';
    const std::string message = std::string(GetParam().message) + "; built-in settings used";
    EXPECT_EQ(FormMain->LabelMessage.Caption(), read ? AboutLine() : message);
    EXPECT_EQ(said, read ? "" : "zor: " + message + "\n");
    EXPECT_EQ(Summary(), read ? "400 250 1 2 0 0" : "250 250 1 2 0 0");
    EXPECT_TRUE(EventsStarting("message").empty()) << "no message box";
    EXPECT_TRUE(FormMain->TimerScanFrequency.Enabled());
    KeyerSettings.TXDelayOff = 100;  // a configuration command's save, then the exit's
    EXPECT_EQ(SaveSettings(), read);
    ExitKeyer();
    alarm(0);
    if (!read) {
        EXPECT_EQ(Node(), before);
        EXPECT_TRUE(EventsStarting("save").empty());
        EXPECT_FALSE(fs::exists(fs::symlink_status("ZOR.INI.new")));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotASettingsFile,
    ::testing::Values(
        NotAFileCase{"Fifo", [] { ASSERT_EQ(mkfifo("ZOR.INI", 0600), 0) << "mkfifo"; },
                     "ZOR.INI: a FIFO, not a regular file"},
        NotAFileCase{"LinkToDevZero", [] { fs::create_symlink("/dev/zero", "ZOR.INI"); },
                     "ZOR.INI: a device, not a regular file"},
        NotAFileCase{"LinkToDevNull", [] { fs::create_symlink("/dev/null", "ZOR.INI"); },
                     "ZOR.INI: a device, not a regular file"},
        NotAFileCase{"Directory", [] { fs::create_directory("ZOR.INI"); },
                     "ZOR.INI: a directory, not a regular file"},
        NotAFileCase{"ThreeGigabytes", [] { Sized(3 * 1024 * kMiB); }, "ZOR.INI: larger than 1048576 bytes"},
        NotAFileCase{"OneByteTooMany", [] { Sized(kMiB + 1); }, "ZOR.INI: larger than 1048576 bytes"},
        // What counts: a regular file of 1 MiB (zeros after the line) read
        // whole, and a link to a regular file read through it.
        NotAFileCase{"OneMebibyte", [] { Sized(kMiB); }, ""},
        NotAFileCase{"LinkToAFile",
                     [] {
                         WriteBytes("elsewhere.ini", "TXDelayOn=400\r\n");
                         fs::create_symlink("elsewhere.ini", "ZOR.INI");
                     },
                     ""}),
    [](const ::testing::TestParamInfo<NotAFileCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor

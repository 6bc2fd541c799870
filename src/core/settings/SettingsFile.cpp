#include "core/settings/SettingsFile.h"

#include <vector>

#include "core/keyer/KeyerRecords.h"
#include "core/keyer/OperatorNotice.h"
#include "core/command/Numbers.h"
#include "platform/Platform.h"
#include "core/form/Main.h"
#include "core/network/PeerAllow.h"
#include "core/text/Text.h"
#include "platform/shared/CaseMatch.h"

namespace zor {

namespace {

constexpr char kCtrlZ = 26;

std::string UpperAscii(std::string text) {
    UpperCaseAscii(text);
    return text;
}

// Set when start-up found something other than a settings file under its
// name: it is neither read nor written for the rest of the run.
bool g_leftAlone = false;
// Whether a Wave line was read: the volume goes to the sound server once,
// after the whole file, however many lines name it.
bool g_waveRead = false;
// The name start-up found the file under. Saving uses it again: finding
// another letter case reads the whole directory, which has no place on the
// keyer thread once it runs at real-time priority (a station directory may
// hold a contest's worth of recordings).
std::string g_path;

void ShowFailure(const std::string& what, const std::string& path, const std::string& reason) {
    Os().messageBox->Show(what + " " + path + ": " + reason);
}

// The keys whose value, as the file leaves it, is out of range: key as
// written in the file the keyer saves, what is told. A later line of the
// same key in range takes it off.
std::vector<std::pair<std::string, std::string>> g_outOfRange;

// A value shown in a notice: as written, cut where it would not fit a line.
std::string Shown(const std::string& value) {
    constexpr std::size_t kShownMax = 24;
    if (value.empty()) return "(empty)";
    return value.size() <= kShownMax ? value : value.substr(0, kShownMax) + "...";
}

// ReadNumber, keeping note of a value out of range for LoadSettings to tell.
int32_t ReadSetting(const char* name, const std::string& value, int32_t min, int32_t max, int32_t def) {
    std::erase_if(g_outOfRange, [name](const auto& noted) { return noted.first == name; });
    if (!NumberInRange(value, min, max))
        g_outOfRange.emplace_back(name, std::string(name) + "=" + Shown(value) + " is out of range " +
                                            std::to_string(min) + ".." + std::to_string(max) + "; " +
                                            std::to_string(def) + " used");
    return ReadNumber(value, min, max, def);
}

// WinKeyer: on (also for no value), off, or a serial device's path.
std::string WinKeyerSetting(const std::string& value) {
    std::erase_if(g_outOfRange, [](const auto& noted) { return noted.first == "WinKeyer"; });
    const std::string upper = UpperAscii(value);
    if (value.empty() || upper == "ON") return "on";
    if (upper == "OFF") return "off";
    if (value[0] == '/') return value;
    g_outOfRange.emplace_back("WinKeyer", "WinKeyer=" + Shown(value) + " is not on, off or a device path; on used");
    return "on";
}

}  // namespace

std::string SettingsFilePath() {
    const std::string found = FindIgnoringCase(*Os().files, "", kSettingsFileName);
    return found.empty() ? kSettingsFileName : found;
}

std::pair<std::string, std::string> SplitSettingsLine(const std::string& line) {
    if (line.empty() || line[0] == '!') return {};
    std::string text = line.substr(0, line.find('!'));
    const auto eq = text.find('=');
    std::string rawKey = eq == std::string::npos ? text : text.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    std::string key;
    for (char c : rawKey)
        if (c != ' ') key += c;
    const auto first = value.find_first_not_of(' ');
    value = first == std::string::npos ? std::string() : value.substr(first, value.find_last_not_of(' ') - first + 1);
    return {UpperAscii(key), value};
}

void ApplySettingsLine(const std::string& line) {
    const auto [key, value] = SplitSettingsLine(line);
    if (key == "INTERFACEADDRESS") {
        KeyerSettings.InterfaceAddress = ReadSetting("InterfaceAddress", value, 0, 4, 0);
    } else if (key == "INTERFACEMODE") {
        KeyerSettings.InterfaceMode = ReadSetting("InterfaceMode", value, 0, 4, 0);
    } else if (key == "PTTDETECT") {
        KeyerSettings.PTTDetect = ReadSetting("PTTDetect", value, 0, 1, 0);
    } else if (key == "SHOWDETAILS") {
        KeyerSettings.ShowDetails = ReadSetting("ShowDetails", value, 0, 1, 0);
    } else if (key == "TXDELAYON") {
        KeyerSettings.TXDelayOn = ReadSetting("TXDelayOn", value, 1, 1000, 250);
    } else if (key == "TXDELAYOFF") {
        KeyerSettings.TXDelayOff = ReadSetting("TXDelayOff", value, 1, 1000, 250);
    } else if (key == "WAVE") {
        const auto v = static_cast<uint32_t>(ReadSetting("Wave", value, 0, 65535, 32768));
        KeyerSettings.WaveVolume = v + v * 65536;
        g_waveRead = true;
    } else if (key == "X") {
        const int x = ReadSetting("X", value, 0, Os().screen->PrimarySize().width, 1);
        FormMain->SetBounds(x, FormMain->Top(), FormMain->Width(), FormMain->Height());
    } else if (key == "Y") {
        const int y = ReadSetting("Y", value, 0, Os().screen->PrimarySize().height, 1);
        FormMain->SetBounds(FormMain->Left(), y, FormMain->Width(), FormMain->Height());
    } else if (key == "SOUNDDEVICE") {
        KeyerSettings.SoundDevice = value;
    } else if (key == "UDPPORT") {
        KeyerSettings.UdpPort = ReadSetting("UdpPort", value, 0, 65535, 6789);
    } else if (key == "UDPADDRESS") {
        KeyerSettings.UdpAddress = value.empty() ? "127.0.0.1" : value;
    } else if (key == "UDPALLOW") {
        KeyerSettings.UdpAllow = value.empty() ? kLoopbackOnly : value;
    } else if (key == "WINKEYER") {
        KeyerSettings.WinKeyer = WinKeyerSetting(value);
    } else if (key == "UDPLEAD") {
        // Empty is no value: 0 would key without PTT.
        KeyerSettings.UdpLead = value.empty() ? 50 : ReadSetting("UdpLead", value, 0, 1000, 50);
    }
    // VOLUME is accepted and ignored, like every key not named here.
}

void LoadSettings() {
    g_leftAlone = false;
    g_waveRead = false;
    g_outOfRange.clear();
    g_path = SettingsFilePath();
    const std::string& path = g_path;
    const FileRead file = Os().files->Read(path, kSettingsFileMax, kSettingsFileMax);
    switch (file.result) {
        case FileRead::Result::kMissing:
            SaveSettings();
            return;
        case FileRead::Result::kRefused:
            // A FIFO would hang start-up, a link to /dev/zero fill the memory:
            // the built-in values stand, and the file is not touched again.
            g_leftAlone = true;
            TellOperator(path + ": " + file.reason + "; built-in settings used");
            return;
        case FileRead::Result::kFailed:
            ShowFailure("Cannot read", path, file.reason);
            return;
        case FileRead::Result::kRead:
            break;
    }
    const std::string& content = file.head;
    // Lines end at CR (one LF after it skipped) or at a lone LF, which is what
    // Linux editors write; Ctrl-Z ends the file. Past 255 bytes a line is cut.
    std::string line;
    bool cr = false;
    std::size_t i = 0;
    for (; i < content.size() && content[i] != kCtrlZ; ++i) {
        const char c = content[i];
        if (c == '\n' && cr) {
            cr = false;
            continue;
        }
        cr = c == '\r';
        if (c == '\r' || c == '\n') {
            ApplySettingsLine(line);
            line.clear();
        } else if (line.size() < kSettingsLineMax) {
            line += c;
        }
    }
    if (!line.empty()) ApplySettingsLine(line);
    if (g_waveRead) Os().volume->Set(KeyerSettings.WaveVolume);
    // Each key once, with the value the keyer uses instead.
    for (const auto& [name, text] : g_outOfRange) TellOperator(path + ": " + text);
    g_outOfRange.clear();
}

std::string SettingsFileContent() {
    const auto entry = [](const char* key, long long value) { return std::string(key) + std::to_string(value) + "\r\n"; };
    std::string out = "[Initialize]\r\n";
    out += entry("InterfaceAddress=", KeyerSettings.InterfaceAddress);
    out += entry("InterfaceMode=", KeyerSettings.InterfaceMode);
    out += entry("PTTDetect=", KeyerSettings.PTTDetect);
    out += entry("ShowDetails=", KeyerSettings.ShowDetails);
    out += entry("TXDelayOn=", KeyerSettings.TXDelayOn);
    out += entry("TXDelayOff=", KeyerSettings.TXDelayOff);
    out += entry("Wave=", KeyerSettings.WaveVolume & 0xFFFF);
    out += entry("X=", FormMain->Left());
    out += entry("Y=", FormMain->Top());
    out += "SoundDevice=" + KeyerSettings.SoundDevice + "\r\n";
    out += entry("UdpPort=", KeyerSettings.UdpPort);
    out += "UdpAddress=" + KeyerSettings.UdpAddress + "\r\n";
    out += "UdpAllow=" + KeyerSettings.UdpAllow + "\r\n";
    out += entry("UdpLead=", KeyerSettings.UdpLead);
    out += "WinKeyer=" + KeyerSettings.WinKeyer + "\r\n";
    return out;
}

bool SaveSettings() {
    if (g_leftAlone) return false;
    const std::string path = g_path.empty() ? SettingsFilePath() : g_path;
    const std::string failure = Os().files->Replace(path, SettingsFileContent());
    if (!failure.empty()) {
        ShowFailure("Cannot write", path, failure);
        return false;
    }
    Trace("save");
    return true;
}

}  // namespace zor

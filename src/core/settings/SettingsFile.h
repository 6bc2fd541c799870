// ZOR.INI in the station directory: key=value lines, CR LF as written.
#pragma once

#include <string>
#include <utility>

namespace zor {

inline constexpr const char* kSettingsFileName = "ZOR.INI";
inline constexpr std::size_t kSettingsLineMax = 255;
// A larger file is not a settings file the keyer wrote or a person edited.
inline constexpr std::size_t kSettingsFileMax = 1 << 20;

// Key without spaces and upper-cased, value trimmed of spaces; a "!" starts a
// comment.
std::pair<std::string, std::string> SplitSettingsLine(const std::string& line);
// Sets the line's field; a Wave line's volume reaches the device only at the
// end of LoadSettings.
void ApplySettingsLine(const std::string& line);
// Reads the file and applies it line by line, or creates it when missing.
// Anything but a regular file of at most kSettingsFileMax bytes under its
// name is named on the message line and left alone for the run.
void LoadSettings();
// Writes every setting to a new file and renames it over the old one only
// when complete, so a failure leaves the old file whole. Returns false when
// nothing was saved: after showing the failure in a message box, or when
// start-up left the file alone.
bool SaveSettings();
// The file's content as SaveSettings writes it.
std::string SettingsFileContent();
// The name of the settings file in the station directory: ZOR.INI, or another
// letter case of it when only that exists.
std::string SettingsFilePath();

}  // namespace zor

// Reading the small integers of commands and of the settings file.
//
// A value comes from the text's leading digits (none reads as 0) and a
// default stands in for one out of range; neither routine reports an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zor {

int32_t ReadNumber(std::string_view text, int32_t min, int32_t max, int32_t def);
// Whether ReadNumber takes the text's own value, not the default.
bool NumberInRange(std::string_view text, int32_t min, int32_t max);
// Reads the field before the first delimiter and removes field and delimiter
// from text; without a delimiter the field is empty and text is left whole.
int32_t ReadField(char delimiter, std::string& text, int32_t min, int32_t max, int32_t def);

}  // namespace zor

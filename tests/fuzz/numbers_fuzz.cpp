// ReadNumber and ReadField on any bytes, with any range and default: every
// command field and settings value goes through them.
//
// Input: min, max and default (4 bytes each, little-endian), the delimiter
// (1 byte), then the text.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "core/command/Numbers.h"

namespace {

int32_t Take32(const uint8_t*& data, std::size_t& size) {
    uint32_t v = 0;
    for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) v |= static_cast<uint32_t>(*data) << (8 * i);
    return static_cast<int32_t>(v);
}

// A reading is the default or lies in the range; nothing else is possible.
void CheckReading(int32_t value, int32_t min, int32_t max, int32_t def, const char* who) {
    zor::fuzz::Check(value == def || (value >= min && value <= max),
                     std::string(who) + " gave " + std::to_string(value) + " for range " + std::to_string(min) +
                         ".." + std::to_string(max) + " default " + std::to_string(def));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int32_t min = Take32(data, size);
    const int32_t max = Take32(data, size);
    const int32_t def = Take32(data, size);
    const char delimiter = size > 0 ? static_cast<char>(*data) : ';';
    if (size > 0) ++data, --size;
    const std::string original(reinterpret_cast<const char*>(data), size);

    const int32_t number = zor::ReadNumber(original, min, max, def);
    CheckReading(number, min, max, def, "ReadNumber");

    std::string text = original;
    const int32_t field = zor::ReadField(delimiter, text, min, max, def);
    CheckReading(field, min, max, def, "ReadField");
    const auto p = original.find(delimiter);
    if (p == std::string::npos) {
        zor::fuzz::Check(text == original, "ReadField without a delimiter changed the text");
        zor::fuzz::Check(field == zor::ReadNumber("", min, max, def), "ReadField without a delimiter read a number");
    } else {
        zor::fuzz::Check(text == original.substr(p + 1), "ReadField left the wrong rest");
        zor::fuzz::Check(field == zor::ReadNumber(original.substr(0, p), min, max, def),
                         "ReadField read other than the field before the delimiter");
    }
    return 0;
}

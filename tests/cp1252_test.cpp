// Clipboard text is UTF-8; the keyer keeps the 8-bit Windows-1252 text its
// loggers use, and every length (80 for the message) counts those bytes.

#include <gtest/gtest.h>

#include <string>

#include "platform/shared/Cp1252.h"

namespace zor {
namespace {

struct TextCase {
    const char* name;
    std::string utf8;
    std::string cp1252;
};

class Cp1252Test : public ::testing::TestWithParam<TextCase> {};

TEST_P(Cp1252Test, BothWays) {
    const TextCase& c = GetParam();
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252);
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Cp1252Test,
    ::testing::Values(TextCase{"Ascii", "{$QuorinZOR;1;1;CQ TEST;100;0}", "{$QuorinZOR;1;1;CQ TEST;100;0}"},
                      TextCase{"Empty", "", ""},
                      TextCase{"LatinOne", "DL\xC3\xA9 \xC3\x84\xC3\x96\xC3\x9C \xC3\xBF", "DL\xE9 \xC4\xD6\xDC \xFF"},
                      TextCase{"NoBreakSpace", "\xC2\xA0", "\xA0"},
                      TextCase{"Euro", "\xE2\x82\xAC" "5", "\x80" "5"},
                      TextCase{"High", "\xE2\x80\x9C\xC5\x92\xE2\x84\xA2\xC5\xB8", "\x93\x8C\x99\x9F"},
                      TextCase{"ControlsAndNul", std::string("A\0\r\n\x1A", 5), std::string("A\0\r\n\x1A", 5)}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(Cp1252, CharactersItLacksBecomeQuestionMarks) {
    EXPECT_EQ(Utf8ToCp1252("\xC4\x81"), "?");                 // U+0101 a with macron
    EXPECT_EQ(Utf8ToCp1252("CQ \xD0\x96 DE"), "CQ ? DE");     // Cyrillic
    EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x93\xBB!"), "?!");       // an emoji, four bytes, one "?"
    EXPECT_EQ(Utf8ToCp1252("\xC2\x80\xC2\x9F"), "??");        // C1 controls are not the 0x80..0x9F letters
    EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAD"), "?");             // a neighbour of the euro sign
}

TEST(Cp1252, MalformedUtf8BecomesQuestionMarks) {
    // Whatever is broken turns into "?" (one or more), and the text after it
    // comes through unharmed.
    for (const std::string bad : {"\x80", "\xBF", "\xFF", "\xFE", "\xC3", "\xC3(", "\xE2\x82", "\xE2\x82(",
                                  "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                  "\xF0\x9F\x93"}) {
        const std::string out = Utf8ToCp1252(bad + "CQ");
        SCOPED_TRACE(::testing::PrintToString(bad));
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out.substr(out.size() - 2), "CQ");
        const std::string front = out.substr(0, out.size() - 2);
        const bool onlyMarksAndParen = front.find_first_not_of("?(") == std::string::npos && front[0] == '?';
        EXPECT_TRUE(onlyMarksAndParen) << front;
    }
    EXPECT_EQ(Utf8ToCp1252("\xC3(CQ"), "?(CQ");
}

TEST(Cp1252, EveryByteGoesBackAndForth) {
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const bool unused = b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
        const std::string utf8 = Cp1252ToUtf8(byte);
        // The five bytes Windows-1252 leaves undefined show as "?".
        EXPECT_EQ(Utf8ToCp1252(utf8), unused ? "?" : byte) << "byte 0x" << std::hex << b;
        if (b < 0x80) {
            EXPECT_EQ(utf8, byte);
        } else if (b >= 0xA0) {
            EXPECT_EQ(utf8.size(), 2u) << "byte 0x" << std::hex << b;
        }
    }
}

}  // namespace
}  // namespace zor

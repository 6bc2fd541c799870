// Morse patterns and the element string the CW clock keys: one unit per
// character, 'X' key down, ' ' key up.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "core/keyer/KeyerRecords.h"
#include "core/transmit/Morse.h"

namespace zor {
namespace {

// International Morse code as ITU-R M.1677-1 gives it (letters, figures,
// punctuation), and the two procedure signs the keyer sends for '*' and '@'.
// Written here from the recommendation, not from the keyer's table.
const std::map<char, std::string> kItu = {
    {'A', ".-"},     {'B', "-..."},   {'C', "-.-."},   {'D', "-.."},    {'E', "."},     {'F', "..-."},
    {'G', "--."},    {'H', "...."},   {'I', ".."},     {'J', ".---"},   {'K', "-.-"},   {'L', ".-.."},
    {'M', "--"},     {'N', "-."},     {'O', "---"},    {'P', ".--."},   {'Q', "--.-"},  {'R', ".-."},
    {'S', "..."},    {'T', "-"},      {'U', "..-"},    {'V', "...-"},   {'W', ".--"},   {'X', "-..-"},
    {'Y', "-.--"},   {'Z', "--.."},
    {'1', ".----"},  {'2', "..---"},  {'3', "...--"},  {'4', "....-"},  {'5', "....."}, {'6', "-...."},
    {'7', "--..."},  {'8', "---.."},  {'9', "----."},  {'0', "-----"},
    {'.', ".-.-.-"}, {',', "--..--"}, {':', "---..."}, {'?', "..--.."}, {'\'', ".----."},
    {'-', "-....-"}, {'/', "-..-."},  {'(', "-.--."},  {')', "-.--.-"}, {'"', ".-..-."},
    {'=', "-...-"},  {'+', ".-.-."},
    {'*', ".-.-."},  // cross sign AR: end of message
    {'@', ".-..."},  // wait sign AS
};

// Dot one unit down, dash three, one unit up between the elements.
std::string Units(std::string_view dotsAndDashes) {
    std::string units;
    for (char e : dotsAndDashes) {
        if (!units.empty()) units += ' ';
        units += e == '.' ? "X" : "XXX";
    }
    return units;
}

TEST(MorsePattern, MatchesTheInternationalCode) {
    for (const auto& [ch, code] : kItu) {
        EXPECT_EQ(MorsePattern(ch), Units(code)) << "'" << ch << "' " << code;
        if (ch >= 'A' && ch <= 'Z') {
            const char lower = static_cast<char>(ch - 'A' + 'a');
            EXPECT_EQ(MorsePattern(lower), Units(code)) << "'" << lower << "'";
        }
    }
}

TEST(MorsePattern, KnownUnitStrings) {
    EXPECT_EQ(MorsePattern('A'), "X XXX");
    EXPECT_EQ(MorsePattern('E'), "X");
    EXPECT_EQ(MorsePattern('O'), "XXX XXX XXX");
    EXPECT_EQ(MorsePattern('0'), "XXX XXX XXX XXX XXX");  // the longest: 19 units
    EXPECT_EQ(MorsePattern('/'), "XXX X X XXX X");
    EXPECT_EQ(MorsePattern('='), "XXX X X X XXX");
    EXPECT_EQ(MorsePattern('?'), "X X XXX XXX X X");
    EXPECT_EQ(MorsePattern('*'), "X XXX X XXX X");
    EXPECT_EQ(MorsePattern('@'), "X XXX X X X");
    EXPECT_EQ(MorsePattern(' '), "   ");
    EXPECT_EQ(MorsePattern('_'), "   ");
}

TEST(MorsePattern, CharactersWithoutMorseSendNothing) {
    // Only ASCII a..z fold to upper case; everything else outside the table,
    // the 8-bit letters of Windows-1252 included, has no pattern.
    for (char ch : std::string("#$%&!;<>[]\\^`{|}~\t\x01\x7f\xe9\xc9\x80\xff")) {
        EXPECT_EQ(MorsePattern(ch), "") << "byte " << static_cast<int>(static_cast<unsigned char>(ch));
    }
    EXPECT_EQ(MorsePattern('\0'), "");
}

struct ElementCase {
    std::string text;
    std::string units;  // '.' stands for a key-up unit, for readability
};

void PrintTo(const ElementCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ElementStringTest : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ElementStringTest, JoinsPatternsWithGaps) {
    const ElementCase& c = GetParam();
    std::string expected = c.units;
    for (char& u : expected)
        if (u == '.') u = ' ';
    KeyerState.ElementString = "stale";
    KeyerState.ElementCount = 99;
    BuildElementString(c.text);
    EXPECT_EQ(KeyerState.ElementString, expected) << '"' << c.text << '"';
    EXPECT_EQ(KeyerState.ElementCount, static_cast<int32_t>(expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ElementStringTest,
    ::testing::Values(
        ElementCase{"E", "X"},
        ElementCase{"TEST", "XXX...X...X.X.X...XXX"},             // 21 units
        ElementCase{"CQ", "XXX.X.XXX.X...XXX.XXX.X.XXX"},        // 27 units
        ElementCase{"cq", "XXX.X.XXX.X...XXX.XXX.X.XXX"},        // lower case sends the same
        ElementCase{"", ""},
        ElementCase{" ", "..."},                                 // six built, the last three dropped
        ElementCase{"E E", "X.........X"},                       // nine between words
        ElementCase{"E  E", "X...............X"},                // two spaces: fifteen
        ElementCase{"E_E", "X.........X"},                       // '_' is a word space too
        ElementCase{"E#E", "X......X"},                          // no pattern, but its gap
        ElementCase{"E ", "X......"},                            // a trailing space keeps its units
        ElementCase{std::string("E\0E", 3), "X"}));              // the text ends at a NUL

TEST(BuildElementString, CutsAt255ThenDropsTheLastGap) {
    // Each '0' is 19 units and its gap 3: eleven fit whole (242 units), the
    // twelfth is cut after 13 of its units at 255, and dropping the last
    // three leaves 252, ending inside its fourth dash.
    BuildElementString(std::string(80, '0'));
    std::string expected;
    for (int i = 0; i < 11; ++i) expected += "XXX XXX XXX XXX XXX   ";
    expected += "XXX XXX XX";
    EXPECT_EQ(KeyerState.ElementString, expected);
    EXPECT_EQ(KeyerState.ElementCount, 252);
}

TEST(BuildElementString, CutExactlyAtACharacterGap) {
    // 'T' with its gap is 6 units; 42 of them are 252, and the 43rd is cut
    // at 255 after its dash: dropping three leaves the 42 with their gaps.
    BuildElementString(std::string(60, 'T'));
    std::string expected;
    for (int i = 0; i < 42; ++i) expected += "XXX   ";
    EXPECT_EQ(KeyerState.ElementString, expected);
    EXPECT_EQ(KeyerState.ElementCount, 252);
}

TEST(BuildElementString, ReadsAtMost80Characters) {
    // Characters without a pattern cost only their gap, so 81 of them would
    // fit the store; the 81st is not part of the message.
    BuildElementString(std::string(80, '#') + "E");
    EXPECT_EQ(KeyerState.ElementString, std::string(80 * 3 - 3, ' '));
    EXPECT_EQ(KeyerState.ElementCount, 237);
}

}  // namespace
}  // namespace zor

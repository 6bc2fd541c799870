// The number syntax every command field and settings value goes through.
// Loggers and hand-edited ZOR.INI files send all sorts of text here; a
// reading that is off by a sign or a base keys the rig with the wrong delay.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/command/Numbers.h"

namespace zor {
namespace {

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

struct NumberCase {
    const char* text;
    int32_t expected;  // read over the whole 32-bit range, so no default can hide it
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class NumberSyntax : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberSyntax, ReadsTheLeadingNumber) {
    const NumberCase& c = GetParam();
    // The default 123456 lies in range, but no case below reads it.
    EXPECT_EQ(ReadNumber(c.text, kMin32, kMax32, 123456), c.expected) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Examples, NumberSyntax,
    ::testing::Values(
        NumberCase{"12", 12}, NumberCase{"12abc", 12}, NumberCase{"abc", 0}, NumberCase{"", 0},
        NumberCase{" 7", 7}, NumberCase{"   7", 7}, NumberCase{"007", 7}, NumberCase{"+5", 5},
        // Hexadecimal: four prefixes, digits of either case.
        NumberCase{"$1F", 31}, NumberCase{"$1f", 31}, NumberCase{"x1F", 31}, NumberCase{"X1f", 31},
        NumberCase{"0x1F", 31}, NumberCase{"0X1f", 31}, NumberCase{"$aBcD", 0xABCD}, NumberCase{" $10", 16},
        NumberCase{"$1G", 1}, NumberCase{"$", 0}, NumberCase{"0x", 0}, NumberCase{"$7FFFFFFF", kMax32},
        // A sign is never followed by a hex prefix.
        NumberCase{"-$1F", 0}, NumberCase{"-x1F", 0}, NumberCase{"+$1F", 0},
        // A minus counts only when the number runs to the end of the text.
        NumberCase{"-3", -3}, NumberCase{" -3", -3}, NumberCase{"-3 ", 3}, NumberCase{"-3x", 3},
        NumberCase{"-", 0}, NumberCase{"-2147483648", kMin32},
        // Tabs are not skipped like spaces.
        NumberCase{"\t7", 0}, NumberCase{" \t7", 0}, NumberCase{"7\t", 7},
        // Up to the 32-bit limits.
        NumberCase{"2147483647", kMax32}, NumberCase{"2147483647 ", kMax32}));

// Past 32 bits a number lies outside every range, so the default stands in,
// even for the widest range there is.
TEST(ReadNumber, OverflowGivesTheDefault) {
    for (const char* text : {"2147483648", "-2147483649", "4294967296", "99999999999999999999999", "$80000000",
                             "$FFFFFFFF", "0x100000001", "-2147483648x", "2147483648abc"}) {
        EXPECT_EQ(ReadNumber(text, kMin32, kMax32, 42), 42) << '"' << text << '"';
    }
}

struct RangeCase {
    const char* text;
    int32_t min, max, def;
    int32_t expected;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << '"' << c.text << "\" in " << c.min << ".." << c.max; }

class NumberRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(NumberRange, TakesTheDefaultOutOfRange) {
    const RangeCase& c = GetParam();
    EXPECT_EQ(ReadNumber(c.text, c.min, c.max, c.def), c.expected)
        << '"' << c.text << "\" in " << c.min << ".." << c.max << " default " << c.def;
}

INSTANTIATE_TEST_SUITE_P(
    Bounds, NumberRange,
    ::testing::Values(RangeCase{"1000", 1, 1000, 250, 1000}, RangeCase{"1", 1, 1000, 250, 1},
                      RangeCase{"1001", 1, 1000, 250, 250}, RangeCase{"0", 1, 1000, 250, 250},
                      RangeCase{"", 1, 1000, 250, 250}, RangeCase{"abc", 1, 1000, 250, 250},
                      RangeCase{"", 0, 4, 3, 0},  // no digits reads 0, which lies in 0..4
                      RangeCase{"-3", 0, 4, 0, 0}, RangeCase{"-3", 0, 4, 2, 2}, RangeCase{"-3 ", 0, 4, 0, 3},
                      RangeCase{"4", 0, 4, 0, 4}, RangeCase{"5", 0, 4, 0, 0},
                      RangeCase{"$FFFF", 0, 65535, 32768, 65535}, RangeCase{"65536", 0, 65535, 32768, 32768}));

TEST(ReadField, ReadsFieldsOneAfterTheOther) {
    std::string text = "300;200;2;1}";
    EXPECT_EQ(ReadField(';', text, 1, 1000, 250), 300);
    EXPECT_EQ(text, "200;2;1}");
    EXPECT_EQ(ReadField(';', text, 1, 1000, 250), 200);
    EXPECT_EQ(ReadField(';', text, 0, 4, 0), 2);
    EXPECT_EQ(text, "1}");
    EXPECT_EQ(ReadField('}', text, 0, 4, 0), 1);
    EXPECT_EQ(text, "");
}

TEST(ReadField, FieldEndsAtTheDelimiter) {
    // The field is all the text before the delimiter: a minus there counts,
    // and nothing after the delimiter is read into it.
    std::string text = "-3;7";
    EXPECT_EQ(ReadField(';', text, -5, 5, 0), -3);
    EXPECT_EQ(text, "7");
    text = "12;34;";
    EXPECT_EQ(ReadField(';', text, 0, 100, 99), 12);
    EXPECT_EQ(text, "34;");
}

TEST(ReadField, MissingDelimiterReadsZeroAndLeavesTextWhole) {
    std::string text = "12}";
    EXPECT_EQ(ReadField(';', text, 0, 100, 99), 0);
    EXPECT_EQ(text, "12}");
    // Where 0 is out of range, the default.
    EXPECT_EQ(ReadField(';', text, 1, 1000, 250), 250);
    EXPECT_EQ(text, "12}");
    text = "";
    EXPECT_EQ(ReadField(';', text, 1, 1000, 250), 250);
    EXPECT_EQ(text, "");
}

TEST(ReadField, EmptyFieldReadsZeroAndConsumesTheDelimiter) {
    std::string text = ";5}";
    EXPECT_EQ(ReadField(';', text, 0, 100, 99), 0);
    EXPECT_EQ(text, "5}");
    text = ";5}";
    EXPECT_EQ(ReadField(';', text, 1, 1000, 250), 250);
    EXPECT_EQ(text, "5}");
}

}  // namespace
}  // namespace zor

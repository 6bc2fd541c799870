// When a sound server not found is looked for again: less and less often
// while nothing asks for it, and from the start again once something does or
// the link stood.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/real/PulseRetry.h"

namespace zor::test {
namespace {

// Steps: a number is a failure and the wait it must give; "reset" is a
// request for sound, or a link that stood.
struct RetryCase {
    const char* name;
    uint32_t firstMs, longestMs;
    std::vector<std::string> steps;
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class PulseRetryTest : public ::testing::TestWithParam<RetryCase> {};

TEST_P(PulseRetryTest, WaitsAfterEachFailure) {
    const RetryCase& c = GetParam();
    PulseRetry retry(c.firstMs, c.longestMs);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        if (c.steps[i] == "reset")
            retry.Reset();
        else
            EXPECT_EQ(retry.Failed(), std::stoul(c.steps[i])) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pulse, PulseRetryTest,
    ::testing::Values(
        // An absent server: under one wake-up a minute after the first one.
        RetryCase{"DoublesToTheLongest", PulseRetry::kFirstMs, PulseRetry::kLongestMs,
                  {"1000", "2000", "4000", "8000", "16000", "30000", "30000", "30000"}},
        RetryCase{"AskingStartsAgain", PulseRetry::kFirstMs, PulseRetry::kLongestMs,
                  {"1000", "2000", "4000", "reset", "1000", "2000", "reset", "reset", "1000"}},
        // A longest wait that the doubling does not meet, and one that would
        // overflow it.
        RetryCase{"LongestNotAPowerOfTwo", 1000, 5000, {"1000", "2000", "4000", "5000", "5000"}},
        RetryCase{"NoOverflow", 3'000'000'000u, 4'000'000'000u, {"3000000000", "4000000000", "4000000000"}},
        RetryCase{"FixedWhenFirstIsLongest", 60000, 60000, {"60000", "60000", "reset", "60000"}},
        RetryCase{"NeverZero", 0, 0, {"1", "1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::test

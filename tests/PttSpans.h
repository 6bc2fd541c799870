// PTT as the trace tells it: a span runs from a "ptt on" while PTT is off to
// the next "ptt off". A "ptt on" while on (a PTT command during a cycle) goes
// on with the span; a "ptt off" while off (an abort when idle) closes none.
// Fed line by line, so a long run can check its spans as they close without
// keeping the trace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::test {

struct PttSpan {
    int64_t on = 0;
    int64_t off = 0;
    int64_t Length() const { return off - on; }
};

class PttWatch {
public:
    // One trace event ("ptt on", "key up", ...) at time t; the span it
    // closes, if it closes one.
    std::optional<PttSpan> Feed(int64_t t, std::string_view event) {
        if (event == "ptt on") {
            if (!on_) on_ = true, since_ = t;
        } else if (event == "ptt off" && on_) {
            on_ = false;
            return PttSpan{since_, t};
        }
        return std::nullopt;
    }
    bool On() const { return on_; }
    int64_t OnSince() const { return since_; }

private:
    bool on_ = false;
    int64_t since_ = 0;
};

// The closed spans of kept trace lines ("MS EVENT ARGS"), and whether PTT was
// left on at the end (then `open` holds when it went on).
struct PttSpans {
    std::vector<PttSpan> closed;
    std::optional<int64_t> open;
};

inline PttSpans PttSpansOf(const std::vector<std::string>& lines) {
    PttWatch watch;
    PttSpans spans;
    for (const auto& line : lines) {
        const auto space = line.find(' ');
        if (auto span = watch.Feed(std::stoll(line), std::string_view(line).substr(space + 1)))
            spans.closed.push_back(*span);
    }
    if (watch.On()) spans.open = watch.OnSince();
    return spans;
}

}  // namespace zor::test

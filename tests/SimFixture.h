// The keyer in virtual time for tests: a Simulator in a fresh working
// directory, driven by zor-sim script text, with helpers to pick lines out of
// its trace ("MS EVENT ARGS").
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "TempWorkDir.h"
#include "sim/Script.h"
#include "sim/Simulator.h"

namespace zor::test {

// Time of a trace line in whole milliseconds ("351 key down" -> 351,
// "1234.567 key up" -> 1234).
inline int64_t LineTime(const std::string& line) { return std::stoll(line); }
// The same in microseconds ("1234.567 key up" -> 1234567, "351 key down" -> 351000).
inline int64_t LineMicros(const std::string& line) {
    const auto space = line.find(' ');
    const auto dot = line.find('.');
    if (dot == std::string::npos || dot > space) return std::stoll(line) * 1000;
    return std::stoll(line) * 1000 + std::stoll(line.substr(dot + 1, space - dot - 1));
}
// What follows the time ("351 key down" -> "key down").
inline std::string LineEvent(const std::string& line) { return line.substr(line.find(' ') + 1); }

// Whether text starts with one of pattern's "|"-separated beginnings; a "."
// in one stands for any one character, ".*" for any text.
inline bool StartsWithOneOf(const std::string& text, const std::string& pattern) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(pattern.find('|', start), pattern.size());
        std::size_t p = start;
        while (p < end && pattern.compare(p, 2, ".*") != 0 && p - start < text.size() &&
               (pattern[p] == '.' || pattern[p] == text[p - start]))
            ++p;
        if (p == end || pattern.compare(p, 2, ".*") == 0) return true;
        if (end == pattern.size()) return false;
        start = end + 1;
    }
}

class SimFixture : public ::testing::Test {
protected:
    // ZOR.INI from lines given one per line of text (written with CR LF, as
    // the keyer writes it). Call before the first RunTo.
    void Ini(const std::string& lines) {
        std::string content;
        std::size_t start = 0;
        while (start < lines.size()) {
            std::size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            content += lines.substr(start, end - start) + "\r\n";
            start = end + 1;
        }
        dir_.Write("ZOR.INI", content);
    }

    // Puts zor-sim script lines ("MS EVENT ARGS") on the virtual clock.
    void Script(const std::string& script) {
        std::vector<ScriptEvent> events;
        ScriptError error;
        ASSERT_TRUE(ParseScript(script, events, error)) << "script line " << error.line << ": " << error.reason;
        sim_.Schedule(events);
    }

    // Start-up at the first call, then everything up to and including ms.
    void RunTo(int64_t ms) { sim_.Run(ms); }

    const std::vector<std::string>& Trace() const { return sim_.World().TraceLines(); }

    // Trace lines whose event (the text after the time) starts with one of
    // the pattern's "|"-separated beginnings ("ptt|key"), taken from the time
    // window [from, to]. A "." stands for any one character; ".*" takes all.
    std::vector<std::string> Lines(const std::string& pattern, int64_t from = 0, int64_t to = INT64_MAX) const {
        std::vector<std::string> found;
        for (const auto& line : Trace()) {
            const int64_t t = LineTime(line);
            if (t >= from && t <= to && StartsWithOneOf(LineEvent(line), pattern)) found.push_back(line);
        }
        return found;
    }

    // Every event traced at exactly ms, in order.
    std::vector<std::string> EventsAt(int64_t ms) const {
        std::vector<std::string> found;
        for (const auto& line : Trace())
            if (LineTime(line) == ms) found.push_back(LineEvent(line));
        return found;
    }

    // Times of the lines whose event is exactly `event`.
    std::vector<int64_t> TimesOf(const std::string& event) const {
        std::vector<int64_t> times;
        for (const auto& line : Trace())
            if (LineEvent(line) == event) times.push_back(LineTime(line));
        return times;
    }

    // Time of the n-th (from 1) line whose event is exactly `event`; -1 if none.
    int64_t TimeOf(const std::string& event, std::size_t n = 1) const {
        const auto times = TimesOf(event);
        return n >= 1 && n <= times.size() ? times[n - 1] : -1;
    }

    // (us, down) of every key write after start-up.
    std::vector<std::pair<int64_t, bool>> KeyWrites() const {
        std::vector<std::pair<int64_t, bool>> keys;
        for (const auto& line : Lines("key ", 1)) keys.emplace_back(LineMicros(line), LineEvent(line) == "key down");
        return keys;
    }
    // (us, on) of every PTT write after start-up's.
    std::vector<std::pair<int64_t, bool>> PttWrites() const {
        std::vector<std::pair<int64_t, bool>> ptts;
        for (const auto& line : Lines("ptt ", 1)) ptts.emplace_back(LineMicros(line), LineEvent(line) == "ptt on");
        return ptts;
    }

    // Index into the trace, for "what was written since" in direct calls.
    std::size_t Mark() const { return Trace().size(); }
    std::vector<std::string> EventsSince(std::size_t mark) const {
        std::vector<std::string> found;
        for (std::size_t i = mark; i < Trace().size(); ++i) found.push_back(LineEvent(Trace()[i]));
        return found;
    }

    VirtualPlatform& World() { return sim_.World(); }
    TFormMain& Form() { return sim_.Form(); }

    TempWorkDir dir_;  // first in, last out: the simulator runs inside it
    mutable Simulator sim_;  // its accessors are not const; reading the trace changes nothing
};

}  // namespace zor::test

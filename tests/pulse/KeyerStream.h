// What pactl shows of the keyer on the sound server: a sink's volume, and the
// keyer's own stream (the sink-input carrying application.id "quorin-zor")
// with its volume and the sink it plays on.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PulseDaemon.h"

namespace zortest {

// The raw per-channel volumes in pactl's text ("front-left: 49152 /  75% /
// -7.50 dB, ..." gives front-left -> 49152): a name with its colon, the raw
// value, a slash.
inline std::map<std::string, long> ChannelVolumes(const std::string& text) {
    std::istringstream words(text);
    const std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
    std::map<std::string, long> channels;
    for (std::size_t i = 0; i + 2 < w.size(); ++i)
        if (w[i].size() > 1 && w[i].back() == ':' && std::isdigit(static_cast<unsigned char>(w[i + 1][0])) &&
            w[i + 2] == "/")
            channels[w[i].substr(0, w[i].size() - 1)] = std::stol(w[i + 1]);
    return channels;
}

inline std::map<std::string, long> SinkVolume(const std::string& sink) {
    const CommandResult r = RunCommand({"pactl", "get-sink-volume", sink});
    EXPECT_EQ(r.status, 0) << r.output;
    return ChannelVolumes(r.output);
}

// Whether pactl reads the sink's two channels as left and right, within
// the rounding of a percentage.
inline ::testing::AssertionResult SinkIs(const std::string& sink, long left, long right) {
    auto channels = SinkVolume(sink);
    const long l = channels["front-left"], r = channels["front-right"];
    if (std::abs(l - left) <= 2 && std::abs(r - right) <= 2) return ::testing::AssertionSuccess();
    char text[96];
    std::snprintf(text, sizeof text, "sink %s reads L 0x%lX R 0x%lX, not L 0x%lX R 0x%lX", sink.c_str(), l, r, left,
                  right);
    return ::testing::AssertionFailure() << text;
}

struct KeyerStream {
    std::string index;  // the sink-input's number, for pactl set-sink-input-volume
    std::string sink;   // the number of the sink it plays on
    std::map<std::string, long> volume;
};

// The keyer's sink-input as pactl lists it, if one plays now.
inline std::optional<KeyerStream> FindKeyerStream() {
    const CommandResult r = RunCommand({"pactl", "list", "sink-inputs"});
    if (r.status != 0) return std::nullopt;
    std::istringstream lines(r.output);
    std::optional<KeyerStream> current, found;
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        const std::string text = line.substr(first);
        if (text.rfind("Sink Input #", 0) == 0) {
            current = KeyerStream{text.substr(12), "", {}};
        } else if (current && text.rfind("Sink: ", 0) == 0) {
            current->sink = text.substr(6);
        } else if (current && text.rfind("Volume: ", 0) == 0) {
            current->volume = ChannelVolumes(text.substr(8));
        } else if (current && text == "application.id = \"quorin-zor\"") {
            found = current;
        }
    }
    return found;
}

// Waits, for a generous while, until the keyer's stream shows up.
inline std::optional<KeyerStream> WaitForKeyerStream(std::chrono::milliseconds bound = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (auto stream = FindKeyerStream()) return stream;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The sink's number as pactl lists sinks ("zortest" -> "1").
inline std::string SinkIndex(const std::string& name) {
    const CommandResult r = RunCommand({"pactl", "list", "short", "sinks"});
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index, sinkName;
        if (fields >> index >> sinkName && sinkName == name) return index;
    }
    return "";
}

// Whether every channel of the stream reads raw (within a percent's rounding).
inline ::testing::AssertionResult StreamAt(const KeyerStream& stream, long raw) {
    if (stream.volume.empty()) return ::testing::AssertionFailure() << "the keyer's stream shows no volume";
    for (const auto& [channel, value] : stream.volume)
        if (std::abs(value - raw) > 2)
            return ::testing::AssertionFailure() << "the keyer's stream reads " << channel << " " << value << ", not "
                                                 << raw;
    return ::testing::AssertionSuccess();
}

}  // namespace zortest

// The network path's type-ahead: what is still to go out, in order.
// Characters carry the speed and weighting they were queued at; a reply waits in line
// behind the characters it answers for; a tune is a long key-down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace zor {

struct NetItem {
    enum class Kind : uint8_t { kChar, kReply, kTune };
    Kind kind = Kind::kChar;
    char ch = 0;            // kChar: upper-cased; ' ' is a word space
    int wpm = 0;            // kChar
    int weighting = 0;      // kChar: ESC 7's, -50..50, 0 unweighted
    bool extraGap = false;  // kChar: '~' came before it
    int64_t tuneMicros = 0; // kTune
    std::string reply;      // kReply: the bytes, CR LF included
    NetPeer to;             // kReply
};

class NetQueue {
public:
    // Characters held at most (cwdaemon's own figure); a text that would go
    // past it is refused whole.
    static constexpr std::size_t kCapacity = 4000;

    bool Empty() const { return items_.empty(); }
    std::size_t Characters() const { return characters_; }
    bool Fits(std::size_t characters) const { return characters_ + characters <= kCapacity; }
    // Whether one more tune or reply may wait (as many as characters).
    bool RoomForMore() const { return items_.size() - characters_ < kCapacity; }
    // Whether a keyed character (not a space) waits: only that starts a cycle.
    bool HasKeyed() const;

    void Push(NetItem item);
    const NetItem& Front() const { return items_.front(); }
    NetItem Pop();
    // Empties the queue; returns the replies that were still waiting.
    std::vector<NetItem> Clear();
    // Takes out the replies that wait behind nothing keyed (only spaces):
    // their text has gone out.
    std::vector<NetItem> TakeDueReplies();
    // Takes every tune out; whether there was one.
    bool RemoveTunes();

private:
    std::deque<NetItem> items_;
    std::size_t characters_ = 0;
};

}  // namespace zor

// The WinKeyer line in virtual time. zor-sim's `wk` lines and the tests
// hand it the host's bytes; every Send is traced as "wk-reply XX XX ...".
//
// Hosts reach this line through the script, not through a name in the
// station directory: Open traces nothing and Where() is "" unless a test
// names it, so a run that never uses the line traces exactly what it did
// before the line existed.
#pragma once

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace zor {

class VirtualWinKeyer : public WinKeyerLine {
public:
    explicit VirtualWinKeyer(Tracer* tracer) : tracer_(tracer) {}

    std::string Open(const std::string& setting, Receiver onBytes) override;
    std::string Where() const override { return open_ ? where_ : std::string(); }
    std::string TakeNotice() override;
    void Send(const std::string& bytes) override;
    void Close() override;

    // The host writes these bytes now (dropped while the line is closed).
    void Deliver(const std::string& bytes);
    // The next Open fails with this reason ("" again: it opens).
    void SetOpenFailure(const std::string& reason) { openFailure_ = reason; }
    // What Where() gives while open.
    void SetWhere(const std::string& where) { where_ = where; }
    // TakeNotice gives this once.
    void AddNotice(const std::string& notice) { notices_.push_back(notice); }

    bool IsOpen() const { return open_; }
    // What the last Open was given.
    const std::string& Setting() const { return setting_; }
    // Every byte sent to the host, in order.
    const std::string& Sent() const { return sent_; }
    void ClearSent() { sent_.clear(); }

private:
    Tracer* tracer_;
    Receiver receiver_;
    bool open_ = false;
    std::string setting_;
    std::string where_;
    std::string openFailure_;
    std::vector<std::string> notices_;
    std::string sent_;
};

}  // namespace zor

// The name WINKEY in the station directory: a symbolic link to the node of
// the keyer's own WinKeyer line, where hosts (loggers, Wine's COM ports)
// open it. Made at start, removed at exit only while it is still ours.
#pragma once

#include <string>
#include <vector>

namespace zor {

class WinkeyLink {
public:
    // directory: the station directory ("" for the working one). locked: this
    // process holds the station directory's lock, so no other keyer runs
    // there and any keyer's link found in it was left by one that died.
    // keyerNodes: how the targets of a keyer's links begin ("/dev/pts/").
    WinkeyLink(std::string directory, bool locked, std::vector<std::string> keyerNodes = {"/dev/pts/"});
    ~WinkeyLink();
    WinkeyLink(const WinkeyLink&) = delete;
    WinkeyLink& operator=(const WinkeyLink&) = delete;

    // Links WINKEY to target. A stale link (a keyer's, left by one that
    // died) is replaced and notice says so; anything else of that name (a
    // file, a directory, a link of the user's, a link that may be a live
    // keyer's in a directory that is not locked) is left alone. "" when
    // made, else why not.
    std::string Place(const std::string& target, std::string& notice);
    // Removes the link if it still names the target placed.
    void Remove();

    static constexpr const char* kName = "WINKEY";

private:
    std::string path_;
    bool locked_;
    std::vector<std::string> keyerNodes_;
    std::string placed_;  // the target linked; "" when none
};

}  // namespace zor

// The WinKeyer line ZOR.INI's WinKeyer names: "off" none; "on" a line of the
// keyer's own (a character device that answers the modem-line ioctls where
// one can be made, else a pseudo-terminal), linked as WINKEY in the station
// directory; a device path, that serial port.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/real/WinkeyLink.h"

namespace zor {

class ArrivedInput;

class WinkeyLine : public WinKeyerLine {
public:
    // A line of the keyer's own: Open("on", ...) makes it, Where() names the
    // node the WINKEY link points to.
    using OwnLine = std::function<std::unique_ptr<WinKeyerLine>(ArrivedInput* first)>;
    struct Options {
        std::string directory;  // the station directory ("" for the working one)
        bool locked = false;    // this process holds the station directory's lock
        ArrivedInput* first = nullptr;
        // Tried before the pseudo-terminal for "on"; its failure falls back
        // to the pty. Null: the pty alone.
        OwnLine device;
        // How the targets of the device's links begin (a stale one is replaced).
        std::string deviceNodes;
    };
    explicit WinkeyLine(Options options);
    ~WinkeyLine() override;

    std::string Open(const std::string& setting, Receiver onBytes) override;
    // "WINKEY" for a line of the keyer's own, the path of a serial port.
    std::string Where() const override;
    std::string TakeNotice() override;
    void Send(const std::string& bytes) override;
    void Close() override;

private:
    std::string OpenOwn(Receiver onBytes);

    Options options_;
    WinkeyLink link_;
    std::unique_ptr<WinKeyerLine> line_;
    bool own_ = false;
    std::string notice_;
};

}  // namespace zor

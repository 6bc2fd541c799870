// The keyer's own WinKeyer line as a pseudo-terminal: hosts open its slave
// (through the WINKEY link), the keyer reads and writes the master.
//
// The keyer keeps a descriptor of the slave open itself, so the master never
// sees a hang-up: a master whose slave nobody holds polls POLLHUP and reads
// EIO without end. The hosts' opens and closes are watched on the slave
// (inotify): while no host has it open nothing is sent, and when the first
// opens, what an earlier host left unread is flushed and the slave is raw
// again; when the last closes, its exclusive mode (TIOCEXCL) is cleared.
#pragma once

#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/os/Fd.h"

namespace zor {

class ArrivedInput;
class FdWatch;
class WinkeyStream;

class WinkeyPty : public WinKeyerLine {
public:
    // With first, bytes that have come are taken before a precise tick's edge.
    explicit WinkeyPty(ArrivedInput* first = nullptr);
    ~WinkeyPty() override;
    WinkeyPty(const WinkeyPty&) = delete;
    WinkeyPty& operator=(const WinkeyPty&) = delete;

    // Makes the pseudo-terminal (setting is not read). "" or why not.
    std::string Open(const std::string& setting, Receiver onBytes) override;
    // The slave's path (/dev/pts/N), where the link points; "" when closed.
    std::string Where() const override { return slave_; }
    std::string TakeNotice() override;
    void Send(const std::string& bytes) override;
    void Close() override;

    // Hosts that have the slave open now, as the keyer last looked.
    int Hosts() const { return hosts_; }

private:
    // Reads the hosts' opens and closes that have come.
    void LookAtHosts();
    // No byte is translated or echoed: an echo would hand the keyer's own
    // replies back to it as the host's bytes.
    bool MakeRaw(int fd);

    ArrivedInput* first_;
    sys::Fd master_;
    sys::Fd keeper_;  // the keyer's own slave descriptor
    sys::Fd hostWatch_;  // inotify on the slave; invalid: hosts are not known
    std::unique_ptr<FdWatch> hostWatcher_;
    std::unique_ptr<WinkeyStream> stream_;
    std::string slave_;
    int hosts_ = 0;
    std::string notice_;
};

}  // namespace zor

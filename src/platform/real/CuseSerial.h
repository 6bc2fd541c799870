// What the keyer's own WinKeyer device answers to a host's terminal and
// modem-line ioctls, as a serial port with a keyer on its far end would: the
// host's settings and its DTR and RTS are kept and read back, CTS, DSR and CD
// are up. Plain code: no kernel, no libfuse; the CUSE session carries the
// answers out. Bytes pass raw whatever the settings say (no line discipline),
// so the settings start raw (1200 baud 8N2, VMIN 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zor {

// The kernel's struct termios2, field for field (c_cc has its 19 places).
struct LineSettings {
    uint32_t iflag = 0;
    uint32_t oflag = 0;
    uint32_t cflag = 0;
    uint32_t lflag = 0;
    uint8_t line = 0;
    uint8_t cc[19] = {};
    uint32_t ispeed = 0;
    uint32_t ospeed = 0;
};

// One ioctl as it reaches the device. arg is the caller's argument: a value,
// or the address the retry regions name. in holds what was fetched from the
// caller, outSize the room the kernel made for the answer (both 0 at first).
struct IoctlCall {
    unsigned cmd = 0;
    uint64_t arg = 0;
    bool compat = false;  // a 32-bit caller on a 64-bit kernel
    std::vector<uint8_t> in;
    std::size_t outSize = 0;
};

// The counts an answer reads that the session keeps.
struct LineCounts {
    std::size_t toHost = 0;    // bytes waiting for the host's read
    uint32_t hostWrote = 0;    // bytes taken from the host since the device was made
    uint32_t hostRead = 0;     // bytes the host has read
};

struct IoctlAnswer {
    enum class Kind {
        Retry,  // fetch inLength bytes at arg and/or make outLength bytes of room, then call again
        Done,   // result (and out, copied to arg)
        Error,  // error is the errno
        Wait,   // an answer only when something changes that never does here: wait until interrupted
    };
    Kind kind = Kind::Error;
    std::size_t inLength = 0;
    std::size_t outLength = 0;
    int result = 0;
    std::vector<uint8_t> out;
    int error = 0;
    bool flushToHost = false;  // drop what waits for the host's read
};

class CuseSerial {
public:
    CuseSerial();

    IoctlAnswer Answer(const IoctlCall& call, const LineCounts& counts);

    // The first open raises DTR and RTS (unless the speed is 0), as a
    // serial port's open does; the last close drops them with HUPCL and
    // ends exclusive mode.
    void Opened(bool first);
    void Closed(bool last);
    // TIOCEXCL in force: opens other than root's are refused.
    bool Exclusive() const { return exclusive_; }
    const LineSettings& Settings() const { return settings_; }
    int ModemLines() const;  // as TIOCMGET answers

private:
    void SetSettings(const LineSettings& next);

    LineSettings settings_;
    bool dtr_ = false;
    bool rts_ = false;
    bool exclusive_ = false;
    uint16_t rows_ = 0;
    uint16_t columns_ = 0;
    uint16_t xpixels_ = 0;
    uint16_t ypixels_ = 0;
};

}  // namespace zor

#include "platform/real/WinkeyLine.h"

#include <cctype>
#include <utility>
#include <vector>

#include "platform/real/WinkeyPty.h"
#include "platform/real/WinkeySerial.h"

namespace zor {

namespace {

std::vector<std::string> KeyerNodes(const std::string& deviceNodes) {
    std::vector<std::string> nodes{"/dev/pts/"};
    if (!deviceNodes.empty()) nodes.push_back(deviceNodes);
    return nodes;
}

bool Same(const std::string& a, const char* b) {
    const std::string other = b;
    if (a.size() != other.size()) return false;
    for (size_t n = 0; n < a.size(); ++n)
        if (std::tolower(static_cast<unsigned char>(a[n])) != other[n]) return false;
    return true;
}

}  // namespace

WinkeyLine::WinkeyLine(Options options)
    : options_(std::move(options)), link_(options_.directory, options_.locked, KeyerNodes(options_.deviceNodes)) {}

WinkeyLine::~WinkeyLine() { Close(); }

std::string WinkeyLine::Open(const std::string& setting, Receiver onBytes) {
    Close();
    if (setting.empty() || Same(setting, "off")) return {};
    if (Same(setting, "on")) return OpenOwn(std::move(onBytes));
    // A device path. Nothing else is opened: a host's bytes never name one.
    if (setting.front() != '/')
        return "WinKeyer=" + setting + ": neither on, off nor a device path such as /dev/ttyUSB1";
    auto serial = std::make_unique<WinkeySerial>(options_.first);
    // A port not there yet is open for this: it is looked for every second.
    if (std::string failure = serial->Open(setting, std::move(onBytes)); !failure.empty()) return failure;
    line_ = std::move(serial);
    return {};
}

std::string WinkeyLine::OpenOwn(Receiver onBytes) {
    // The device answers the modem-line ioctls (TIOCMGET, TIOCMBIS, ...) that
    // CQRLOG and Wine's COM ports use and a pty refuses; it goes first where
    // it can be made, the pty where it cannot.
    std::unique_ptr<WinKeyerLine> line;
    if (options_.device) {
        line = options_.device(options_.first);
        if (line && !line->Open("on", onBytes).empty()) line.reset();
    }
    if (!line) {
        line = std::make_unique<WinkeyPty>(options_.first);
        if (std::string failure = line->Open("on", std::move(onBytes)); !failure.empty()) return failure;
    }
    std::string replaced;
    if (std::string failure = link_.Place(line->Where(), replaced); !failure.empty()) return failure;
    notice_ = std::move(replaced);
    line_ = std::move(line);
    own_ = true;
    return {};
}

std::string WinkeyLine::Where() const {
    if (!line_) return {};
    return own_ ? std::string(WinkeyLink::kName) : line_->Where();
}

std::string WinkeyLine::TakeNotice() {
    std::string notice = std::exchange(notice_, {});
    const std::string more = line_ ? line_->TakeNotice() : std::string();
    if (!more.empty()) notice = notice.empty() ? more : notice + "; " + more;
    return notice;
}

void WinkeyLine::Send(const std::string& bytes) {
    if (line_) line_->Send(bytes);
}

void WinkeyLine::Close() {
    // The link goes first: no host finds a line that is going.
    link_.Remove();
    if (line_) line_->Close();
    line_.reset();
    own_ = false;
    notice_.clear();
}

}  // namespace zor

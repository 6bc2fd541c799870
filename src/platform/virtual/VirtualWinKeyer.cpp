#include "platform/virtual/VirtualWinKeyer.h"

#include <cstdio>

namespace zor {

std::string VirtualWinKeyer::Open(const std::string& setting, Receiver onBytes) {
    Close();
    setting_ = setting;
    if (!openFailure_.empty()) return setting + ": " + openFailure_;
    receiver_ = std::move(onBytes);
    open_ = true;
    return {};
}

std::string VirtualWinKeyer::TakeNotice() {
    if (notices_.empty()) return {};
    std::string notice = notices_.front();
    notices_.erase(notices_.begin());
    return notice;
}

void VirtualWinKeyer::Send(const std::string& bytes) {
    if (bytes.empty()) return;
    sent_ += bytes;
    std::string line = "wk-reply";
    for (const char c : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", static_cast<unsigned char>(c));
        line += hex;
    }
    if (tracer_ != nullptr) tracer_->Line(line);
}

void VirtualWinKeyer::Close() {
    receiver_ = nullptr;
    open_ = false;
}

void VirtualWinKeyer::Deliver(const std::string& bytes) {
    if (!receiver_) return;
    // A copy: the keyer may close the line while it handles the bytes.
    const Receiver receiver = receiver_;
    receiver(bytes);
}

}  // namespace zor

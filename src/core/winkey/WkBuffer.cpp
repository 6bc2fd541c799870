#include "core/winkey/WkBuffer.h"

#include "core/winkey/WkMorse.h"

namespace zor {

std::size_t WkItem::Bytes() const {
    switch (kind) {
        case Kind::kChar:
        case Kind::kCancelSpeed:
        case Kind::kNop:
            return 1;
        case Kind::kMerge:
            return 3;
        default:
            return 2;
    }
}

bool WkBuffer::Push(const WkItem& item) {
    if (cursor_ != kAppend && cursor_ < items_.size()) {
        const std::size_t old = items_[cursor_].Bytes();
        if (bytes_ - old + item.Bytes() > kCapacity) return false;
        bytes_ = bytes_ - old + item.Bytes();
        items_[cursor_] = item;
        if (++cursor_ >= items_.size()) cursor_ = kAppend;
        return true;
    }
    cursor_ = kAppend;
    if (bytes_ + item.Bytes() > kCapacity) return false;
    bytes_ += item.Bytes();
    items_.push_back(item);
    return true;
}

WkItem WkBuffer::Pop() {
    WkItem item = items_.front();
    items_.pop_front();
    bytes_ -= item.Bytes();
    if (cursor_ != kAppend && cursor_ > 0) --cursor_;
    if (cursor_ != kAppend && cursor_ >= items_.size()) cursor_ = kAppend;
    return item;
}

bool WkBuffer::HasPttOn() const {
    for (const WkItem& item : items_)
        if (item.kind == WkItem::Kind::kPtt && item.value != 0) return true;
    return false;
}

bool WkBuffer::HasTimed() const {
    for (const WkItem& item : items_) {
        switch (item.kind) {
            case WkItem::Kind::kChar:
                if (!WkMarks(item.ch).empty()) return true;
                break;
            case WkItem::Kind::kMerge:
                return true;
            case WkItem::Kind::kPtt:
            case WkItem::Kind::kKeyDown:
            case WkItem::Kind::kWait:
                if (item.value != 0) return true;
                break;
            default:
                break;
        }
    }
    return false;
}

void WkBuffer::Clear() {
    items_.clear();
    bytes_ = 0;
    cursor_ = kAppend;
}

void WkBuffer::Backspace() {
    if (items_.empty() || items_.back().kind != WkItem::Kind::kChar) return;
    bytes_ -= items_.back().Bytes();
    items_.pop_back();
    if (cursor_ != kAppend && cursor_ >= items_.size()) cursor_ = kAppend;
}

void WkBuffer::MoveInput(std::size_t at, bool overwrite) {
    if (at >= items_.size()) {
        cursor_ = kAppend;
        return;
    }
    if (overwrite) {
        cursor_ = at;
        return;
    }
    while (items_.size() > at) {
        bytes_ -= items_.back().Bytes();
        items_.pop_back();
    }
    cursor_ = kAppend;
}

void WkBuffer::AddNulls(std::size_t count) {
    WkItem null;
    null.kind = WkItem::Kind::kNop;
    for (std::size_t i = 0; i < count; ++i)
        if (!Push(null)) return;
}

}  // namespace zor

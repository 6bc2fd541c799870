#include "core/network/NetQueue.h"

#include <algorithm>
#include <utility>

namespace zor {

namespace {

bool Keyed(const NetItem& item) {
    return item.kind == NetItem::Kind::kTune || (item.kind == NetItem::Kind::kChar && item.ch != ' ');
}

}  // namespace

bool NetQueue::HasKeyed() const { return std::any_of(items_.begin(), items_.end(), Keyed); }

void NetQueue::Push(NetItem item) {
    if (item.kind == NetItem::Kind::kChar) ++characters_;
    items_.push_back(std::move(item));
}

NetItem NetQueue::Pop() {
    NetItem item = std::move(items_.front());
    items_.pop_front();
    if (item.kind == NetItem::Kind::kChar) --characters_;
    return item;
}

std::vector<NetItem> NetQueue::Clear() {
    std::vector<NetItem> replies;
    for (NetItem& item : items_)
        if (item.kind == NetItem::Kind::kReply) replies.push_back(std::move(item));
    items_.clear();
    characters_ = 0;
    return replies;
}

std::vector<NetItem> NetQueue::TakeDueReplies() {
    std::vector<NetItem> replies;
    std::vector<NetItem> spaces;
    while (!items_.empty() && !Keyed(items_.front())) {
        NetItem item = std::move(items_.front());
        items_.pop_front();
        (item.kind == NetItem::Kind::kReply ? replies : spaces).push_back(std::move(item));
    }
    for (auto it = spaces.rbegin(); it != spaces.rend(); ++it) items_.push_front(std::move(*it));
    return replies;
}

bool NetQueue::RemoveTunes() {
    const auto before = items_.size();
    std::erase_if(items_, [](const NetItem& item) { return item.kind == NetItem::Kind::kTune; });
    return items_.size() != before;
}

}  // namespace zor

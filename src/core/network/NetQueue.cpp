#include "core/network/NetQueue.h"

#include <utility>

namespace zor {

bool NetQueue::HasKeyed() const {
    for (const NetItem& item : items_)
        if (item.kind == NetItem::Kind::kTune || (item.kind == NetItem::Kind::kChar && item.ch != ' ')) return true;
    return false;
}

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

}  // namespace zor

#include "platform/shared/ClipboardOffers.h"

#include <algorithm>
#include <utility>

namespace zor {

namespace {

// Owners whose text has not been seen yet, kept at most: a flood of copies
// costs neither memory nor a backlog of stale commands.
constexpr std::size_t kMaxOffers = 16;
// Programs known to read the clipboard: a desktop runs one or two managers.
constexpr std::size_t kMaxReaders = 16;
// Commands remembered as taken: a manager may put back an older one than the
// last (parcellite, looking twice a second, misses a command taken at once).
constexpr std::size_t kMaxTaken = 16;

}  // namespace

ClipboardOffers::Offer* ClipboardOffers::Find(Id offer) {
    for (Offer& o : offers_)
        if (o.id == offer) return &o;
    return nullptr;
}

const ClipboardOffers::Offer* ClipboardOffers::Find(Id offer) const {
    for (const Offer& o : offers_)
        if (o.id == offer) return &o;
    return nullptr;
}

void ClipboardOffers::Leave() {
    if (!offers_.empty()) offers_.back().current = false;
}

ClipboardOffers::Id ClipboardOffers::NewOwner(Client client, int64_t nowMs) {
    Leave();
    Offer offer;
    offer.id = next_++;
    offer.client = client;
    offer.afterEmpty = holder_ == Holder::Keyer || holder_ == Holder::Nobody;
    offer.sinceEmptyMs = nowMs - emptySinceMs_;
    offers_.push_back(std::move(offer));
    if (offers_.size() > kMaxOffers) offers_.pop_front();
    holder_ = Holder::Program;
    return offers_.back().id;
}

ClipboardOffers::Id ClipboardOffers::OwnerAtStart(Client client, int64_t nowMs) {
    const Id id = NewOwner(client, nowMs);
    offers_.back().dated = false;
    return id;
}

void ClipboardOffers::Dated(Id offer, bool beforeStart) {
    if (Offer* o = Find(offer)) {
        o->dated = true;
        o->beforeStart = beforeStart;
    }
}

void ClipboardOffers::OwnedBy(Id offer, Client client) {
    if (Offer* o = Find(offer)) o->client = client;
}

void ClipboardOffers::KeyerOwns(int64_t nowMs) {
    Leave();
    holder_ = Holder::Keyer;
    emptySinceMs_ = nowMs;
}

void ClipboardOffers::NoOwner(int64_t nowMs) {
    Leave();
    if (holder_ != Holder::Nobody) emptySinceMs_ = nowMs;
    holder_ = Holder::Nobody;
}

void ClipboardOffers::AskedBy(Client client) {
    if (IsReader(client)) return;
    readers_.push_back(client);
    if (readers_.size() > kMaxReaders) readers_.erase(readers_.begin());
}

bool ClipboardOffers::IsReader(Client client) const {
    return std::find(readers_.begin(), readers_.end(), client) != readers_.end();
}

void ClipboardOffers::Answered(Id offer, std::string text) {
    Offer* o = Find(offer);
    if (o == nullptr || o->state != State::Waiting) return;
    o->state = State::Text;
    o->text = std::move(text);
}

void ClipboardOffers::NoText(Id offer) {
    Offer* o = Find(offer);
    if (o != nullptr && o->state == State::Waiting) o->state = State::Done;
}

bool ClipboardOffers::Wanted(Id offer) const {
    const Offer* o = Find(offer);
    return o != nullptr && o->state == State::Waiting;
}

const ClipboardOffers::Taken* ClipboardOffers::FindTaken(const std::string& text) const {
    for (const Taken& t : taken_)
        if (t.text == text) return &t;
    return nullptr;
}

// The command taken that offer puts back, or null.
const ClipboardOffers::Taken* ClipboardOffers::PutBackOf(const Offer& offer) const {
    if (!offer.afterEmpty || !IsReader(offer.client)) return nullptr;
    const Taken* taken = FindTaken(offer.text);
    if (taken == nullptr) return nullptr;
    const bool putBack = taken->from != offer.client || (taken == &taken_.back() && offer.sinceEmptyMs < kPutBackMs);
    return putBack ? taken : nullptr;
}

std::string ClipboardOffers::Read() {
    handed_ = 0;
    while (!offers_.empty()) {
        // The oldest text first. Owners before it that never answered are
        // given up: an answer of theirs coming now would be older than a
        // text already acted on.
        auto it = std::find_if(offers_.begin(), offers_.end(),
                               [](const Offer& o) { return o.state == State::Text && o.dated; });
        if (it == offers_.end()) break;
        offers_.erase(offers_.begin(), it);
        Offer& offer = offers_.front();
        if (offer.beforeStart) {
            offer.state = State::Done;
            beforeStart_ = offer.text;
            continue;
        }
        if (offer.seen && !offer.current) {
            offer.state = State::Done;
            continue;
        }
        if (!offer.seen) {
            const Taken* taken = PutBackOf(offer);
            if (taken != nullptr && !taken->harmlessAgain) {
                offer.state = State::Done;
                continue;
            }
            offer.putBack = taken != nullptr;
        }
        offer.seen = true;
        handed_ = offer.id;
        return offer.text;
    }
    // Only the current owner's offer is worth keeping once nothing is left
    // to see: it tells whether a text is still there.
    while (offers_.size() > 1 && offers_.front().state == State::Done) offers_.pop_front();
    return {};
}

bool ClipboardOffers::HasNews() const {
    if (!beforeStart_.empty()) return true;
    return std::any_of(offers_.begin(), offers_.end(), [](const Offer& o) {
        return o.state == State::Text && o.dated && (o.beforeStart || !o.seen);
    });
}

std::string ClipboardOffers::TakeTextBeforeStart() { return std::exchange(beforeStart_, std::string()); }

bool ClipboardOffers::Take(bool harmlessAgain) {
    if (handed_ == 0) {
        // Nothing read: whatever there is goes.
        for (Offer& offer : offers_) offer.state = State::Done;
        return holder_ != Holder::Keyer;
    }
    Offer* o = Find(handed_);
    handed_ = 0;
    if (o == nullptr) return false;
    o->state = State::Done;
    // The program a command first came from stays its source when it comes
    // again, from wherever: a manager's copy taken by mistake once must not
    // make the manager its source, or its next put-back would act again.
    // A put-back seen once (harmless again) stays the manager's: emptying
    // the clipboard would only have it put back once more.
    if (o->putBack) return false;
    Taken taken{o->text, o->client, harmlessAgain};
    for (auto it = taken_.begin(); it != taken_.end(); ++it) {
        if (it->text == o->text) {
            taken.from = it->from;
            taken_.erase(it);
            break;
        }
    }
    taken_.push_back(std::move(taken));
    if (taken_.size() > kMaxTaken) taken_.pop_front();
    const bool newest = &offers_.back() == o;
    return newest && (o->current || holder_ == Holder::Nobody);
}

void ClipboardOffers::Clear() {
    offers_.clear();
    holder_ = Holder::Unknown;
    handed_ = 0;
    beforeStart_.clear();
    taken_.clear();
    readers_.clear();
}

}  // namespace zor

#include "platform/real/SelectionRequests.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/shared/Cp1252.h"

namespace zor {

namespace {

constexpr int64_t kNsPerMs = 1'000'000;

int64_t Ms(int64_t ns) { return ns / kNsPerMs; }

// ISO 8859-1 is the first 256 code points of Unicode.
std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

}  // namespace

void SelectionRequests::Connected(const Setup& setup, XWindow owner, int64_t nowNs) {
    Lost();
    setup_ = setup;
    connected_ = true;
    OnNewOwner(owner, kXCurrentTime, nowNs, true);
}

void SelectionRequests::Lost() {
    connected_ = false;
    offers_.Clear();
    requests_.clear();
    actions_.clear();
    lastChange_ = kXCurrentTime;
    serverTimeKnown_ = false;
}

std::vector<SelectionRequests::Action> SelectionRequests::TakeActions() { return std::exchange(actions_, {}); }

void SelectionRequests::Feed(const Input& input, int64_t nowNs) {
    if (!connected_) return;
    switch (input.kind) {
        case Input::Kind::NewOwner:
            if (input.selection == setup_.clipboard) OnNewOwner(input.owner, input.time, nowNs, false);
            break;
        case Input::Kind::SelectionNotify: OnSelectionNotify(input, nowNs); break;
        case Input::Kind::PropertyNotify: OnPropertyNotify(input); break;
        case Input::Kind::SelectionRequest: OnSelectionRequest(input); break;
        case Input::Kind::PropertyReply:
        case Input::Kind::ClientReply: OnReply(input, nowNs); break;
        case Input::Kind::Other: break;
    }
}

// Every owner is asked for its text at once. The one it replaced is asked no
// more, but an answer it still owes is taken when it comes.
void SelectionRequests::OnNewOwner(XWindow owner, XTime time, int64_t nowNs, bool atStart) {
    if (time != kXCurrentTime) lastChange_ = time;
    for (Request& r : requests_) {
        if (!r.current) continue;
        r.current = false;
        r.giveUpNs = nowNs + kLateAnswerNs;
    }
    if (owner == setup_.window) {
        offers_.KeyerOwns(Ms(nowNs));
    } else if (owner == kXNone) {
        offers_.NoOwner(Ms(nowNs));
    } else {
        Request request;
        request.offer =
            atStart ? offers_.OwnerAtStart(XClient(owner), Ms(nowNs)) : offers_.NewOwner(XClient(owner), Ms(nowNs));
        // Asked before its text, so its process is known when the text comes.
        AskClient(owner, request.offer, XClient(owner));
        request.property = FreeProperty();
        // The time of the change, so an owner that checks it sees a request
        // made while it holds the selection.
        request.time = time;
        // The owner found at start first says when it took the clipboard.
        request.dating = atStart;
        requests_.push_back(std::move(request));
        Ask(requests_.back(), atStart ? setup_.timestamp : setup_.utf8, nowNs);
    }
}

// Asks the server which process owns the window `of`; the answer comes as a
// ClientReply. Without X-Resource the X client stands for the program at once.
void SelectionRequests::AskClient(XWindow of, ClipboardOffers::Id offer, ClipboardOffers::Client fallback) {
    if (!setup_.xres) {
        if (offer == 0) offers_.AskedBy(fallback);
        return;
    }
    Action ask;
    ask.kind = Action::Kind::AskClient;
    ask.window = of;
    ask.tag = Tag{Tag::Kind::Client, offer, fallback};
    actions_.push_back(ask);
}

// Whether an owner's TIMESTAMP is earlier than the keyer's start. No time
// (0) counts as earlier: such an owner cannot show it came after.
bool SelectionRequests::BeforeStart(XTime stamp) const {
    if (stamp == kXCurrentTime || !serverTimeKnown_) return true;
    const uint32_t agoMs = serverTime_ - stamp;  // before we asked the server's time
    if (agoMs >= 0x80000000u) return false;      // after it
    return int64_t{agoMs} > Ms(setup_.timeAskedNs - startNs_);
}

XAtom SelectionRequests::FreeProperty() {
    for (std::size_t tries = 0; tries < kProperties; ++tries) {
        const XAtom p = setup_.properties[nextProperty_];
        nextProperty_ = (nextProperty_ + 1) % kProperties;
        if (ByProperty(p) == nullptr) return p;
    }
    // Every one awaits a late answer: the oldest such wait is given up.
    Drop(requests_.front());
    requests_.erase(requests_.begin());
    return FreeProperty();
}

void SelectionRequests::Ask(Request& request, XAtom target, int64_t nowNs) {
    request.target = target;
    request.stage = Request::Stage::Asked;
    ++request.asks;
    request.dueNs = nowNs + kAnswerWaitNs;
    Action convert;
    convert.kind = Action::Kind::Convert;
    convert.target = target;
    convert.property = request.property;
    convert.time = request.time;
    actions_.push_back(convert);
}

// An owner without UTF-8 may still have Latin-1 text. One that refuses both
// may only be busy: it is asked again after a wait, a few times.
void SelectionRequests::Refused(Request& request, XAtom target, int64_t nowNs) {
    if (request.stage != Request::Stage::Asked || target != request.target) return;  // an earlier ask's
    if (request.dating) {
        // No TIMESTAMP: as old as can be.
        OnTimestamp(request, nullptr, nowNs);
        return;
    }
    if (!request.current || request.asks >= kMaxAsks) {
        Drop(request);
        return;
    }
    if (target == setup_.utf8) {
        Ask(request, kXAtomString, nowNs);
        return;
    }
    request.stage = Request::Stage::Refused;
    request.dueNs = nowNs + kAnswerWaitNs;
}

void SelectionRequests::Service(int64_t nowNs) {
    if (!connected_) return;
    for (Request& r : requests_) {
        if (!offers_.Wanted(r.offer)) continue;
        if (!r.current) {
            if (nowNs >= r.giveUpNs) Drop(r);
        } else if (r.stage != Request::Stage::Incr && !r.reading && nowNs >= r.dueNs) {
            if (r.asks >= kMaxAsks) Drop(r);
            else Ask(r, r.stage == Request::Stage::Refused ? setup_.utf8 : r.target, nowNs);
        }
    }
    std::erase_if(requests_, [this](const Request& r) { return !offers_.Wanted(r.offer); });
}

int64_t SelectionRequests::NextDueNs() const {
    int64_t due = kNever;
    for (const Request& r : requests_) due = std::min(due, r.current ? r.dueNs : r.giveUpNs);
    return due;
}

SelectionRequests::Request* SelectionRequests::ByProperty(XAtom property) {
    for (Request& r : requests_)
        if (r.property == property) return &r;
    return nullptr;
}

// A refusal names no property: it is the answer to the request with its
// time, or else to the current owner's.
SelectionRequests::Request* SelectionRequests::ForRefusal(const Input& event) {
    Request* current = nullptr;
    for (Request& r : requests_) {
        if (r.stage != Request::Stage::Asked || r.target != event.target) continue;
        if (r.time == event.time) return &r;
        if (r.current) current = &r;
    }
    return current;
}

void SelectionRequests::OnSelectionNotify(const Input& event, int64_t nowNs) {
    if (event.window != setup_.window || event.selection != setup_.clipboard) return;
    if (event.property == kXNone) {
        if (Request* r = ForRefusal(event)) Refused(*r, event.target, nowNs);
        return;
    }
    Request* request = ByProperty(event.property);
    // A second answer while the first is being read is left alone: the
    // first may turn out to start an INCR transfer in that property.
    if (request != nullptr && request->reading) return;
    if (request == nullptr || request->stage == Request::Stage::Incr || !offers_.Wanted(request->offer)) {
        // An answer nobody waits for (a second answer to a repeated request,
        // or one of an owner given up): clear it away, unless an INCR
        // transfer is using that property right now.
        if (request == nullptr || request->stage != Request::Stage::Incr) {
            Action erase;
            erase.kind = Action::Kind::Delete;
            erase.property = event.property;
            actions_.push_back(erase);
        }
        return;
    }
    Read(*request, false, kMaxTextBytes / 4);
}

// The property is deleted right after the read, which for an INCR transfer
// asks for the next piece. The reply comes as a PropertyReply, in its place
// among the events, so nothing here waits on the server.
void SelectionRequests::Read(Request& request, bool piece, uint32_t words) {
    Action read;
    read.kind = Action::Kind::Read;
    read.property = request.property;
    read.words = words;
    read.tag = Tag{piece ? Tag::Kind::Piece : Tag::Kind::Answer, request.offer, 0};
    actions_.push_back(read);
    if (!piece) request.reading = true;
}

void SelectionRequests::OnReply(const Input& reply, int64_t nowNs) {
    const Tag& tag = reply.tag;
    if (tag.kind == Tag::Kind::Client) {
        // A client gone already, or a remote one, is known by its X client.
        const ClipboardOffers::Client client = reply.hasPid ? reply.pid : tag.fallback;
        if (tag.offer == 0) offers_.AskedBy(client);
        else offers_.OwnedBy(tag.offer, client);
        return;
    }
    auto it = std::find_if(requests_.begin(), requests_.end(), [&](const Request& r) { return r.offer == tag.offer; });
    if (it == requests_.end()) return;
    const bool piece = tag.kind == Tag::Kind::Piece;
    if (!piece) it->reading = false;
    if (!offers_.Wanted(tag.offer)) return;
    if (piece) OnPiece(*it, reply);
    else if (it->dating) OnTimestamp(*it, reply.failed ? nullptr : &reply, nowNs);
    else OnAnswer(*it, reply);
}

void SelectionRequests::OnAnswer(Request& request, const Input& reply) {
    if (reply.failed || reply.type == kXNone) {
        // Gone before we read it (the answer to an earlier request, read and
        // deleted already): the next answer or a repeated request brings it.
        return;
    }
    if (reply.type == setup_.incr) {
        // Deleting the INCR property (in Read) asked for the first piece.
        request.stage = Request::Stage::Incr;
        request.incoming.clear();
        request.incrType = kXNone;
        return;
    }
    if (reply.format != 8) {
        Drop(request);
        return;
    }
    Finish(request, reply.type, reply.value);
}

// The owner found at start said when it took the clipboard (reply null or
// not a time: it did not); now its text is asked for.
void SelectionRequests::OnTimestamp(Request& request, const Input* reply, int64_t nowNs) {
    XTime stamp = kXCurrentTime;
    if (reply != nullptr && reply->type == kXAtomInteger && reply->format == 32 && reply->value.size() >= 4)
        std::memcpy(&stamp, reply->value.data(), sizeof stamp);
    request.dating = false;
    offers_.Dated(request.offer, BeforeStart(stamp));
    if (!request.current) {
        Drop(request);  // a request now would go to the owner after it
        return;
    }
    request.asks = 0;
    Ask(request, setup_.utf8, nowNs);
}

// An INCR transfer: each new value of the property is the next piece; our
// deleting it asks for the one after; an empty piece ends the text.
void SelectionRequests::OnPropertyNotify(const Input& event) {
    if (event.window != setup_.window || !event.newValue) return;
    if (event.property == setup_.time) {
        serverTime_ = event.time;
        serverTimeKnown_ = true;
        return;
    }
    Request* request = ByProperty(event.property);
    if (request == nullptr || request->stage != Request::Stage::Incr) return;
    // Past the kept length only the piece's size is fetched, to see the end.
    const std::size_t room = kMaxTextBytes - std::min(kMaxTextBytes, request->incoming.size());
    Read(*request, true, static_cast<uint32_t>((room + 3) / 4));
}

void SelectionRequests::OnPiece(Request& request, const Input& reply) {
    if (reply.failed) {
        Drop(request);
        return;
    }
    if (reply.value.size() + reply.bytesAfter == 0) {
        const std::string whole = std::move(request.incoming);
        Finish(request, request.incrType, whole);
        return;
    }
    if (reply.format != 8) return;
    if (request.incrType == kXNone) request.incrType = reply.type;
    const std::size_t room = kMaxTextBytes - std::min(kMaxTextBytes, request.incoming.size());
    request.incoming.append(reply.value.data(), std::min(reply.value.size(), room));
}

// While we hold the clipboard it is empty: every request is refused. Who
// asks is noted, for a manager putting back what we took asks first.
void SelectionRequests::OnSelectionRequest(const Input& event) {
    // Who asks is asked of the server before we answer, while it still runs.
    if (event.selection == setup_.clipboard && event.owner == setup_.window && offers_.KeyerHolds())
        AskClient(event.requestor, 0, XClient(event.requestor));
    Action refuse;
    refuse.kind = Action::Kind::Refuse;
    refuse.window = event.requestor;
    refuse.selection = event.selection;
    refuse.target = event.target;
    refuse.time = event.time;
    actions_.push_back(refuse);
}

void SelectionRequests::Finish(Request& request, XAtom type, std::string_view bytes) {
    // The text is taken as plain characters; nothing here reads it as markup.
    offers_.Answered(request.offer,
                     type == kXAtomString ? Utf8ToCp1252(Latin1ToUtf8(bytes)) : Utf8ToCp1252(bytes));
    request.incoming.clear();
}

void SelectionRequests::Hold() {
    if (!connected_) return;
    Action hold;
    hold.kind = Action::Kind::Hold;
    hold.time = lastChange_;
    actions_.push_back(hold);
}

}  // namespace zor

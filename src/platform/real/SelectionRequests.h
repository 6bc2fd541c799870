// The CLIPBOARD selection's requests as plain logic: fed what the X server
// sent (events, and the replies to the reads it asked for, in the order the
// server produced them) and the time, it returns the requests to send. It
// makes no X call itself, so its rules are tested without an X server.
//
// Each new owner is asked for UTF8_STRING (then STRING) into a property of
// its own; the owner found at start says first when it took the clipboard
// (TIMESTAMP). An answer not in after kAnswerWaitNs, or a refusal, is asked
// again, kMaxAsks requests in all; a replaced owner's late answer is taken
// for kLateAnswerNs. A large text comes in INCR pieces, of which the first
// kMaxTextBytes are kept. While the keyer holds the clipboard empty every
// request for it is refused, and who asked is noted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/shared/ClipboardOffers.h"

namespace zor {

// Atoms, windows and server times as the X protocol numbers them.
using XAtom = uint32_t;
using XWindow = uint32_t;
using XTime = uint32_t;
inline constexpr uint32_t kXNone = 0;         // no atom, no window
inline constexpr XTime kXCurrentTime = 0;     // no time
inline constexpr XAtom kXAtomInteger = 19;    // predefined atoms
inline constexpr XAtom kXAtomString = 31;

class SelectionRequests {
public:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
    // The keyer looks at the first 255 bytes of a command; this much of a
    // larger text is kept, so a huge copy costs neither memory nor time.
    static constexpr std::size_t kMaxTextBytes = 64 * 1024;
    // Each new owner answers into a property of its own, so a late answer of
    // an owner that has been replaced cannot pass for the new owner's text.
    static constexpr std::size_t kProperties = 8;
    // An owner's answer not in after this long is asked for again: Wine now
    // and then leaves an answer unsent until its next clipboard activity, and
    // a second request is one. An owner that refused (its clipboard busy for
    // a moment) is asked again after the same wait. Short enough for a
    // command to make the tick after the one it missed.
    static constexpr int64_t kAnswerWaitNs = 40'000'000;
    // Requests one owner gets at most, the first included; then it has no text.
    static constexpr int kMaxAsks = 8;
    // A replaced owner's answer is waited for this long. It is never asked
    // again: a request goes to whoever holds the clipboard now.
    static constexpr int64_t kLateAnswerNs = 1'000'000'000;

    // What the connection learnt when it was made.
    struct Setup {
        XWindow window = kXNone;  // our requestor, and the owner when we hold the clipboard empty
        uint32_t clientMask = 0;  // the bits of a resource id that name its client
        bool xres = false;        // the server tells a client's process id
        XAtom clipboard = kXNone, utf8 = kXNone, incr = kXNone, timestamp = kXNone;
        XAtom time = kXNone;  // our own property, changed at connect to learn the server's time
        std::array<XAtom, kProperties> properties{};
        int64_t timeAskedNs = 0;  // when that change was sent
    };

    // A reply, handed back with the reply to the read it was sent with.
    struct Tag {
        enum class Kind {
            Answer,  // the owner's answer in its property
            Piece,   // an INCR piece
            Client,  // the process id of offer's owner (offer 0: of a program that asked us)
        };
        Kind kind = Kind::Answer;
        ClipboardOffers::Id offer = 0;
        ClipboardOffers::Client fallback = 0;  // Client: its X client, for want of a process id
    };

    // What the server sent.
    struct Input {
        enum class Kind {
            NewOwner,          // XFixes: owner took CLIPBOARD at time
            SelectionNotify,   // an answer (property) or a refusal (property kXNone)
            PropertyNotify,    // atom on window changed (newValue) or was deleted, at time
            SelectionRequest,  // requestor asks owner for selection as target, at time
            PropertyReply,     // tag's read: found (type, format, value, bytesAfter), or not (failed)
            ClientReply,       // tag's process-id look-up: pid if found
            Other,             // an X error (on an owner's window that went away), or of no use here
        };
        Kind kind = Kind::NewOwner;
        XWindow window = kXNone;  // SelectionNotify: the requestor; PropertyNotify: whose property
        XWindow owner = kXNone;
        XWindow requestor = kXNone;
        XAtom selection = kXNone;
        XAtom target = kXNone;
        XAtom property = kXNone;  // SelectionNotify, PropertyNotify (its atom), SelectionRequest
        XTime time = kXCurrentTime;
        bool newValue = true;
        Tag tag;
        bool failed = false;
        XAtom type = kXNone;
        uint8_t format = 0;
        std::string_view value;
        uint32_t bytesAfter = 0;
        bool hasPid = false;
        uint32_t pid = 0;
    };

    // A request to send, in order.
    struct Action {
        enum class Kind {
            Convert,    // ConvertSelection(clipboard, target, into property, at time)
            Read,       // GetProperty(property, up to words) then DeleteProperty; reply with tag
            Delete,     // DeleteProperty(property)
            AskClient,  // X-Resource: the process owning window; reply with tag
            Refuse,     // a SelectionNotify to requestor: no such selection/target at time
            Hold,       // SetSelectionOwner(clipboard, our window, at time)
        };
        Kind kind = Kind::Convert;
        XAtom target = kXNone;
        XAtom property = kXNone;
        XAtom selection = kXNone;
        XTime time = kXCurrentTime;
        XWindow window = kXNone;  // AskClient: whose; Refuse: the requestor
        uint32_t words = 0;
        Tag tag;
    };

    // startNs: the keyer's start on CLOCK_MONOTONIC; a text whose owner took
    // the clipboard before it (by the owner's TIMESTAMP, or one that gives
    // none) is never read.
    explicit SelectionRequests(int64_t startNs) : startNs_(startNs) {}

    // A new connection, and the owner it found (kXNone: none).
    void Connected(const Setup& setup, XWindow owner, int64_t nowNs);
    // The connection has gone: everything is forgotten.
    void Lost();
    void Feed(const Input& input, int64_t nowNs);
    // Asks again what is due, and lets go of what no longer matters.
    void Service(int64_t nowNs);
    // When Service has something to do next (kNever: nothing).
    int64_t NextDueNs() const;
    // Holds the clipboard empty as of the latest change we know: should
    // another program have taken it since, the server keeps that one.
    void Hold();

    // The requests to send now, oldest first; taking them clears the list.
    std::vector<Action> TakeActions();

    ClipboardOffers& Offers() { return offers_; }

private:
    // One owner's text on its way to us.
    struct Request {
        enum class Stage {
            Asked,    // a request is out
            Refused,  // refused both ways; asked again when due
            Incr,     // the owner sends a large text in pieces
        };
        ClipboardOffers::Id offer = 0;
        XAtom property = kXNone;  // where the owner is asked to answer
        XTime time = kXCurrentTime;
        XAtom target = kXNone;  // asked for last
        Stage stage = Stage::Asked;
        int asks = 0;
        int64_t dueNs = kNever;     // Asked, Refused: when to ask again (current owner only)
        bool current = true;        // its owner still holds the clipboard
        int64_t giveUpNs = kNever;  // once replaced: when to stop waiting
        XAtom incrType = kXNone;
        std::string incoming;  // pieces of an INCR answer, raw
        bool reading = false;  // the owner's answer is being read
        bool dating = false;   // the owner found at start: its TIMESTAMP is asked first
    };

    void OnNewOwner(XWindow owner, XTime time, int64_t nowNs, bool atStart);
    void AskClient(XWindow of, ClipboardOffers::Id offer, ClipboardOffers::Client fallback);
    ClipboardOffers::Client XClient(XWindow of) const { return ClipboardOffers::kXClient | (of & setup_.clientMask); }
    void Ask(Request& request, XAtom target, int64_t nowNs);
    void Refused(Request& request, XAtom target, int64_t nowNs);
    void OnSelectionNotify(const Input& event, int64_t nowNs);
    void OnPropertyNotify(const Input& event);
    void OnSelectionRequest(const Input& event);
    void OnReply(const Input& reply, int64_t nowNs);
    void OnAnswer(Request& request, const Input& reply);
    void OnTimestamp(Request& request, const Input* reply, int64_t nowNs);
    void OnPiece(Request& request, const Input& reply);
    void Read(Request& request, bool piece, uint32_t words);
    void Finish(Request& request, XAtom type, std::string_view bytes);
    void Drop(const Request& request) { offers_.NoText(request.offer); }
    bool BeforeStart(XTime stamp) const;
    Request* ByProperty(XAtom property);
    Request* ForRefusal(const Input& event);
    XAtom FreeProperty();

    const int64_t startNs_;
    Setup setup_;
    bool connected_ = false;
    // The server's time at connect, once its property change came back.
    bool serverTimeKnown_ = false;
    XTime serverTime_ = kXCurrentTime;
    std::size_t nextProperty_ = 0;
    // The time of the clipboard's latest change we know of; we hold it with
    // this time, so a change we have not heard of yet wins over our holding.
    XTime lastChange_ = kXCurrentTime;
    ClipboardOffers offers_;
    std::vector<Request> requests_;
    std::vector<Action> actions_;
};

}  // namespace zor

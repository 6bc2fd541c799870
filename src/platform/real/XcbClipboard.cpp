#include "platform/real/XcbClipboard.h"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply
#include <xcb/res.h>
#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <string_view>
#include <vector>

#include "platform/shared/ClipboardOffers.h"
#include "platform/shared/Cp1252.h"
#include "platform/os/Fd.h"
#include "platform/os/Sys.h"
#include "platform/os/StderrNotices.h"

namespace zor {

namespace {

// The keyer looks at the first 255 bytes of a command; this much of a larger
// text is kept, so a huge copy costs neither memory nor time on the keyer thread.
constexpr std::size_t kMaxTextBytes = 64 * 1024;

// A lost X server is looked for again no more often than this.
constexpr auto kReconnectInterval = std::chrono::seconds(1);

// Each new owner is asked to put its answer into a property of its own, so a
// late answer of an owner that has been replaced cannot pass for the new
// owner's text.
constexpr std::size_t kProperties = 8;

// An owner's answer not in after this long is asked for again: Wine now and
// then leaves an answer unsent until its next clipboard activity, and a second
// request is one. An owner that refused (its clipboard busy for a moment) is
// asked again after the same wait. Short enough for a command to make the
// tick after the one it missed.
constexpr int64_t kAnswerWaitNs = 40'000'000;
// Requests one owner gets at most, the first included; then it has no text.
constexpr int kMaxAsks = 8;
// A replaced owner's answer is waited for this long. It is never asked
// again: a request goes to whoever holds the clipboard now.
constexpr int64_t kLateAnswerNs = 1'000'000'000;

// How long closing the connection waits for the X server to have read what
// we sent last (see Settle): far more than a busy server needs, and little
// delay at exit should the server be stopped.
constexpr int64_t kSettleNs = 250'000'000;

// Events handled per wake at most; after a full batch the connection is
// left alone for kBackOffNs, so a client flooding the clipboard with changes
// slows the clipboard, never the keyer thread (which a real-time limit would
// kill for running on without a sleep).
constexpr int kEventsPerWake = 64;
constexpr int64_t kBackOffNs = 1'000'000;

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

struct ConnectionClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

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

int64_t ClockNs(clockid_t clock) {
    timespec now{};
    sys::Current().ClockGetTime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSec + now.tv_nsec;
}

int64_t MonotonicNs() { return ClockNs(CLOCK_MONOTONIC); }

}  // namespace

struct XcbClipboard::Impl {
    // One owner's text on its way to us.
    struct Request {
        enum class Stage {
            Asked,    // a request is out
            Refused,  // refused both ways; asked again when due
            Incr,     // the owner sends a large text in pieces
        };
        ClipboardOffers::Id offer = 0;
        xcb_atom_t property = XCB_NONE;  // where the owner is asked to answer
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        xcb_atom_t target = XCB_NONE;  // asked for last
        Stage stage = Stage::Asked;
        int asks = 0;
        int64_t dueNs = kNever;  // Asked, Refused: when to ask again (current owner only)
        bool current = true;     // its owner still holds the clipboard
        int64_t giveUpNs = kNever;  // once replaced: when to stop waiting
        xcb_atom_t incrType = XCB_NONE;
        std::string incoming;  // pieces of an INCR answer, raw
        bool reading = false;  // the owner's answer is being read
        bool dating = false;   // the owner found at start: its TIMESTAMP is asked first
    };

    Impl(const char* name, int64_t started)
        : hasDisplay(name != nullptr), display(name != nullptr ? name : ""), startNs(started) {}

    bool Alive() const { return conn && xcb_connection_has_error(conn.get()) == 0; }

    bool Connect();
    bool Unusable(const char* why);
    void Settle();
    void Disconnect();
    void TryReconnect();
    void StartTimer();
    void OnTimer();
    void Resume();
    void ArmTimer();
    void Drain();
    void Handle(const xcb_generic_event_t* event);
    void OnNewOwner(xcb_window_t owner, xcb_timestamp_t time, bool atStart = false);
    void AskClient(xcb_window_t of, ClipboardOffers::Id offer, ClipboardOffers::Client fallback);
    void OnTimestamp(Request& request, const xcb_get_property_reply_t* reply);
    bool BeforeStart(xcb_timestamp_t stamp) const;
    ClipboardOffers::Client XClient(xcb_window_t of) const { return ClipboardOffers::kXClient | (of & clientMask); }
    void Ask(Request& request, xcb_atom_t target);
    void Refused(Request& request, xcb_atom_t target);
    void Service();
    Request* ByProperty(xcb_atom_t property);
    Request* ForRefusal(const xcb_selection_notify_event_t& event);
    xcb_atom_t FreeProperty();
    void OnSelectionNotify(const xcb_selection_notify_event_t& event);
    void OnPropertyNotify(const xcb_property_notify_event_t& event);
    void Read(Request& request, bool piece, uint32_t words);
    void TakeReads(const uint32_t* upTo);
    void OnAnswer(Request& request, const xcb_get_property_reply_t* reply);
    void OnPiece(Request& request, const xcb_get_property_reply_t* reply);
    void OnSelectionRequest(const xcb_selection_request_event_t& event);
    void Finish(Request& request, xcb_atom_t type, std::string_view bytes);
    void Drop(const Request& request);
    void Hold();
    void Forget();
    static int64_t Ms(int64_t ns) { return ns / kNsPerMs; }

    const bool hasDisplay;
    const std::string display;
    const int64_t startNs;  // the keyer's start

    Connection conn;
    std::unique_ptr<QSocketNotifier> notifier;
    xcb_window_t window = XCB_NONE;  // our requestor, and the owner when we hold the clipboard empty
    uint32_t clientMask = 0;         // the bits of a resource id that name its client
    uint8_t xfixesFirstEvent = 0;
    bool xres = false;  // the server tells a client's process id
    xcb_atom_t timestampAtom = XCB_NONE;
    xcb_atom_t timeAtom = XCB_NONE;  // our own property, changed to learn the server's time
    // The server's time at connect, and when we asked for it.
    bool serverTimeKnown = false;
    xcb_timestamp_t serverTime = XCB_CURRENT_TIME;
    int64_t serverTimeAskedNs = 0;
    xcb_atom_t clipboardAtom = XCB_NONE;
    xcb_atom_t utf8Atom = XCB_NONE;
    xcb_atom_t incrAtom = XCB_NONE;
    std::array<xcb_atom_t, kProperties> properties{};
    std::size_t nextProperty = 0;
    // The time of the clipboard's latest change we know of; we hold it with
    // this time, so a change we have not heard of yet wins over our holding.
    xcb_timestamp_t lastChange = XCB_CURRENT_TIME;

    ClipboardOffers offers;
    std::vector<Request> requests;
    // Property reads whose replies are still to come, in the order sent.
    struct PendingRead {
        enum class Kind {
            Answer,  // the owner's answer in its property
            Piece,   // an INCR piece
            Client,  // the process id of offer's owner (offer 0: of a program that asked us)
        };
        unsigned int sequence = 0;
        ClipboardOffers::Id offer = 0;
        Kind kind = Kind::Answer;
        ClipboardOffers::Client fallback = 0;  // Client: its X client, for want of a process id
    };
    std::deque<PendingRead> reads;

    // Asking again: a timerfd watched by the keyer thread's event loop.
    sys::Fd timer;
    std::unique_ptr<QSocketNotifier> timerNotifier;
    int64_t armedNs = kNever;
    int64_t resumeNs = kNever;  // backing off after a full batch: when to watch the socket again

    std::chrono::steady_clock::time_point lastAttempt;
    bool told = false;  // the operator has been told why the clipboard cannot be used
};

// A server that takes the connection but lacks what we need will not get it
// on the next attempt either: say so once, since the keyer then never sees a
// command and would otherwise fail without a word.
bool XcbClipboard::Impl::Unusable(const char* why) {
    if (!told) TellStandardError(std::string("Clipboard: ") + why);
    told = true;
    return false;
}

bool XcbClipboard::Impl::Connect() {
    lastAttempt = std::chrono::steady_clock::now();
    int screenNumber = 0;
    Connection c(xcb_connect(hasDisplay ? display.c_str() : nullptr, &screenNumber));
    if (xcb_connection_has_error(c.get()) != 0) return false;

    const xcb_setup_t* setup = xcb_get_setup(c.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return Unusable("the X display has no such screen");
    const xcb_screen_t* screen = screens.data;

    // The round trips below are answered by the X server itself, at once;
    // nothing here waits on another client.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c.get(), &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0) return Unusable("the X server lacks the XFIXES extension");
    // The extension must be told which version we speak before its first use.
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c.get(), xcb_xfixes_query_version(c.get(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    if (!version) return Unusable("the X server's XFIXES extension does not answer");

    // X-Resource tells which process a client is; without it (or without its
    // version 1.2) programs are known by their X client id only.
    bool hasXres = false;
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c.get(), &xcb_res_id);
    if (res != nullptr && res->present != 0) {
        Reply<xcb_res_query_version_reply_t> resVersion(
            xcb_res_query_version_reply(c.get(), xcb_res_query_version(c.get(), 1, 2), nullptr));
        hasXres = resVersion && (resVersion->server_major > 1 ||
                                 (resVersion->server_major == 1 && resVersion->server_minor >= 2));
    }

    static constexpr const char* kNames[] = {"CLIPBOARD",        "UTF8_STRING",      "INCR",
                                             "TIMESTAMP",        "_ZOR_TIME",
                                             "_ZOR_SELECTION_0", "_ZOR_SELECTION_1", "_ZOR_SELECTION_2",
                                             "_ZOR_SELECTION_3", "_ZOR_SELECTION_4", "_ZOR_SELECTION_5",
                                             "_ZOR_SELECTION_6", "_ZOR_SELECTION_7"};
    constexpr std::size_t kFirstProperty = 5;
    static_assert(std::size(kNames) == kFirstProperty + kProperties);
    xcb_intern_atom_cookie_t cookies[std::size(kNames)];
    for (std::size_t i = 0; i < std::size(kNames); ++i)
        cookies[i] = xcb_intern_atom(c.get(), 0, static_cast<uint16_t>(std::strlen(kNames[i])), kNames[i]);
    xcb_atom_t atoms[std::size(kNames)] = {};
    bool allAtoms = true;
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c.get(), cookies[i], nullptr));
        if (reply) atoms[i] = reply->atom;
        else allAtoms = false;
    }
    if (!allAtoms) return false;

    // Never mapped: it receives the owners' answers, and owns the clipboard
    // while we hold it empty.
    const xcb_window_t requestor = xcb_generate_id(c.get());
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;  // INCR pieces
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    // The server's time now: the property change comes back stamped with it
    // (OnPropertyNotify), and the keyer's start is that less the time since.
    const int64_t timeAskedNs = MonotonicNs();
    xcb_change_property(c.get(), XCB_PROP_MODE_APPEND, requestor, atoms[4], XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_xfixes_select_selection_input(c.get(), requestor, atoms[0],
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Asked after the selection is watched, so no change can fall between.
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), atoms[0]), nullptr));
    if (!owner) return false;

    conn = std::move(c);
    window = requestor;
    clientMask = ~setup->resource_id_mask;
    xfixesFirstEvent = xfixes->first_event;
    clipboardAtom = atoms[0];
    utf8Atom = atoms[1];
    incrAtom = atoms[2];
    timestampAtom = atoms[3];
    timeAtom = atoms[4];
    for (std::size_t i = 0; i < kProperties; ++i) properties[i] = atoms[kFirstProperty + i];
    xres = hasXres;
    Forget();
    serverTimeAskedNs = timeAskedNs;

    // Without an event loop (no application yet) ReadText still drains the
    // connection and asks again itself; the notifiers only let answers in
    // and requests out between ticks.
    if (QCoreApplication::instance() != nullptr) {
        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn.get()), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
    }
    StartTimer();
    OnNewOwner(owner->owner, XCB_CURRENT_TIME, true);
    xcb_flush(conn.get());
    Drain();
    return Alive();
}

void XcbClipboard::Impl::StartTimer() {
    if (timer) return;
    timer = sys::Fd(sys::Current().TimerFdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer) {
        // The tick still asks again, 50 ms apart instead of 40.
        TellStandardError(std::string("Clipboard: timerfd_create: ") + sys::ErrorText(errno));
        return;
    }
    if (QCoreApplication::instance() != nullptr) {
        timerNotifier = std::make_unique<QSocketNotifier>(timer.Get(), QSocketNotifier::Read);
        QObject::connect(timerNotifier.get(), &QSocketNotifier::activated, [this] { OnTimer(); });
    }
}

void XcbClipboard::Impl::OnTimer() {
    uint64_t expirations = 0;
    sys::Current().Read(timer.Get(), &expirations, sizeof expirations);
    armedNs = kNever;
    Resume();
    Drain();
}

// The back-off is over: the socket is watched again. Without a timer the
// next tick ends it.
void XcbClipboard::Impl::Resume() {
    if (resumeNs == kNever || (timer && MonotonicNs() < resumeNs)) return;
    resumeNs = kNever;
    if (notifier && Alive()) notifier->setEnabled(true);
}

// One shot at the earliest time something is due; nothing armed when nothing is.
void XcbClipboard::Impl::ArmTimer() {
    if (!timer) return;
    int64_t due = resumeNs;
    for (const Request& r : requests) due = std::min(due, r.current ? r.dueNs : r.giveUpNs);
    if (due == armedNs) return;
    itimerspec arming{};
    if (due != kNever) {
        const int64_t at = std::max<int64_t>(due, 1);
        arming.it_value = timespec{static_cast<time_t>(at / kNsPerSec), static_cast<long>(at % kNsPerSec)};
    }
    if (sys::Current().TimerFdSetTime(timer.Get(), TFD_TIMER_ABSTIME, &arming, nullptr) == 0) armedNs = due;
}

// The X server drops a client's unread requests once it sees the client hang
// up. The keyer takes the exit command by holding the clipboard empty and
// then ends at once; without this wait the server could lose that holding,
// the command would stay on the clipboard, and the next start would obey it
// and end too. So before we close, the server answers a request sent after
// all the others, which it does only once it has carried them out.
void XcbClipboard::Impl::Settle() {
    if (!Alive()) return;
    const unsigned int sequence = xcb_get_input_focus(conn.get()).sequence;
    if (xcb_flush(conn.get()) <= 0) return;
    const int64_t deadline = MonotonicNs() + kSettleNs;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        const int answered = xcb_poll_for_reply(conn.get(), sequence, &reply, &error);
        std::free(reply);
        std::free(error);
        if (answered != 0 || !Alive()) return;
        const int64_t left = deadline - MonotonicNs();
        if (left <= 0) return;
        pollfd ready{xcb_get_file_descriptor(conn.get()), POLLIN, 0};
        sys::Current().Poll(&ready, 1, static_cast<int>((left + kNsPerMs - 1) / kNsPerMs));
    }
}

void XcbClipboard::Impl::Disconnect() {
    Settle();
    notifier.reset();
    conn.reset();
    window = XCB_NONE;
    resumeNs = kNever;
    Forget();
    ArmTimer();
}

void XcbClipboard::Impl::TryReconnect() {
    if (std::chrono::steady_clock::now() - lastAttempt < kReconnectInterval) return;
    Disconnect();
    Connect();
}

void XcbClipboard::Impl::Forget() {
    offers.Clear();
    requests.clear();
    reads.clear();
    lastChange = XCB_CURRENT_TIME;
    serverTimeKnown = false;
}

// Handles what the server has sent, up to kEventsPerWake events, the events
// xcb already read into its queue while waiting for a reply included (the
// socket notifier does not fire for those), then asks again what is due.
// Never waits. After a full batch the socket is not watched until the back-off
// is over: the rest waits in the socket, and the keyer thread sleeps.
void XcbClipboard::Impl::Drain() {
    if (!conn) return;
    int handled = 0;
    while (handled < kEventsPerWake) {
        xcb_generic_event_t* event = xcb_poll_for_event(conn.get());
        if (event == nullptr) break;
        ++handled;
        TakeReads(&event->full_sequence);
        Handle(event);
        std::free(event);
    }
    if (handled == kEventsPerWake) {
        resumeNs = MonotonicNs() + kBackOffNs;
        if (notifier) notifier->setEnabled(false);
    }
    TakeReads(nullptr);
    if (!Alive()) {
        // A dead socket stays readable: stop watching it until we reconnect.
        if (notifier) notifier->setEnabled(false);
        resumeNs = kNever;
        Forget();
        ArmTimer();
        return;
    }
    Service();
}

void XcbClipboard::Impl::Handle(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == 0) return;  // an X error, for instance on an owner's window that went away
    if (type == XCB_SELECTION_NOTIFY) {
        OnSelectionNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(event));
    } else if (type == XCB_PROPERTY_NOTIFY) {
        OnPropertyNotify(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
    } else if (type == XCB_SELECTION_REQUEST) {
        OnSelectionRequest(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
    } else if (type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto& notify = *reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify.selection == clipboardAtom) OnNewOwner(notify.owner, notify.selection_timestamp);
    }
}

// Every owner is asked for its text at once. The one it replaced is asked no
// more, but an answer it still owes is taken when it comes.
void XcbClipboard::Impl::OnNewOwner(xcb_window_t owner, xcb_timestamp_t time, bool atStart) {
    if (time != XCB_CURRENT_TIME) lastChange = time;
    const int64_t now = MonotonicNs();
    for (Request& r : requests) {
        if (!r.current) continue;
        r.current = false;
        r.giveUpNs = now + kLateAnswerNs;
    }
    if (owner == window) {
        offers.KeyerOwns(Ms(now));
    } else if (owner == XCB_NONE) {
        offers.NoOwner(Ms(now));
    } else {
        Request request;
        request.offer = atStart ? offers.OwnerAtStart(XClient(owner), Ms(now)) : offers.NewOwner(XClient(owner), Ms(now));
        // Asked before its text, so its process is known when the text comes.
        AskClient(owner, request.offer, XClient(owner));
        request.property = FreeProperty();
        // The time of the change, so an owner that checks it sees a request
        // made while it holds the selection.
        request.time = time;
        // The owner found at start first says when it took the clipboard.
        request.dating = atStart;
        requests.push_back(std::move(request));
        Ask(requests.back(), atStart ? timestampAtom : utf8Atom);
    }
    ArmTimer();
}

// Asks the server which process owns the window `of`; the answer is taken in
// TakeReads. Without X-Resource the X client stands for the program at once.
void XcbClipboard::Impl::AskClient(xcb_window_t of, ClipboardOffers::Id offer, ClipboardOffers::Client fallback) {
    if (!xres) {
        if (offer == 0) offers.AskedBy(fallback);
        return;
    }
    const xcb_res_client_id_spec_t spec{of, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const unsigned int sequence = xcb_res_query_client_ids(conn.get(), 1, &spec).sequence;
    reads.push_back({sequence, offer, PendingRead::Kind::Client, fallback});
}

// Whether an owner's TIMESTAMP is earlier than the keyer's start. No time
// (0) counts as earlier: such an owner cannot show it came after.
bool XcbClipboard::Impl::BeforeStart(xcb_timestamp_t stamp) const {
    if (stamp == XCB_CURRENT_TIME || !serverTimeKnown) return true;
    const uint32_t agoMs = serverTime - stamp;  // before we asked the server's time
    if (agoMs >= 0x80000000u) return false;     // after it
    return int64_t{agoMs} > Ms(serverTimeAskedNs - startNs);
}

xcb_atom_t XcbClipboard::Impl::FreeProperty() {
    for (std::size_t tries = 0; tries < kProperties; ++tries) {
        const xcb_atom_t p = properties[nextProperty];
        nextProperty = (nextProperty + 1) % kProperties;
        if (ByProperty(p) == nullptr) return p;
    }
    // Every one awaits a late answer: the oldest such wait is given up.
    Drop(requests.front());
    requests.erase(requests.begin());
    return FreeProperty();
}

void XcbClipboard::Impl::Ask(Request& request, xcb_atom_t target) {
    request.target = target;
    request.stage = Request::Stage::Asked;
    ++request.asks;
    request.dueNs = MonotonicNs() + kAnswerWaitNs;
    xcb_convert_selection(conn.get(), window, clipboardAtom, target, request.property, request.time);
    xcb_flush(conn.get());
}

// An owner without UTF-8 may still have Latin-1 text. One that refuses both
// may only be busy: it is asked again after a wait, a few times.
void XcbClipboard::Impl::Refused(Request& request, xcb_atom_t target) {
    if (request.stage != Request::Stage::Asked || target != request.target) return;  // an earlier ask's
    if (request.dating) {
        // No TIMESTAMP: as old as can be.
        OnTimestamp(request, nullptr);
        return;
    }
    if (!request.current || request.asks >= kMaxAsks) {
        Drop(request);
        return;
    }
    if (target == utf8Atom) {
        Ask(request, XCB_ATOM_STRING);
        return;
    }
    request.stage = Request::Stage::Refused;
    request.dueNs = MonotonicNs() + kAnswerWaitNs;
}

// Asks again what is due, and lets go of what no longer matters.
void XcbClipboard::Impl::Service() {
    if (!Alive()) return;
    const int64_t now = MonotonicNs();
    for (Request& r : requests) {
        if (!offers.Wanted(r.offer)) continue;
        if (!r.current) {
            if (now >= r.giveUpNs) Drop(r);
        } else if (r.stage != Request::Stage::Incr && !r.reading && now >= r.dueNs) {
            if (r.asks >= kMaxAsks) Drop(r);
            else Ask(r, r.stage == Request::Stage::Refused ? utf8Atom : r.target);
        }
    }
    std::erase_if(requests, [this](const Request& r) { return !offers.Wanted(r.offer); });
    ArmTimer();
}

void XcbClipboard::Impl::Drop(const Request& request) { offers.NoText(request.offer); }

XcbClipboard::Impl::Request* XcbClipboard::Impl::ByProperty(xcb_atom_t property) {
    for (Request& r : requests)
        if (r.property == property) return &r;
    return nullptr;
}

// A refusal names no property: it is the answer to the request with its
// time, or else to the current owner's.
XcbClipboard::Impl::Request* XcbClipboard::Impl::ForRefusal(const xcb_selection_notify_event_t& event) {
    Request* current = nullptr;
    for (Request& r : requests) {
        if (r.stage != Request::Stage::Asked || r.target != event.target) continue;
        if (r.time == event.time) return &r;
        if (r.current) current = &r;
    }
    return current;
}

void XcbClipboard::Impl::OnSelectionNotify(const xcb_selection_notify_event_t& event) {
    if (event.requestor != window || event.selection != clipboardAtom) return;
    if (event.property == XCB_NONE) {
        if (Request* r = ForRefusal(event)) Refused(*r, event.target);
        return;
    }
    Request* request = ByProperty(event.property);
    // A second answer while the first is being read is left alone: the
    // first may turn out to start an INCR transfer in that property.
    if (request != nullptr && request->reading) return;
    if (request == nullptr || request->stage == Request::Stage::Incr || !offers.Wanted(request->offer)) {
        // An answer nobody waits for (a second answer to a repeated request,
        // or one of an owner given up): clear it away, unless an INCR
        // transfer is using that property right now.
        if (request == nullptr || request->stage != Request::Stage::Incr)
            xcb_delete_property(conn.get(), window, event.property);
        xcb_flush(conn.get());
        return;
    }

    Read(*request, false, kMaxTextBytes / 4);
}

// The server holds the answer already; its reply is taken when it comes, in
// its place among the events (TakeReads), so nothing here waits on the
// server either. The property is deleted right after the read, which for an
// INCR transfer asks for the next piece.
void XcbClipboard::Impl::Read(Request& request, bool piece, uint32_t words) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(conn.get(), 0, window, request.property, XCB_GET_PROPERTY_TYPE_ANY, 0, words);
    xcb_delete_property(conn.get(), window, request.property);
    xcb_flush(conn.get());
    reads.push_back({cookie.sequence, request.offer, piece ? PendingRead::Kind::Piece : PendingRead::Kind::Answer, 0});
    if (!piece) request.reading = true;
}

// Handles the replies that have come, oldest first: with upTo, only those to
// requests the server carried out before the event of that sequence number,
// so a reply is handled before the events that followed it and after those
// that came before.
void XcbClipboard::Impl::TakeReads(const uint32_t* upTo) {
    while (!reads.empty() && Alive()) {
        const PendingRead next = reads.front();
        if (upTo != nullptr && static_cast<int32_t>(*upTo - next.sequence) < 0) return;
        void* raw = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(conn.get(), next.sequence, &raw, &error) == 0) return;  // not in yet
        reads.pop_front();
        std::free(error);
        if (next.kind == PendingRead::Kind::Client) {
            Reply<xcb_res_query_client_ids_reply_t> reply(static_cast<xcb_res_query_client_ids_reply_t*>(raw));
            ClipboardOffers::Client client = next.fallback;  // a client gone already, or a remote one
            if (reply) {
                for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
                     xcb_res_client_id_value_next(&ids)) {
                    if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 && ids.data->length >= 4)
                        client = *xcb_res_client_id_value_value(ids.data);
                }
            }
            if (next.offer == 0) offers.AskedBy(client);
            else offers.OwnedBy(next.offer, client);
            continue;
        }
        Reply<xcb_get_property_reply_t> reply(static_cast<xcb_get_property_reply_t*>(raw));
        auto it = std::find_if(requests.begin(), requests.end(), [&](const Request& r) { return r.offer == next.offer; });
        if (it == requests.end()) continue;
        const bool piece = next.kind == PendingRead::Kind::Piece;
        if (!piece) it->reading = false;
        if (!offers.Wanted(next.offer)) continue;
        if (piece) OnPiece(*it, reply.get());
        else if (it->dating) OnTimestamp(*it, reply.get());
        else OnAnswer(*it, reply.get());
    }
}

void XcbClipboard::Impl::OnAnswer(Request& request, const xcb_get_property_reply_t* reply) {
    if (reply == nullptr || reply->type == XCB_NONE) {
        // Gone before we read it (the answer to an earlier request, read and
        // deleted already): the next answer or a repeated request brings it.
        return;
    }
    if (reply->type == incrAtom) {
        // Deleting the INCR property (in Read) asked for the first piece.
        request.stage = Request::Stage::Incr;
        request.incoming.clear();
        request.incrType = XCB_NONE;
        return;
    }
    if (reply->format != 8) {
        Drop(request);
        return;
    }
    Finish(request, reply->type,
           std::string_view(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply))));
}

// The owner found at start said when it took the clipboard (reply null or
// not a time: it did not); now its text is asked for.
void XcbClipboard::Impl::OnTimestamp(Request& request, const xcb_get_property_reply_t* reply) {
    xcb_timestamp_t stamp = XCB_CURRENT_TIME;
    if (reply != nullptr && reply->type == XCB_ATOM_INTEGER && reply->format == 32 &&
        xcb_get_property_value_length(reply) >= 4)
        stamp = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    request.dating = false;
    offers.Dated(request.offer, BeforeStart(stamp));
    if (!request.current) {
        Drop(request);  // a request now would go to the owner after it
        return;
    }
    request.asks = 0;
    Ask(request, utf8Atom);
}

// An INCR transfer: each new value of the property is the next piece; our
// deleting it asks for the one after; an empty piece ends the text.
void XcbClipboard::Impl::OnPropertyNotify(const xcb_property_notify_event_t& event) {
    if (event.window != window || event.state != XCB_PROPERTY_NEW_VALUE) return;
    if (event.atom == timeAtom) {
        serverTime = event.time;
        serverTimeKnown = true;
        return;
    }
    Request* request = ByProperty(event.atom);
    if (request == nullptr || request->stage != Request::Stage::Incr) return;
    // Past the kept length only the piece's size is fetched, to see the end.
    const std::size_t room = kMaxTextBytes - std::min(kMaxTextBytes, request->incoming.size());
    Read(*request, true, static_cast<uint32_t>((room + 3) / 4));
}

void XcbClipboard::Impl::OnPiece(Request& request, const xcb_get_property_reply_t* reply) {
    if (reply == nullptr) {
        Drop(request);
        return;
    }
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    if (length + reply->bytes_after == 0) {
        const std::string whole = std::move(request.incoming);
        Finish(request, request.incrType, whole);
        return;
    }
    if (reply->format != 8) return;
    if (request.incrType == XCB_NONE) request.incrType = reply->type;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
    const std::size_t room = kMaxTextBytes - std::min(kMaxTextBytes, request.incoming.size());
    request.incoming.append(bytes, std::min(length, room));
}

// While we hold the clipboard it is empty: every request is refused. Who
// asks is noted, for a manager putting back what we took asks first.
void XcbClipboard::Impl::OnSelectionRequest(const xcb_selection_request_event_t& event) {
    // Who asks is asked of the server before we answer, while it still runs.
    if (event.selection == clipboardAtom && event.owner == window && offers.KeyerHolds())
        AskClient(event.requestor, 0, XClient(event.requestor));
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = event.time;
    notify.requestor = event.requestor;
    notify.selection = event.selection;
    notify.target = event.target;
    notify.property = XCB_NONE;
    xcb_send_event(conn.get(), 0, event.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(conn.get());
}

void XcbClipboard::Impl::Finish(Request& request, xcb_atom_t type, std::string_view bytes) {
    // The text is taken as plain characters; nothing here reads it as markup.
    offers.Answered(request.offer,
                    type == XCB_ATOM_STRING ? Utf8ToCp1252(Latin1ToUtf8(bytes)) : Utf8ToCp1252(bytes));
    request.incoming.clear();
}

// Holds the clipboard with nothing in it, as of the latest change we know:
// should another program have taken it since, the server keeps that one.
void XcbClipboard::Impl::Hold() {
    xcb_set_selection_owner(conn.get(), window, clipboardAtom, lastChange);
    xcb_flush(conn.get());
}

XcbClipboard::XcbClipboard(const char* display, int64_t startedNs) : impl_(std::make_unique<Impl>(display, startedNs)) {
    impl_->Connect();
}

// /proc/self/stat's field 22: the start in clock ticks since boot, on the
// clock CLOCK_BOOTTIME reads.
int64_t XcbClipboard::ProcessStartNs() {
    const int64_t now = MonotonicNs();
    const sys::Fd stat(sys::Current().Open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    if (!stat) return now;
    char buffer[1024];
    const ssize_t got = sys::Current().Read(stat.Get(), buffer, sizeof buffer - 1);
    if (got <= 0) return now;
    buffer[got] = '\0';
    // The command name, in parentheses, may hold spaces: fields count from its end.
    const char* field = std::strrchr(buffer, ')');
    for (int n = 2; field != nullptr && n < 22; ++n) field = std::strchr(field + 1, ' ');
    const long ticksPerSec = sysconf(_SC_CLK_TCK);
    if (field == nullptr || ticksPerSec <= 0) return now;
    const long long ticks = std::strtoll(field + 1, nullptr, 10);
    const int64_t sinceStartNs = ClockNs(CLOCK_BOOTTIME) - ticks * (kNsPerSec / ticksPerSec);
    return sinceStartNs >= 0 ? now - sinceStartNs : now;
}

XcbClipboard::~XcbClipboard() {
    impl_->Disconnect();
    impl_->timerNotifier.reset();
}

bool XcbClipboard::Connected() const { return impl_->Alive(); }

bool XcbClipboard::ReadText(std::string& text) {
    text.clear();
    if (!impl_->Alive()) {
        impl_->TryReconnect();
        if (!impl_->Alive()) return false;
    }
    impl_->Resume();
    impl_->Drain();
    if (!impl_->Alive()) return false;
    text = impl_->offers.Read();
    return true;
}

std::string XcbClipboard::TakeTextBeforeStart() { return impl_->offers.TakeTextBeforeStart(); }

void XcbClipboard::Empty(bool harmlessAgain) {
    if (!impl_->offers.Take(harmlessAgain) || !impl_->Alive()) return;
    impl_->Hold();
    impl_->Drain();
}

}  // namespace zor

#include "platform/real/XcbClipboard.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "platform/Cp1252.h"

namespace zor {

namespace {

// The keyer looks at the first 255 bytes of a command; this much of a larger
// text is kept, so a huge copy costs neither memory nor time on the UI thread.
constexpr std::size_t kMaxTextBytes = 64 * 1024;

// A lost X server is looked for again no more often than this.
constexpr auto kReconnectInterval = std::chrono::seconds(1);

// Each new owner is asked to put its answer into the next of these properties,
// so a late answer of an owner that has been replaced lands where nobody looks
// and cannot pass for the new owner's text.
constexpr std::size_t kProperties = 4;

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

}  // namespace

struct XcbClipboard::Impl {
    // Where the answer to the current owner stands.
    enum class Stage {
        Idle,           // nothing asked, or the answer is in
        WaitingUtf8,    // asked for UTF8_STRING
        WaitingString,  // refused UTF-8, asked for Latin-1 STRING
        Incr,           // the owner sends a large text in pieces
    };

    explicit Impl(const char* name) : hasDisplay(name != nullptr), display(name != nullptr ? name : "") {}

    bool Alive() const { return conn && xcb_connection_has_error(conn.get()) == 0; }

    bool Connect();
    bool Unusable(const char* why);
    void Disconnect();
    void TryReconnect();
    void Drain();
    void Handle(const xcb_generic_event_t* event);
    void OnNewOwner(xcb_window_t owner, xcb_timestamp_t time);
    void Ask(xcb_atom_t target);
    void OnSelectionNotify(const xcb_selection_notify_event_t& event);
    void OnPropertyNotify(const xcb_property_notify_event_t& event);
    void Finish(xcb_atom_t type, std::string_view bytes);
    void Forget();

    const bool hasDisplay;
    const std::string display;

    Connection conn;
    std::unique_ptr<QSocketNotifier> notifier;
    xcb_window_t window = XCB_NONE;
    uint8_t xfixesFirstEvent = 0;
    xcb_atom_t clipboardAtom = XCB_NONE;
    xcb_atom_t utf8Atom = XCB_NONE;
    xcb_atom_t incrAtom = XCB_NONE;
    std::array<xcb_atom_t, kProperties> properties{};
    std::size_t nextProperty = 0;

    Stage stage = Stage::Idle;
    xcb_atom_t property = XCB_NONE;  // where the current owner was asked to answer
    xcb_timestamp_t requestTime = XCB_CURRENT_TIME;
    xcb_atom_t incrType = XCB_NONE;
    std::string incoming;  // pieces of an INCR answer, raw

    std::string text;  // the current owner's text in Windows-1252; "" until it came

    std::chrono::steady_clock::time_point lastAttempt;
    bool told = false;  // the operator has been told why the clipboard cannot be used
};

// A server that takes the connection but lacks what we need will not get it
// on the next attempt either: say so once, since the keyer then never sees a
// command and would otherwise fail without a word.
bool XcbClipboard::Impl::Unusable(const char* why) {
    if (!told) std::fprintf(stderr, "Clipboard: %s\n", why);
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

    static constexpr const char* kNames[] = {"CLIPBOARD", "UTF8_STRING", "INCR", "_ZOR_SELECTION_0",
                                             "_ZOR_SELECTION_1", "_ZOR_SELECTION_2", "_ZOR_SELECTION_3"};
    static_assert(std::size(kNames) == 3 + kProperties);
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

    // The requestor: never mapped; it only receives the owners' answers.
    const xcb_window_t requestor = xcb_generate_id(c.get());
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;  // INCR pieces
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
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
    xfixesFirstEvent = xfixes->first_event;
    clipboardAtom = atoms[0];
    utf8Atom = atoms[1];
    incrAtom = atoms[2];
    for (std::size_t i = 0; i < kProperties; ++i) properties[i] = atoms[3 + i];
    Forget();

    // Without an event loop (no application yet) ReadText still drains the
    // connection itself; the notifier only lets answers in between ticks.
    if (QCoreApplication::instance() != nullptr) {
        notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(conn.get()), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
    }
    OnNewOwner(owner->owner, XCB_CURRENT_TIME);
    xcb_flush(conn.get());
    Drain();
    return Alive();
}

void XcbClipboard::Impl::Disconnect() {
    notifier.reset();
    conn.reset();
    window = XCB_NONE;
    Forget();
}

void XcbClipboard::Impl::TryReconnect() {
    if (std::chrono::steady_clock::now() - lastAttempt < kReconnectInterval) return;
    Disconnect();
    Connect();
}

void XcbClipboard::Impl::Forget() {
    text.clear();
    incoming.clear();
    stage = Stage::Idle;
}

// Handles everything the server has sent, the events xcb already read into
// its queue while waiting for a reply included (the socket notifier does not
// fire for those). Never waits.
void XcbClipboard::Impl::Drain() {
    if (!conn) return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn.get())) {
        Handle(event);
        std::free(event);
    }
    if (!Alive()) {
        // A dead socket stays readable: stop watching it until we reconnect.
        if (notifier) notifier->setEnabled(false);
        Forget();
    }
}

void XcbClipboard::Impl::Handle(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7F;
    if (type == 0) return;  // an X error, for instance on an owner's window that went away
    if (type == XCB_SELECTION_NOTIFY) {
        OnSelectionNotify(*reinterpret_cast<const xcb_selection_notify_event_t*>(event));
    } else if (type == XCB_PROPERTY_NOTIFY) {
        OnPropertyNotify(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
    } else if (type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto& notify = *reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
        if (notify.selection == clipboardAtom) OnNewOwner(notify.owner, notify.timestamp);
    }
}

// A new owner means new content: what the old one held is gone at once, and
// an answer the old one still owes is no longer waited for.
void XcbClipboard::Impl::OnNewOwner(xcb_window_t owner, xcb_timestamp_t time) {
    Forget();
    if (owner == XCB_NONE) return;
    property = properties[nextProperty];
    nextProperty = (nextProperty + 1) % kProperties;
    // The time of the change, so an owner that checks it sees a request made
    // while it holds the selection.
    requestTime = time;
    stage = Stage::WaitingUtf8;
    Ask(utf8Atom);
}

void XcbClipboard::Impl::Ask(xcb_atom_t target) {
    xcb_convert_selection(conn.get(), window, clipboardAtom, target, property, requestTime);
    xcb_flush(conn.get());
}

void XcbClipboard::Impl::OnSelectionNotify(const xcb_selection_notify_event_t& event) {
    if (event.requestor != window || event.selection != clipboardAtom) return;
    const bool waiting = stage == Stage::WaitingUtf8 || stage == Stage::WaitingString;
    if (event.property == XCB_NONE) {
        // Refused. An owner without UTF-8 may still have Latin-1 text; one
        // that refuses both has no text.
        if (stage == Stage::WaitingUtf8 && event.target == utf8Atom) {
            stage = Stage::WaitingString;
            Ask(XCB_ATOM_STRING);
        } else if (stage == Stage::WaitingString && event.target == XCB_ATOM_STRING) {
            stage = Stage::Idle;
        }
        return;
    }
    if (!waiting || event.property != property) {
        // An answer nobody waits for any more: clear it away, unless it is
        // the property an INCR transfer is using right now.
        if (stage != Stage::Incr || event.property != property)
            xcb_delete_property(conn.get(), window, event.property);
        xcb_flush(conn.get());
        return;
    }

    // From the server, which has the answer already: no wait on the owner.
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn.get(),
        xcb_get_property(conn.get(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxTextBytes / 4),
        nullptr));
    xcb_delete_property(conn.get(), window, property);
    xcb_flush(conn.get());
    if (!reply) {
        stage = Stage::Idle;
        return;
    }
    if (reply->type == incrAtom) {
        // Deleting the INCR property (above) asks for the first piece.
        stage = Stage::Incr;
        incoming.clear();
        incrType = XCB_NONE;
        return;
    }
    if (reply->format != 8) {
        stage = Stage::Idle;
        return;
    }
    Finish(reply->type, std::string_view(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                         static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))));
}

// An INCR transfer: each new value of the property is the next piece; our
// deleting it asks for the one after; an empty piece ends the text.
void XcbClipboard::Impl::OnPropertyNotify(const xcb_property_notify_event_t& event) {
    if (stage != Stage::Incr || event.window != window || event.atom != property ||
        event.state != XCB_PROPERTY_NEW_VALUE)
        return;
    // Past the kept length only the piece's size is fetched, to see the end.
    const std::size_t room = kMaxTextBytes - incoming.size();
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        conn.get(),
        xcb_get_property(conn.get(), 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                         static_cast<uint32_t>((room + 3) / 4)),
        nullptr));
    xcb_delete_property(conn.get(), window, property);
    xcb_flush(conn.get());
    if (!reply) {
        stage = Stage::Idle;
        incoming.clear();
        return;
    }
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (length + reply->bytes_after == 0) {
        const std::string whole = std::move(incoming);
        Finish(incrType, whole);
        return;
    }
    if (reply->format != 8) return;
    if (incrType == XCB_NONE) incrType = reply->type;
    const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    incoming.append(bytes, std::min(length, room));
}

void XcbClipboard::Impl::Finish(xcb_atom_t type, std::string_view bytes) {
    stage = Stage::Idle;
    incoming.clear();
    // The text is taken as plain characters; nothing here reads it as markup.
    text = type == XCB_ATOM_STRING ? Utf8ToCp1252(Latin1ToUtf8(bytes)) : Utf8ToCp1252(bytes);
}

XcbClipboard::XcbClipboard(const char* display) : impl_(std::make_unique<Impl>(display)) { impl_->Connect(); }

XcbClipboard::~XcbClipboard() { impl_->Disconnect(); }

bool XcbClipboard::Connected() const { return impl_->Alive(); }

bool XcbClipboard::ReadText(std::string& text) {
    text.clear();
    if (!impl_->Alive()) {
        impl_->TryReconnect();
        if (!impl_->Alive()) return false;
    }
    impl_->Drain();
    if (!impl_->Alive()) return false;
    text = impl_->text;
    return true;
}

void XcbClipboard::Empty() {
    impl_->Forget();
    if (!impl_->Alive()) return;
    // Any client may set the owner to None; the owner is told it lost the
    // selection, and the change comes back to us as an owner-None notice.
    xcb_set_selection_owner(impl_->conn.get(), XCB_NONE, impl_->clipboardAtom, XCB_CURRENT_TIME);
    xcb_flush(impl_->conn.get());
    impl_->Drain();
}

}  // namespace zor

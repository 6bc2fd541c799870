#include "platform/real/XcbConnection.h"

#include <poll.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>

#include "platform/real/MonotonicClock.h"
#include "platform/os/Sys.h"

namespace zor {

static_assert(kXNone == XCB_NONE && kXCurrentTime == XCB_CURRENT_TIME);
static_assert(kXAtomString == XCB_ATOM_STRING && kXAtomInteger == XCB_ATOM_INTEGER);

namespace {

// How long closing the connection waits for the X server to have read what
// we sent last (see Settle): far more than a busy server needs, and little
// delay at exit should the server be stopped.
constexpr int64_t kSettleNs = 250'000'000;

struct ConnectionClose {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionClose>;

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

struct XcbConnection::Impl {
    // A read whose reply is still to come, in the order sent.
    struct PendingRead {
        unsigned int sequence = 0;
        SelectionRequests::Tag tag;
    };

    bool NextReply(SelectionRequests::Input& input, const uint32_t* upTo);
    void Translate(const xcb_generic_event_t* event, SelectionRequests::Input& input) const;

    Connection conn;
    uint8_t xfixesFirstEvent = 0;
    XWindow window = XCB_NONE;
    std::deque<PendingRead> reads;
    Reply<xcb_generic_event_t> event;  // taken from xcb, not yet handed on
    Reply<void> reply;                 // the value handed on last
};

XcbConnection::ConnectFn XcbConnection::DefaultConnect() {
    return [](const char* display, int* screen) { return xcb_connect(display, screen); };
}

std::unique_ptr<XcbConnection> XcbConnection::Open(const char* display, const ConnectFn& connect,
                                                   std::string* unusable) {
    const auto fail = [unusable](const char* why) -> std::unique_ptr<XcbConnection> {
        if (unusable != nullptr) *unusable = why;
        return nullptr;
    };
    int screenNumber = 0;
    Connection c(connect(display, &screenNumber));
    if (!c || xcb_connection_has_error(c.get()) != 0) return nullptr;

    const xcb_setup_t* setup = xcb_get_setup(c.get());
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return fail("the X display has no such screen");
    const xcb_screen_t* screen = screens.data;

    // The round trips below are answered by the X server itself, at once;
    // nothing here waits on another client.
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c.get(), &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0) return fail("the X server lacks the XFIXES extension");
    // The extension must be told which version we speak before its first use.
    Reply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        c.get(), xcb_xfixes_query_version(c.get(), XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    if (!version) return fail("the X server's XFIXES extension does not answer");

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
    static_assert(std::size(kNames) == kFirstProperty + SelectionRequests::kProperties);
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
    if (!allAtoms) return nullptr;

    // Never mapped: it receives the owners' answers, and owns the clipboard
    // while we hold it empty.
    const xcb_window_t requestor = xcb_generate_id(c.get());
    const uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;  // INCR pieces
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, requestor, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &eventMask);
    // The server's time now: the property change comes back stamped with it,
    // and the keyer's start is that less the time since.
    const int64_t timeAskedNs = MonotonicNs();
    xcb_change_property(c.get(), XCB_PROP_MODE_APPEND, requestor, atoms[4], XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_xfixes_select_selection_input(c.get(), requestor, atoms[0],
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Asked after the selection is watched, so no change can fall between.
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), atoms[0]), nullptr));
    if (!owner) return nullptr;

    auto impl = std::make_unique<Impl>();
    impl->xfixesFirstEvent = xfixes->first_event;
    impl->window = requestor;
    SelectionRequests::Setup facts;
    facts.window = requestor;
    facts.clientMask = ~setup->resource_id_mask;
    facts.xres = hasXres;
    facts.clipboard = atoms[0];
    facts.utf8 = atoms[1];
    facts.incr = atoms[2];
    facts.timestamp = atoms[3];
    facts.time = atoms[4];
    for (std::size_t i = 0; i < SelectionRequests::kProperties; ++i) facts.properties[i] = atoms[kFirstProperty + i];
    facts.timeAskedNs = timeAskedNs;
    xcb_flush(c.get());
    impl->conn = std::move(c);
    std::unique_ptr<XcbConnection> made(new XcbConnection(std::move(impl)));
    made->setup_ = facts;
    made->ownerAtOpen_ = owner->owner;
    return made;
}

XcbConnection::XcbConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XcbConnection::~XcbConnection() = default;

int XcbConnection::Fd() const { return xcb_get_file_descriptor(impl_->conn.get()); }

bool XcbConnection::Alive() const { return xcb_connection_has_error(impl_->conn.get()) == 0; }

// Takes the oldest reply if it has come: with upTo, only one to a request the
// server carried out before the event of that sequence number, so a reply is
// handed on before the events that followed it and after those before.
bool XcbConnection::Impl::NextReply(SelectionRequests::Input& input, const uint32_t* upTo) {
    if (reads.empty() || xcb_connection_has_error(conn.get()) != 0) return false;
    const PendingRead next = reads.front();
    if (upTo != nullptr && static_cast<int32_t>(*upTo - next.sequence) < 0) return false;
    void* raw = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(conn.get(), next.sequence, &raw, &error) == 0) return false;  // not in yet
    reads.pop_front();
    std::free(error);
    reply.reset(raw);
    input = SelectionRequests::Input{};
    input.tag = next.tag;
    if (next.tag.kind == SelectionRequests::Tag::Kind::Client) {
        input.kind = SelectionRequests::Input::Kind::ClientReply;
        const auto* ids = static_cast<const xcb_res_query_client_ids_reply_t*>(raw);
        if (ids == nullptr) return true;
        for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem > 0; xcb_res_client_id_value_next(&it)) {
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 && it.data->length >= 4) {
                input.hasPid = true;
                input.pid = *xcb_res_client_id_value_value(it.data);
            }
        }
        return true;
    }
    input.kind = SelectionRequests::Input::Kind::PropertyReply;
    const auto* property = static_cast<const xcb_get_property_reply_t*>(raw);
    if (property == nullptr) {
        input.failed = true;
        return true;
    }
    input.type = property->type;
    input.format = property->format;
    input.value = std::string_view(static_cast<const char*>(xcb_get_property_value(property)),
                                   static_cast<std::size_t>(xcb_get_property_value_length(property)));
    input.bytesAfter = property->bytes_after;
    return true;
}

void XcbConnection::Impl::Translate(const xcb_generic_event_t* e, SelectionRequests::Input& input) const {
    using Kind = SelectionRequests::Input::Kind;
    input = SelectionRequests::Input{};
    input.kind = Kind::Other;
    const uint8_t type = e->response_type & 0x7F;
    if (type == XCB_SELECTION_NOTIFY) {
        const auto& n = *reinterpret_cast<const xcb_selection_notify_event_t*>(e);
        input.kind = Kind::SelectionNotify;
        input.window = n.requestor;
        input.selection = n.selection;
        input.target = n.target;
        input.property = n.property;
        input.time = n.time;
    } else if (type == XCB_PROPERTY_NOTIFY) {
        const auto& n = *reinterpret_cast<const xcb_property_notify_event_t*>(e);
        input.kind = Kind::PropertyNotify;
        input.window = n.window;
        input.property = n.atom;
        input.time = n.time;
        input.newValue = n.state == XCB_PROPERTY_NEW_VALUE;
    } else if (type == XCB_SELECTION_REQUEST) {
        const auto& r = *reinterpret_cast<const xcb_selection_request_event_t*>(e);
        input.kind = Kind::SelectionRequest;
        input.owner = r.owner;
        input.requestor = r.requestor;
        input.selection = r.selection;
        input.target = r.target;
        input.property = r.property;
        input.time = r.time;
    } else if (type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto& n = *reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
        input.kind = Kind::NewOwner;
        input.owner = n.owner;
        input.selection = n.selection;
        input.time = n.selection_timestamp;
    }
}

bool XcbConnection::Next(SelectionRequests::Input& input, bool events) {
    xcb_connection_t* c = impl_->conn.get();
    if (!impl_->event && events) impl_->event.reset(xcb_poll_for_event(c));
    const uint32_t* upTo = impl_->event ? &impl_->event->full_sequence : nullptr;
    if (impl_->NextReply(input, upTo)) return true;
    if (!impl_->event) return false;
    impl_->Translate(impl_->event.get(), input);
    impl_->event.reset();
    return true;
}

void XcbConnection::Send(const std::vector<SelectionRequests::Action>& actions) {
    using Kind = SelectionRequests::Action::Kind;
    xcb_connection_t* c = impl_->conn.get();
    const xcb_window_t window = impl_->window;
    const XAtom clipboard = setup_.clipboard;
    for (const SelectionRequests::Action& a : actions) {
        switch (a.kind) {
            case Kind::Convert:
                xcb_convert_selection(c, window, clipboard, a.target, a.property, a.time);
                break;
            case Kind::Read: {
                const unsigned int sequence =
                    xcb_get_property(c, 0, window, a.property, XCB_GET_PROPERTY_TYPE_ANY, 0, a.words).sequence;
                xcb_delete_property(c, window, a.property);
                impl_->reads.push_back({sequence, a.tag});
                break;
            }
            case Kind::Delete: xcb_delete_property(c, window, a.property); break;
            case Kind::AskClient: {
                const xcb_res_client_id_spec_t whose{a.window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
                impl_->reads.push_back({xcb_res_query_client_ids(c, 1, &whose).sequence, a.tag});
                break;
            }
            case Kind::Refuse: {
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = a.time;
                notify.requestor = a.window;
                notify.selection = a.selection;
                notify.target = a.target;
                notify.property = XCB_NONE;
                xcb_send_event(c, 0, a.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
                break;
            }
            case Kind::Hold: xcb_set_selection_owner(c, window, clipboard, a.time); break;
        }
    }
    if (!actions.empty()) xcb_flush(c);
}

// The keyer takes the exit command by holding the clipboard empty and then
// ends at once; without this wait the server could lose that holding, the
// command would stay on the clipboard, and the next start would obey it and
// end too. So before we close, the server answers a request sent after all
// the others, which it does only once it has carried them out.
void XcbConnection::Settle() {
    if (!Alive()) return;
    xcb_connection_t* c = impl_->conn.get();
    const unsigned int sequence = xcb_get_input_focus(c).sequence;
    if (xcb_flush(c) <= 0) return;
    const int64_t deadline = MonotonicNs() + kSettleNs;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        const int answered = xcb_poll_for_reply(c, sequence, &reply, &error);
        std::free(reply);
        std::free(error);
        if (answered != 0 || !Alive()) return;
        const int64_t left = deadline - MonotonicNs();
        if (left <= 0) return;
        pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
        sys::Current().Poll(&ready, 1, static_cast<int>((left + kNsPerMs - 1) / kNsPerMs));
    }
}

}  // namespace zor

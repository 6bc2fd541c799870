// The clipboard reader against a real X server (Xvfb), with xclip in the
// logger's part and an owner that never answers. The bounds are generous:
// they catch a hang or a freeze, they do not measure speed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Latin1Owner.h"
#include "Processes.h"
#include "QtApp.h"
#include "Xvfb.h"
#include "platform/os/Sys.h"
#include "platform/real/XcbClipboard.h"

namespace zor::test {
namespace {

using Clock = std::chrono::steady_clock;

std::string Hex(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
        out += ' ';
    }
    if (text.size() > 40) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out.empty() ? "(empty)" : out;
}

std::string Xclip() { return FindOnPath("xclip"); }

// Puts text on the clipboard of display as a logger does. xclip forks off a
// process that serves the text; this returns once the first one has gone, so
// the new owner may still be on its way. Returns "" or what failed.
std::string SetClipboard(const std::string& display, const std::string& text) {
    const std::string xclip = Xclip();
    if (xclip.empty()) return "xclip not found on PATH (Debian package xclip)";
    const std::vector<std::string> argv{xclip, "-selection", "clipboard", "-i"};
    Process::Options options;
    options.env = {"DISPLAY=" + display};
    options.pipeStdin = true;
    Process p(argv, options);
    if (!p.Error().empty()) return "xclip: " + p.Error();
    p.WriteStdinAndClose(text);
    const int status = p.Wait(20000);
    if (status == -1) return "xclip -i did not return";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "xclip -i failed";
    return "";
}

// What another program pasting from the clipboard gets ("" when nothing).
// The event loop runs meanwhile: the clipboard under test may be the owner
// that has to answer.
std::string ClipboardOutput(const std::string& display) {
    const std::string xclip = Xclip();
    if (xclip.empty()) return "xclip not found on PATH (Debian package xclip)";
    Process::Options options;
    options.env = {"DISPLAY=" + display};
    options.pipeStdout = true;
    Process p({xclip, "-selection", "clipboard", "-o"}, options);
    auto out = std::async(std::launch::async, [&p] { return p.ReadAll(10000); });
    while (out.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) RunLoopFor(10);
    p.Wait(10000);
    return out.get();
}

// The window owning CLIPBOARD now (XCB_NONE: none), as the X server tells it.
xcb_window_t SelectionOwner(const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_window_t owner = XCB_NONE;
    static const char kClipboard[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kClipboard - 1, kClipboard), nullptr);
    if (atom != nullptr) {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        if (reply != nullptr) owner = reply->owner;
        std::free(reply);
    }
    std::free(atom);
    xcb_disconnect(c);
    return owner;
}

int64_t MonotonicNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Reads the clipboard the way the keyer's tick does, with the event loop
// running in between (for the clipboard's socket notifier), until done()
// accepts what was read or timeoutMs passed.
// Returns whether done() accepted; last holds the last text read.
bool TickUntil(XcbClipboard& clipboard, const std::function<bool(bool ok, const std::string& text)>& done,
               std::string* last = nullptr, int timeoutMs = 15000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string text;
    while (true) {
        const bool ok = clipboard.ReadText(text);
        if (last != nullptr) *last = text;
        if (done(ok, text)) return true;
        if (Clock::now() >= deadline) return false;
        RunLoopFor(10);
    }
}

// One X server for the whole binary (ctest runs each case in a process of its own).
class ClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        App();
        server_ = new Xvfb;
        startError_ = server_->Start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_EQ(startError_, "");
        ASSERT_NE(Xclip(), "") << "xclip not found on PATH (Debian package xclip)";
        clipboard_ = std::make_unique<XcbClipboard>(Display().c_str());
        ASSERT_TRUE(clipboard_->Connected()) << "cannot connect to Xvfb on " << Display();
        clipboard_->Empty(false);  // a clean clipboard whatever the case before left
    }

    static std::string Display() { return server_->Display(); }

    // Sets text with xclip and ticks until the clipboard reads want.
    ::testing::AssertionResult SetAndRead(const std::string& input, const std::string& want) {
        const std::string error = SetClipboard(Display(), input);
        if (!error.empty()) return ::testing::AssertionFailure() << error;
        return Reads(want);
    }

    ::testing::AssertionResult Reads(const std::string& want) {
        std::string last;
        if (TickUntil(*clipboard_, [&](bool ok, const std::string& text) { return ok && text == want; }, &last))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "wanted " << Hex(want) << ", last read " << Hex(last);
    }

    static Xvfb* server_;
    static std::string startError_;
    std::unique_ptr<XcbClipboard> clipboard_;
};

Xvfb* ClipboardTest::server_ = nullptr;
std::string ClipboardTest::startError_;

struct TextCase {
    const char* name;
    bool latin1Owner;  // an owner with Latin-1 STRING only, else xclip with UTF-8
    std::string input;
    std::string expected;  // Windows-1252
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ClipboardTextTest : public ClipboardTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ClipboardTextTest, ArrivesInWindows1252) {
    const TextCase& c = GetParam();
    if (!c.latin1Owner) {
        EXPECT_TRUE(SetAndRead(c.input, c.expected));
        return;
    }
    {
        Latin1Owner owner(Display(), c.input);
        ASSERT_EQ(owner.Error(), "");
        EXPECT_TRUE(Reads(c.expected));
        EXPECT_GE(owner.Refusals(), 1) << "UTF-8 was never asked for";
    }
    // An owner that closes its connection takes its text with it.
    EXPECT_TRUE(Reads(""));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, ClipboardTextTest,
    ::testing::Values(
        TextCase{"Ascii", false, "{$QuorinZOR;1;1;CQ TEST;100;0}", "{$QuorinZOR;1;1;CQ TEST;100;0}"},
        TextCase{"Utf8", false, "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},  // é€
        // Refused UTF-8, then asked again for Latin-1.
        TextCase{"Latin1Owner", true, "DL1ABC \xE9", "DL1ABC \xE9"},
        // Latin-1 0x80 is a control character, not the euro sign of Windows-1252.
        TextCase{"Latin1ControlByte", true, "A\x80", "A?"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A text whose owner took the clipboard before the keyer started is never
// read (xclip answers no TIMESTAMP: as old as can be), and is told once; one
// that comes after the start is read.
TEST_F(ClipboardTest, TextOwnedBeforeStartIsNotReadButToldOnce) {
    ASSERT_TRUE(SetAndRead("{$QuorinZOR;1;8;}", "{$QuorinZOR;1;8;}"));
    XcbClipboard late(Display().c_str(), MonotonicNowNs());
    std::vector<std::string> told;
    EXPECT_FALSE(TickUntil(late, [&](bool ok, const std::string& text) {
        const std::string before = late.TakeTextBeforeStart();
        if (!before.empty()) told.push_back(before);
        return ok && !text.empty();
    }, nullptr, 1000));
    EXPECT_EQ(told, std::vector<std::string>{"{$QuorinZOR;1;8;}"});
    ASSERT_EQ(SetClipboard(Display(), "599 001"), "");
    std::string last;
    EXPECT_TRUE(TickUntil(late, [](bool ok, const std::string& text) { return ok && text == "599 001"; }, &last))
        << Hex(last);
}

TEST_F(ClipboardTest, NewTextReplacesOldAndTheOldNeverComesBack) {
    ASSERT_TRUE(SetAndRead("FIRST", "FIRST"));
    ASSERT_EQ(SetClipboard(Display(), "SECOND"), "");
    std::vector<std::string> seen;
    ASSERT_TRUE(TickUntil(*clipboard_, [&](bool ok, const std::string& text) {
        if (ok && (seen.empty() || seen.back() != text)) seen.push_back(text);
        return text == "SECOND";
    }));
    // FIRST until the new owner is announced, then nothing or SECOND.
    bool moved = false;
    for (const std::string& text : seen) {
        if (text != "FIRST") moved = true;
        EXPECT_TRUE(text == "FIRST" ? !moved : text == "" || text == "SECOND") << Hex(text);
    }
    for (int i = 0; i < 10; ++i) {
        RunLoopFor(10);
        std::string text;
        ASSERT_TRUE(clipboard_->ReadText(text));
        EXPECT_EQ(text, "SECOND");
    }
}

// As a Windows program empties it: the keyer holds the clipboard with
// nothing in it (a manager can tell that from an owner that has gone).
TEST_F(ClipboardTest, EmptyTakesTheTextOffTheClipboard) {
    ASSERT_TRUE(SetAndRead("{$QuorinZOR;1;8;}", "{$QuorinZOR;1;8;}"));
    clipboard_->Empty(false);
    std::string text = "unchanged";
    ASSERT_TRUE(clipboard_->ReadText(text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(ClipboardOutput(Display()), "");
    EXPECT_NE(SelectionOwner(Display()), static_cast<xcb_window_t>(XCB_NONE)) << "nobody holds the clipboard";
    RunLoopFor(100);
    ASSERT_TRUE(clipboard_->ReadText(text));
    EXPECT_EQ(text, "");
    // And the next command is read as usual.
    EXPECT_TRUE(SetAndRead("{$QuorinZOR;1;9;}", "{$QuorinZOR;1;9;}"));
}

TEST_F(ClipboardTest, OwnerThatNeverAnswersGivesNoTextAndNoFreeze) {
    ASSERT_TRUE(SetAndRead("BEFORE", "BEFORE"));
    Process::Options options;
    options.pipeStdout = true;
    Process silent({ZOR_SILENT_OWNER, Display()}, options);
    std::string line;
    ASSERT_TRUE(silent.ReadLine(line, 10000)) << "zor-silent-owner did not start: " << silent.Error();
    ASSERT_EQ(line, "ready");
    // The old text goes the moment the new owner is announced.
    ASSERT_TRUE(Reads(""));

    // A freeze detector, not a benchmark: a wait on the owner takes seconds,
    // so the bound is on all 20 reads together and is loose enough for a
    // loaded sanitizer run to be descheduled for most of a second. Even a
    // 50 ms wait in every read still goes over it.
    Clock::duration reading{};
    for (int i = 0; i < 20; ++i) {
        std::string text = "unchanged";
        const auto start = Clock::now();
        const bool ok = clipboard_->ReadText(text);
        reading += Clock::now() - start;
        EXPECT_TRUE(ok);
        EXPECT_EQ(text, "");
        RunLoopFor(100);
    }
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(reading).count(), 1000)
        << "20 ReadText calls while the owner never answers";

    // The next owner is asked afresh; the unanswered request is forgotten.
    EXPECT_TRUE(SetAndRead("{$QuorinZOR;1;4;}", "{$QuorinZOR;1;4;}"));
    EXPECT_TRUE(silent.Running()) << "zor-silent-owner ended by itself";
}

// An owner that leaves a request unanswered (Wine, now and then) or refuses
// it (its clipboard busy) is asked again, a few times, and its text is taken
// once however many answers come.
struct LateCase {
    const char* name;
    int ignore;  // requests left unanswered first
    int refuse;  // then refused
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

class ClipboardLateOwnerTest : public ClipboardTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(ClipboardLateOwnerTest, IsAskedAgainAndReadOnce) {
    const LateCase& c = GetParam();
    const std::string command = "{$QuorinZOR;1;8;}";
    Process::Options options;
    options.pipeStdout = true;
    Process owner({ZOR_LATE_OWNER, Display(), std::to_string(c.ignore), std::to_string(c.refuse), command}, options);
    std::string line;
    ASSERT_TRUE(owner.ReadLine(line, 10000)) << "zor-late-owner did not start: " << owner.Error();
    ASSERT_EQ(line, "ready");
    std::string last;
    ASSERT_TRUE(TickUntil(*clipboard_, [&](bool ok, const std::string& text) { return ok && text == command; }, &last))
        << "last read " << Hex(last);
    clipboard_->Empty(false);
    for (int i = 0; i < 10; ++i) {
        RunLoopFor(20);
        std::string text = "unchanged";
        ASSERT_TRUE(clipboard_->ReadText(text));
        EXPECT_EQ(text, "");
    }
    std::vector<std::string> requests;
    while (owner.ReadLine(line, 200)) requests.push_back(line);
    EXPECT_LE(requests.size(), static_cast<std::size_t>(c.ignore + c.refuse + 2)) << "asked after the answer came";
    EXPECT_TRUE(owner.Running());
}

INSTANTIATE_TEST_SUITE_P(Owners, ClipboardLateOwnerTest,
                         ::testing::Values(LateCase{"AnswersTheSecondRequest", 1, 0},
                                           LateCase{"AnswersTheThirdRequest", 2, 0},
                                           LateCase{"RefusesOnceBothWays", 0, 2},
                                           LateCase{"SilentThenBusy", 1, 3}),
                         [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// Without its timer (timerfd_create failing) the clipboard says so once and
// still asks again, from the ticks.
class NoTimerFd : public sys::RealSys {
public:
    int TimerFdCreate(clockid_t, int) override {
        errno = EMFILE;
        return -1;
    }
};

TEST_F(ClipboardTest, WithoutItsTimerTheTicksAskAgain) {
    NoTimerFd noTimer;
    clipboard_.reset();
    sys::ScopedSys scoped(noTimer);
    ::testing::internal::CaptureStderr();
    clipboard_ = std::make_unique<XcbClipboard>(Display().c_str());
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("timerfd_create"), std::string::npos);
    Process::Options options;
    options.pipeStdout = true;
    Process owner({ZOR_LATE_OWNER, Display(), "2", "0", "{$QuorinZOR;1;4;}"}, options);
    std::string line;
    ASSERT_TRUE(owner.ReadLine(line, 10000)) << "zor-late-owner did not start: " << owner.Error();
    EXPECT_TRUE(Reads("{$QuorinZOR;1;4;}"));
    clipboard_.reset();  // before the stand-in system calls go
}

// Asking again has its bounds: an owner that never answers gets a handful
// of requests, not one every 40 ms for as long as it holds the clipboard.
TEST_F(ClipboardTest, OwnerThatNeverAnswersIsAskedAFewTimesOnly) {
    Process::Options options;
    options.pipeStdout = true;
    Process owner({ZOR_LATE_OWNER, Display(), "1000", "0", "never"}, options);
    std::string line;
    ASSERT_TRUE(owner.ReadLine(line, 10000)) << "zor-late-owner did not start: " << owner.Error();
    ASSERT_EQ(line, "ready");
    int asked = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        std::string text;
        EXPECT_TRUE(clipboard_->ReadText(text));
        EXPECT_EQ(text, "");
        RunLoopFor(50);
        while (owner.ReadLine(line, 0)) ++asked;
    }
    EXPECT_GE(asked, 2) << "never asked again";
    EXPECT_LE(asked, 10);
}

struct LargeCase {
    const char* name;
    std::size_t size;
};
void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }

class ClipboardLargeTextTest : public ClipboardTest, public ::testing::WithParamInterface<LargeCase> {};

// 100 KB goes in one property; 3 MB is more than xclip puts in one request
// and comes in INCR pieces. Either way the command at its head arrives whole.
TEST_P(ClipboardLargeTextTest, KeepsItsHeadAndDoesNotHang) {
    const std::string command = "{$QuorinZOR;1;1;CQ TEST;100;0}";
    std::string input = command;
    while (input.size() < GetParam().size) input += "0123456789ABCDEF";
    input.resize(GetParam().size);
    ASSERT_EQ(SetClipboard(Display(), input), "");
    std::string last;
    EXPECT_TRUE(TickUntil(*clipboard_, [](bool ok, const std::string& text) { return ok && !text.empty(); }, &last));
    EXPECT_GE(last.size(), 255u);
    EXPECT_EQ(last, input.substr(0, last.size()));
    // Still in step afterwards.
    EXPECT_TRUE(SetAndRead("AFTER", "AFTER"));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ClipboardLargeTextTest,
                         ::testing::Values(LargeCase{"HundredKilobytes", 100 * 1000},
                                           LargeCase{"ThreeMegabytesIncr", 3 * 1000 * 1000}),
                         [](const ::testing::TestParamInfo<LargeCase>& info) { return std::string(info.param.name); });

// Its own server, since this one is killed. It is brought back on the same
// number, so that number is taken from a range where no server started with
// -displayfd (which takes the lowest free one) can grab it in between.
TEST(ClipboardServerTest, LostServerReadsFalseThenReconnects) {
    App();
    Xvfb server;
    std::string error = "no free display in :300 to :399";
    for (int number = 300; number < 400 && !error.empty(); ++number) error = server.Start(number);
    ASSERT_EQ(error, "");
    XcbClipboard clipboard(server.Display().c_str());
    ASSERT_TRUE(clipboard.Connected());
    ASSERT_EQ(SetClipboard(server.Display(), "BEFORE"), "");
    ASSERT_TRUE(TickUntil(clipboard, [](bool ok, const std::string& text) { return ok && text == "BEFORE"; }));

    const int number = server.Number();
    server.Stop();
    // Emptying a clipboard whose server has gone must not bring the keyer down.
    clipboard.Empty(false);
    EXPECT_TRUE(TickUntil(clipboard, [](bool ok, const std::string&) { return !ok; }));
    EXPECT_FALSE(clipboard.Connected());
    std::string text = "unchanged";
    EXPECT_FALSE(clipboard.ReadText(text));
    EXPECT_EQ(text, "");
    clipboard.Empty(false);

    // A server back on the same display is found again by a later tick.
    ASSERT_EQ(server.Start(number), "");
    EXPECT_TRUE(TickUntil(clipboard, [](bool ok, const std::string&) { return ok; }));
    EXPECT_TRUE(clipboard.Connected());
    ASSERT_EQ(SetClipboard(server.Display(), "AGAIN"), "");
    EXPECT_TRUE(TickUntil(clipboard, [](bool ok, const std::string& text) { return ok && text == "AGAIN"; }));
}

TEST(ClipboardServerTest, ServerWithoutXfixesReadsFalseAndSaysWhy) {
    App();
    Xvfb server;
    ASSERT_EQ(server.Start(-1, {"-extension", "XFIXES"}), "");
    ::testing::internal::CaptureStderr();
    XcbClipboard clipboard(server.Display().c_str());
    std::string text = "unchanged";
    EXPECT_FALSE(clipboard.ReadText(text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(clipboard.Connected());
    clipboard.Empty(false);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("XFIXES"), std::string::npos);
}

}  // namespace
}  // namespace zor::test

// The clipboard's selection requests without an X server: sequences of what
// a server would send (owner changes, answers, refusals, silence, INCR
// pieces, a manager's put-back), each step with the requests it must send
// and what a tick reads then. The replies come in the order the reads were
// sent, as a server gives them.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/real/SelectionRequests.h"

namespace zor::test {
namespace {

using Input = SelectionRequests::Input;
using Action = SelectionRequests::Action;

// Atoms and windows of the pretend server.
constexpr XAtom kClipboard = 1, kUtf8 = 2, kIncr = 3, kTimestamp = 4, kTime = 5, kTargets = 6;
constexpr XAtom kP0 = 10, kP1 = 11;  // of the eight answer properties, 10 to 17
constexpr XWindow kUs = 0x00200001, kLogger = 0x00400001, kManager = 0x00600001, kOther = 0x00800001;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kStartNs = 1000 * kMs;  // the keyer started at 1 s
constexpr int64_t kConnectNs = 1100 * kMs;  // and connected 100 ms later
constexpr XTime kServerTimeAtConnect = 50'000;  // ms, the server's own clock

std::string Name(uint32_t id) {
    static const std::map<uint32_t, std::string> names = {
        {kClipboard, "CLIPBOARD"}, {kUtf8, "UTF8"},       {kIncr, "INCR"},       {kTimestamp, "TIMESTAMP"},
        {kTime, "_ZOR_TIME"},      {kTargets, "TARGETS"}, {kXAtomString, "STRING"}, {kUs, "us"},
        {kLogger, "logger"},       {kManager, "manager"}, {kOther, "other"}};
    if (auto it = names.find(id); it != names.end()) return it->second;
    if (id >= kP0 && id < kP0 + SelectionRequests::kProperties) {
        std::string name = "P";
        name += static_cast<char>('0' + (id - kP0));
        return name;
    }
    return std::to_string(id);
}

std::string Show(const Action& a) {
    switch (a.kind) {
        case Action::Kind::Convert: return "convert " + Name(a.target) + " " + Name(a.property);
        case Action::Kind::Read: return "read " + Name(a.property) + " " + std::to_string(a.words * 4);
        case Action::Kind::Delete: return "delete " + Name(a.property);
        case Action::Kind::AskClient: return "pid of " + Name(a.window);
        case Action::Kind::Refuse: return "refuse " + Name(a.window) + " " + Name(a.target);
        case Action::Kind::Hold: return "hold at " + std::to_string(a.time);
    }
    return "?";
}

// One step: something the server sent (or the keyer did) at atMs after the
// connect, the requests it must send, and (unless null) what a tick reads.
struct Step {
    enum class Do { Feed, Service, Empty } what = Do::Feed;
    int64_t atMs = 0;
    Input input;
    std::string value;  // a PropertyReply's, held here
    std::vector<std::string> sends;
    std::optional<std::string> reads;
};

Step At(Step::Do what, int64_t atMs) {
    Step s;
    s.what = what;
    s.atMs = atMs;
    return s;
}

Step Owner(int64_t atMs, XWindow owner, XTime time, std::vector<std::string> sends, std::optional<std::string> reads = std::nullopt) {
    Step s = At(Step::Do::Feed, atMs);
    s.input.kind = Input::Kind::NewOwner;
    s.input.selection = kClipboard;
    s.input.owner = owner;
    s.input.time = time;
    s.sends = std::move(sends);
    s.reads = reads;
    return s;
}

// The owner's answer in property (kXNone: a refusal of target).
Step Notify(int64_t atMs, XAtom target, XAtom property, std::vector<std::string> sends, std::optional<std::string> reads = std::nullopt) {
    Step s = At(Step::Do::Feed, atMs);
    s.input.kind = Input::Kind::SelectionNotify;
    s.input.window = kUs;
    s.input.selection = kClipboard;
    s.input.target = target;
    s.input.property = property;
    s.sends = std::move(sends);
    s.reads = reads;
    return s;
}

Step Property(int64_t atMs, XAtom atom, XTime time, std::vector<std::string> sends) {
    Step s = At(Step::Do::Feed, atMs);
    s.input.kind = Input::Kind::PropertyNotify;
    s.input.window = kUs;
    s.input.property = atom;
    s.input.time = time;
    s.sends = std::move(sends);
    return s;
}

// The value of the oldest read still unanswered.
Step Value(int64_t atMs, XAtom type, uint8_t format, std::string value, std::vector<std::string> sends,
           std::optional<std::string> reads = std::nullopt, uint32_t bytesAfter = 0) {
    Step s = At(Step::Do::Feed, atMs);
    s.input.kind = Input::Kind::PropertyReply;
    s.input.type = type;
    s.input.format = format;
    s.value = std::move(value);
    s.input.bytesAfter = bytesAfter;
    s.sends = std::move(sends);
    s.reads = reads;
    return s;
}

// The process id of the oldest look-up still unanswered.
Step Pid(int64_t atMs, uint32_t pid) {
    Step s = At(Step::Do::Feed, atMs);
    s.input.kind = Input::Kind::ClientReply;
    s.input.hasPid = true;
    s.input.pid = pid;
    return s;
}

Step Request(int64_t atMs, XWindow requestor, XAtom target, std::vector<std::string> sends) {
    Step s = At(Step::Do::Feed, atMs);
    s.input.kind = Input::Kind::SelectionRequest;
    s.input.owner = kUs;
    s.input.requestor = requestor;
    s.input.selection = kClipboard;
    s.input.target = target;
    s.sends = std::move(sends);
    return s;
}

Step Service(int64_t atMs, std::vector<std::string> sends, std::optional<std::string> reads = std::nullopt) {
    Step s = At(Step::Do::Service, atMs);
    s.sends = std::move(sends);
    s.reads = reads;
    return s;
}

// The keyer takes what the last tick read.
Step Empty(int64_t atMs, std::vector<std::string> sends) {
    Step s = At(Step::Do::Empty, atMs);
    s.sends = std::move(sends);
    return s;
}

// A TIMESTAMP property's value: one 32-bit time.
std::string Stamp(XTime time) { return std::string(reinterpret_cast<const char*>(&time), sizeof time); }

struct Case {
    const char* name;
    XWindow ownerAtStart;
    std::vector<Step> steps;
    const char* toldBeforeStart = "";  // what TakeTextBeforeStart gives at the end
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::string kAfterStart = Stamp(kServerTimeAtConnect - 50);   // 50 ms before the connect: after the start
const std::string kBeforeStart = Stamp(kServerTimeAtConnect - 500);  // 500 ms before: before the start

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"OwnerAtStartSaysWhenItTookTheClipboardThenIsRead",
         kLogger,
         {Property(0, kTime, kServerTimeAtConnect, {}),
          Notify(1, kTimestamp, kP0, {"read P0 65536"}, ""),
          Pid(1, 42),
          Value(2, kXAtomInteger, 32, kAfterStart, {"convert UTF8 P0"}, ""),
          Notify(3, kUtf8, kP0, {"read P0 65536"}),
          Value(3, kUtf8, 8, "CQ \xE2\x82\xAC", {}, "CQ \x80")}},
        {"OwnerAtStartFromBeforeTheStartIsToldNotRead",
         kLogger,
         {Property(0, kTime, kServerTimeAtConnect, {}),
          Notify(1, kTimestamp, kP0, {"read P0 65536"}),
          Pid(1, 42),
          Value(2, kXAtomInteger, 32, kBeforeStart, {"convert UTF8 P0"}),
          Notify(3, kUtf8, kP0, {"read P0 65536"}),
          Value(3, kUtf8, 8, "{$QuorinZOR;1;8;}", {}, "")},
         "{$QuorinZOR;1;8;}"},
        {"OwnerAtStartWithoutTimestampCountsAsBefore",
         kLogger,
         {Property(0, kTime, kServerTimeAtConnect, {}),
          Notify(1, kTimestamp, kXNone, {"convert UTF8 P0"}),
          Pid(1, 42),
          Notify(3, kUtf8, kP0, {"read P0 65536"}),
          Value(3, kUtf8, 8, "OLD", {}, "")},
         "OLD"},
        {"NewOwnerIsAskedForUtf8AtOnce",
         kXNone,
         {Owner(10, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}, ""),
          Pid(11, 42),
          Notify(12, kUtf8, kP0, {"read P0 65536"}, ""),
          Value(12, kUtf8, 8, "599 001", {}, "599 001"),
          Service(500, {}, "599 001")}},
        {"RefusedUtf8IsAskedAsLatin1",
         kXNone,
         {Owner(10, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Pid(11, 42),
          Notify(12, kUtf8, kXNone, {"convert STRING P0"}),
          Notify(13, kXAtomString, kP0, {"read P0 65536"}),
          Value(13, kXAtomString, 8, "DL1ABC \xE9", {}, "DL1ABC \xE9")}},
        {"RefusedBothWaysIsAskedAgainAfter40Ms",
         kXNone,
         {Owner(10, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Pid(10, 42),
          Notify(12, kUtf8, kXNone, {"convert STRING P0"}),
          Notify(13, kXAtomString, kXNone, {}),
          Service(52, {}, ""),
          Service(53, {"convert UTF8 P0"}),
          Notify(54, kUtf8, kP0, {"read P0 65536"}),
          Value(54, kUtf8, 8, "TU", {}, "TU")}},
        {"SilentOwnerIsAskedEightTimesThenHasNoText",
         kXNone,
         {Owner(0, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Service(39, {}, ""),
          Service(40, {"convert UTF8 P0"}),
          Service(80, {"convert UTF8 P0"}),
          Service(120, {"convert UTF8 P0"}),
          Service(160, {"convert UTF8 P0"}),
          Service(200, {"convert UTF8 P0"}),
          Service(240, {"convert UTF8 P0"}),
          Service(280, {"convert UTF8 P0"}),
          Service(320, {}, ""),
          Service(5000, {}, "")}},
        // The answer to the first request comes after the second went out:
        // read once, the second answer cleared away.
        {"LateAnswerIsReadOnce",
         kXNone,
         {Owner(0, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Service(40, {"convert UTF8 P0"}),
          Notify(41, kUtf8, kP0, {"read P0 65536"}),
          Pid(41, 42),
          Value(41, kUtf8, 8, "{$QuorinZOR;1;4;}", {}, "{$QuorinZOR;1;4;}"),
          Notify(42, kUtf8, kP0, {"delete P0"}, "{$QuorinZOR;1;4;}"),
          Service(200, {}, "{$QuorinZOR;1;4;}")}},
        // A replaced owner is asked no more, but its answer still counts:
        // each owner's text once, in the order they came.
        {"ReplacedOwnersAnswerComesFirst",
         kXNone,
         {Owner(0, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Owner(5, kOther, 60'005, {"pid of other", "convert UTF8 P1"}, ""),
          Service(41, {}),
          Service(45, {"convert UTF8 P1"}),
          Notify(46, kUtf8, kP1, {"read P1 65536"}),
          Notify(47, kUtf8, kP0, {"read P0 65536"}),
          Pid(47, 42),
          Pid(47, 43),
          Value(47, kUtf8, 8, "SECOND", {}),
          Value(47, kUtf8, 8, "FIRST", {}, "FIRST"),
          Service(48, {}, "SECOND")}},
        // A large text comes in pieces; the first 64 KiB are kept, and past
        // them only a piece's length is fetched.
        {"IncrPiecesMakeOneText",
         kXNone,
         {Owner(0, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Pid(0, 42),
          Notify(1, kUtf8, kP0, {"read P0 65536"}),
          Value(1, kIncr, 32, Stamp(3'000'000), {}, ""),
          Service(100, {}, ""),
          Property(101, kP0, 60'101, {"read P0 65536"}),
          Value(101, kUtf8, 8, std::string(40000, 'A'), {}, ""),
          Property(102, kP0, 60'102, {"read P0 25536"}),
          Value(102, kUtf8, 8, std::string(25536, 'B'), {}, ""),
          Property(103, kP0, 60'103, {"read P0 0"}),
          Value(103, kUtf8, 8, "", {}, "", 30000),
          Property(104, kP0, 60'104, {"read P0 0"}),
          Value(104, kUtf8, 8, "", {}, std::string(40000, 'A') + std::string(25536, 'B'))}},
        // The keyer empties the clipboard by holding it; a manager asks it
        // for the content (refused), then puts the command back: not heard.
        // The logger sending it again is.
        {"ManagersPutBackIsNotHeard",
         kXNone,
         {Owner(0, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Pid(0, 42),
          Notify(1, kUtf8, kP0, {"read P0 65536"}),
          Value(1, kUtf8, 8, "{$QuorinZOR;1;8;}", {}, "{$QuorinZOR;1;8;}"),
          Empty(60, {"hold at 60000"}),
          Owner(61, kUs, 60'061, {}, ""),
          Request(62, kManager, kTargets, {"pid of manager", "refuse manager TARGETS"}),
          Pid(62, 77),
          Request(63, kManager, kUtf8, {"pid of manager", "refuse manager UTF8"}),
          Pid(63, 77),
          Owner(70, kManager, 60'070, {"pid of manager", "convert UTF8 P1"}),
          Pid(70, 77),
          Notify(71, kUtf8, kP1, {"read P1 65536"}),
          Value(71, kUtf8, 8, "{$QuorinZOR;1;8;}", {}, ""),
          Service(2000, {}, ""),
          Owner(2001, kLogger, 62'001, {"pid of logger", "convert UTF8 P2"}),
          Pid(2001, 42),
          Notify(2002, kUtf8, kP0 + 2, {"read P2 65536"}),
          Value(2002, kUtf8, 8, "{$QuorinZOR;1;8;}", {}, "{$QuorinZOR;1;8;}")}},
        // Held empty, the clipboard is refused to whoever asks, and the
        // holding is as of the latest change heard of.
        {"HoldingIsAsOfTheLatestChange",
         kXNone,
         {Owner(0, kLogger, 60'000, {"pid of logger", "convert UTF8 P0"}),
          Pid(0, 42),
          Notify(1, kUtf8, kP0, {"read P0 65536"}),
          Value(1, kUtf8, 8, "A", {}, "A"),
          Owner(2, kOther, 60'002, {"pid of other", "convert UTF8 P1"}, ""),
          Empty(3, {"hold at 60002"})}},
    };
    return cases;
}

class SelectionRequestsTest : public ::testing::TestWithParam<Case> {};

TEST_P(SelectionRequestsTest, SendsAndReads) {
    const Case& c = GetParam();
    SelectionRequests requests(kStartNs);
    SelectionRequests::Setup setup;
    setup.window = kUs;
    setup.clientMask = 0xFFE00000;
    setup.xres = true;
    setup.clipboard = kClipboard;
    setup.utf8 = kUtf8;
    setup.incr = kIncr;
    setup.timestamp = kTimestamp;
    setup.time = kTime;
    for (std::size_t i = 0; i < setup.properties.size(); ++i) setup.properties[i] = kP0 + static_cast<XAtom>(i);
    setup.timeAskedNs = kConnectNs;

    std::deque<SelectionRequests::Tag> outstanding;  // reads and look-ups the server has still to answer
    const auto sent = [&] {
        std::vector<std::string> shown;
        for (const Action& a : requests.TakeActions()) {
            if (a.kind == Action::Kind::Read || a.kind == Action::Kind::AskClient) outstanding.push_back(a.tag);
            shown.push_back(Show(a));
        }
        return shown;
    };

    requests.Connected(setup, c.ownerAtStart, kConnectNs);
    const std::vector<std::string> atStart = sent();
    if (c.ownerAtStart != kXNone)
        EXPECT_EQ(atStart, (std::vector<std::string>{"pid of logger", "convert TIMESTAMP P0"}));
    else
        EXPECT_TRUE(atStart.empty());

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.atMs) + " ms");
        const int64_t now = kConnectNs + step.atMs * kMs;
        if (step.what == Step::Do::Service) {
            requests.Service(now);
        } else if (step.what == Step::Do::Empty) {
            if (requests.Offers().Take(false)) requests.Hold();
        } else {
            Input input = step.input;
            input.value = step.value;
            if (input.kind == Input::Kind::PropertyReply || input.kind == Input::Kind::ClientReply) {
                ASSERT_FALSE(outstanding.empty()) << "a reply to nothing";
                input.tag = outstanding.front();
                outstanding.pop_front();
                ASSERT_EQ(input.tag.kind == SelectionRequests::Tag::Kind::Client,
                          input.kind == Input::Kind::ClientReply)
                    << "the replies come in another order";
            }
            requests.Feed(input, now);
            requests.Service(now);  // as the pump does after every batch
        }
        EXPECT_EQ(sent(), step.sends);
        if (step.reads) {
            const std::string read = requests.Offers().Read();
            EXPECT_EQ(read.size(), step.reads->size());
            EXPECT_TRUE(read == *step.reads) << "read \"" << read.substr(0, 80) << "\"";
        }
    }
    EXPECT_EQ(requests.Offers().TakeTextBeforeStart(), c.toldBeforeStart);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SelectionRequestsTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The timer is armed for the earliest retry or give-up, and for nothing
// once nothing is waited for; a lost server forgets it all.
TEST(SelectionRequestsTimer, DueAt40MsThenNeverOnceAnswered) {
    SelectionRequests requests(0);
    SelectionRequests::Setup setup;
    setup.window = kUs;
    setup.clipboard = kClipboard;
    setup.utf8 = kUtf8;
    for (std::size_t i = 0; i < setup.properties.size(); ++i) setup.properties[i] = kP0 + static_cast<XAtom>(i);
    requests.Connected(setup, kXNone, 0);
    EXPECT_EQ(requests.NextDueNs(), SelectionRequests::kNever);
    Input owner;
    owner.kind = Input::Kind::NewOwner;
    owner.selection = kClipboard;
    owner.owner = kLogger;
    owner.time = 1;
    requests.Feed(owner, 100 * kMs);
    EXPECT_EQ(requests.NextDueNs(), 140 * kMs);
    owner.owner = kOther;
    requests.Feed(owner, 110 * kMs);
    // The replaced one is waited for a second; the new one asked again at 150.
    EXPECT_EQ(requests.NextDueNs(), 150 * kMs);
    requests.Lost();
    EXPECT_EQ(requests.NextDueNs(), SelectionRequests::kNever);
    EXPECT_TRUE(requests.TakeActions().empty());
    requests.Feed(owner, 120 * kMs);  // nothing is asked of a server that has gone
    EXPECT_TRUE(requests.TakeActions().empty());
}

}  // namespace
}  // namespace zor::test

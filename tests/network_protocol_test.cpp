// cwdaemon's protocol as the keyer reads it: a datagram into a request, a
// text into what it queues, the allow list of senders. No clock involved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/network/Datagram.h"
#include "core/network/NetMorse.h"
#include "core/network/NetQueue.h"
#include "core/network/NetText.h"
#include "core/network/PeerAllow.h"

namespace zor {
namespace {

using ::testing::ElementsAre;

struct DatagramCase {
    std::string bytes;
    NetRequest::Kind kind;
    char code;
    std::string argument;
};

TEST(NetworkDatagram, IsTextOrEscapeWithTrailingLineEndsDropped) {
    const std::string longText = std::string(300, 'E');
    std::string xlogSpeed = std::string("\x1b" "236\0\x7f", 6);
    xlogSpeed.resize(80, '\0');
    const DatagramCase cases[] = {
        {"CQ TEST\r\n", NetRequest::Kind::kText, 0, "CQ TEST"},
        {"CQ\n\r\n\r", NetRequest::Kind::kText, 0, "CQ"},
        {"A\rB", NetRequest::Kind::kText, 0, "A\rB"},  // only trailing ones
        {"\r\n", NetRequest::Kind::kNone, 0, ""},
        {"", NetRequest::Kind::kNone, 0, ""},
        {"\x1b", NetRequest::Kind::kNone, 0, ""},
        {"\x1b" "230\r\n", NetRequest::Kind::kEscape, '2', "30"},
        {"\x1b" "4", NetRequest::Kind::kEscape, '4', ""},
        {"\x1bhDL1ABC 5", NetRequest::Kind::kEscape, 'h', "DL1ABC 5"},
        {"CQ\x1b" "4", NetRequest::Kind::kText, 0, "CQ\x1b" "4"},  // ESC counts only as the first byte
        {longText + "\r\n", NetRequest::Kind::kText, 0, std::string(256, 'E')},
        {std::string(255, 'E') + "\r\n", NetRequest::Kind::kText, 0, std::string(255, 'E')},
        // xlog's 80-byte buffers: the request is the C string at their start.
        {xlogSpeed, NetRequest::Kind::kEscape, '2', "36"},
        {std::string("CQ\r\n\0\0", 6), NetRequest::Kind::kText, 0, "CQ"},
        {std::string("\0CQ", 3), NetRequest::Kind::kNone, 0, ""},
    };
    for (const DatagramCase& c : cases) {
        const NetRequest r = ParseDatagram(c.bytes);
        EXPECT_EQ(r.kind, c.kind) << c.bytes;
        EXPECT_EQ(r.code, c.code) << c.bytes;
        EXPECT_EQ(r.argument, c.argument) << c.bytes;
    }
}

TEST(NetworkDatagram, NumbersAreWholeOrNothing) {
    // As cwdaemon reads them (strtol): white space before the number is
    // skipped, and a NUL ends it (xlog sends whole C buffers).
    using namespace std::string_literals;
    const std::pair<std::string, long> good[] = {{"12", 12},   {"-3", -3},         {"+5", 5},
                                                 {"0", 0},     {"007", 7},         {" 12", 12},
                                                 {"\t 30", 30}, {"36\0\x7f\0\0"s, 36}, {" -4\0"s, -4}};
    for (const auto& [text, want] : good) {
        long v = 99;
        EXPECT_TRUE(ParseWholeNumber(text, v)) << text;
        EXPECT_EQ(v, want) << text;
    }
    for (const std::string& text : {""s, "-"s, "+"s, "12a"s, "12 "s, " "s, "1.5"s, "+-3"s, "99999999999"s, "x"s,
                                   "\0"s + "12", "- 3"s}) {
        long v = 99;
        EXPECT_FALSE(ParseWholeNumber(text, v)) << text;
        EXPECT_EQ(v, 99) << text;
    }
}

// "C@24" for a character and its speed, "~" before one that has two more
// units after it.
std::vector<std::string> Shown(const NetText& text) {
    std::vector<std::string> out;
    for (const NetItem& item : text.characters)
        out.push_back(std::string(item.extraGap ? "~" : "") + item.ch + "@" + std::to_string(item.wpm));
    return out;
}

struct TextCase {
    std::string text;
    int wpmBefore;
    std::vector<std::string> characters;
    int wpmAfter;
    bool echo = false;
    std::string echoText = "";
};

TEST(NetworkText, QueuesCharactersWithTheirSpeed) {
    const TextCase cases[] = {
        {"cq de", 24, {"C@24", "Q@24", " @24", "D@24", "E@24"}, 24},
        {"A+B++C-D", 24, {"A@24", "B@26", "C@30", "D@28"}, 28},
        {"+E", 60, {"E@60"}, 60},      // never past 60
        {"--E-", 6, {"E@4"}, 4},       // nor below 4
        {"A~BC", 24, {"A@24", "~B@24", "C@24"}, 24},
        {"~#E", 24, {"~E@24"}, 24},    // '~' waits for a character that is sent
        {"A#B\x01" "c", 24, {"A@24", "B@24", "C@24"}, 24},  // no Morse: skipped
        {"*=?/", 24, {"*@24", "=@24", "?@24", "/@24"}, 24},
        {"<>!&", 24, {"<@24", ">@24", "!@24", "&@24"}, 24},
        {"TU^73", 24, {"T@24", "U@24"}, 24, true, "TU"},
        {"+TU^", 24, {"T@26", "U@26"}, 26, true, "+TU"},
        {"^", 24, {}, 24, true, ""},
        {std::string("AB\0CD", 5), 24, {"A@24", "B@24"}, 24},
        {"#+", 24, {}, 26},
    };
    for (const TextCase& c : cases) {
        int wpm = c.wpmBefore;
        const NetText text = ParseNetText(c.text, wpm);
        EXPECT_EQ(Shown(text), c.characters) << c.text;
        EXPECT_EQ(wpm, c.wpmAfter) << c.text;
        EXPECT_EQ(text.echo, c.echo) << c.text;
        EXPECT_EQ(text.echoText, c.echoText) << c.text;
    }
}

TEST(NetworkText, MorseAndUnits) {
    EXPECT_EQ(NetPattern('A'), "X XXX");
    EXPECT_EQ(NetPattern('*'), "X XXX X XXX X");   // AR
    EXPECT_EQ(NetPattern('<'), "X X X XXX X XXX");  // SK
    EXPECT_EQ(NetPattern(' '), "");
    EXPECT_EQ(NetPattern('_'), "");
    EXPECT_EQ(NetPattern('#'), "");
    // One unit is 1200 / wpm ms, to the microsecond.
    EXPECT_EQ(UnitMicros(4), 300000);
    EXPECT_EQ(UnitMicros(7), 171429);
    EXPECT_EQ(UnitMicros(24), 50000);
    EXPECT_EQ(UnitMicros(60), 20000);
}

TEST(NetworkQueue, HoldsFourThousandCharactersAndGivesBackItsReplies) {
    NetQueue queue;
    NetItem space;
    space.ch = ' ';
    queue.Push(space);
    EXPECT_FALSE(queue.HasKeyed());
    NetItem reply;
    reply.kind = NetItem::Kind::kReply;
    reply.reply = "hX\r\n";
    queue.Push(reply);
    NetItem e;
    e.ch = 'E';
    for (int i = 0; i < 3998; ++i) queue.Push(e);
    EXPECT_TRUE(queue.HasKeyed());
    EXPECT_EQ(queue.Characters(), 3999u);  // the reply is no character
    EXPECT_TRUE(queue.Fits(1));
    EXPECT_FALSE(queue.Fits(2));
    EXPECT_EQ(queue.Pop().ch, ' ');
    EXPECT_TRUE(queue.Fits(2));
    const auto replies = queue.Clear();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].reply, "hX\r\n");
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Characters(), 0u);
}

struct AllowCase {
    const char* list;
    std::vector<const char*> allowed;
    std::vector<const char*> refused;
    bool loopbackOnly;
    std::vector<std::string> rejected = {};
};

TEST(NetworkAllow, AddressesNetworksAndPrefixes) {
    const AllowCase cases[] = {
        {kLoopbackOnly, {"127.0.0.1", "127.1.2.3"}, {"128.0.0.1", "10.0.0.1", "::1", "localhost", ""}, true},
        {"192.168.1.20", {"192.168.1.20"}, {"192.168.1.2", "192.168.1.200", "127.0.0.1"}, false},
        {"127.0.0.1, 192.168.1.0/24", {"127.0.0.1", "192.168.1.77"}, {"127.0.0.2", "192.168.2.1"}, false},
        {"10.", {"10.0.0.1", "10.255.1.1"}, {"11.0.0.1", "110.0.0.1"}, false},
        {"192.168. 172.16.0.0/12", {"192.168.9.9", "172.31.0.1"}, {"172.32.0.1", "192.169.0.1"}, false},
        {"0.0.0.0/0", {"8.8.8.8", "127.0.0.1"}, {"8.8.8"}, false},
        {"", {}, {"127.0.0.1"}, true},
        {"localhost 1.2.3.4/33 1.2.3 300.1.1.1 1.2.3.4. 127.0.0.1", {"127.0.0.1"}, {"1.2.3.4"}, true,
         {"localhost", "1.2.3.4/33", "1.2.3", "300.1.1.1", "1.2.3.4."}},
    };
    for (const AllowCase& c : cases) {
        const PeerAllow allow(c.list);
        // What is no IPv4 address never comes from the socket.
        const auto allows = [&allow](const char* a) {
            const auto address = ParseIpv4(a);
            return address && allow.Allows(*address);
        };
        for (const char* a : c.allowed) EXPECT_TRUE(allows(a)) << c.list << " " << a;
        for (const char* a : c.refused) EXPECT_FALSE(allows(a)) << c.list << " " << a;
        EXPECT_EQ(allow.LoopbackOnly(), c.loopbackOnly) << c.list;
        EXPECT_EQ(allow.Rejected(), c.rejected) << c.list;
    }
}

}  // namespace
}  // namespace zor

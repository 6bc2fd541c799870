// Datagram sequences through the network intake, from the loopback logger,
// from an allowed computer of the LAN and from one that is not allowed, at
// gaps the input picks: text, every ESC code, type-ahead over lead, message
// and tail, aborts and resets in the middle. The keyer's safety rules hold
// throughout:
// - the key goes down only inside PTT, at least the lead after PTT came on,
//   except in a cycle whose lead is 0 (the key alone, as asked);
// - no PTT line (RTS, the parallel PTT bits) is written up but by PTT on,
//   and under lead 0 (ESC d0 or UdpLead=0) only ESC a1 switches PTT on: no
//   other datagram keys RTS;
// - every transmission ends by itself: once the datagrams stop, PTT drops and
//   the lines rest (a PTT held by ESC a1 drops at ESC a0);
// - no request opens anything: no port is selected, no file read or
//   written, no sound played, until an exit request ends the keyer.
//
// Input: records of [gap] [sender] [length] [length bytes]; the gap is in
// steps of 8 ms. Each input gets a freshly started keyer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "OpenedCount.h"
#include "core/form/Main.h"
#include "core/network/Datagram.h"
#include "core/keyer/KeyerRecords.h"
#include "sim/Simulator.h"

namespace {

constexpr std::size_t kMaxDatagrams = 24;
constexpr int64_t kGapStepMs = 8;
// Long enough for 24 full datagrams at 4 wpm and a 10 s tune to go out.
constexpr int64_t kDrainMs = 24 * 256 * 22 * 300 + 20000;

const zor::NetPeer kSenders[] = {
    // 127.0.0.1, 127.0.0.2, 192.168.1.9, 10.0.0.1
    {0x7F000001, 50000}, {0x7F000002, 40000}, {0xC0A80109, 6789}, {0x0A000001, 50000}};

// The trace as it is written: PTT and key, each key-down against the rules.
class LineWatch : public zor::fuzz::TraceLines {
public:
    bool ptt = false;
    std::string request;  // the datagram being handled, "" for a timer

private:
    void Take(const std::string& line) override {
        const auto [t, event] = zor::fuzz::ParseTraceLine(line);
        unsigned port = 0, value = 0;
        if (std::sscanf(std::string(event).c_str(), "out 0x%x 0x%x", &port, &value) == 2) {
            zor::fuzz::Check(ptt || !zor::fuzz::RaisesPtt(static_cast<uint16_t>(port), static_cast<uint8_t>(value)),
                             "a PTT line up without PTT on: " + line);
            return;
        }
        if (event == "ptt on" && zor::FormMain->Network.LeadMs() == 0) {
            const zor::NetRequest asked = zor::ParseDatagram(request);
            zor::fuzz::Check(asked.kind == zor::NetRequest::Kind::kEscape && asked.code == 'a',
                             "PTT on under lead 0, not by ESC a1: " + line);
        }
        if (event == "ptt on" && !ptt) {
            ptt = true;
            since_ = t;
            lead_ = zor::FormMain->Network.LeadMs();
        } else if (event == "ptt off") {
            ptt = false;
        } else if (event == "key down") {
            zor::fuzz::CheckKeyDown(line, ptt, zor::FormMain->Network.KeyAlone(), t - since_, lead_);
        }
    }
    int64_t since_ = 0;
    int32_t lead_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const uint64_t h = zor::fuzz::Fnv1a(input);
    // Both interfaces, short and long delays.
    static const char* kDelays[] = {"1", "250", "1000"};
    // The network lead until ESC d: built-in, the key alone, long.
    static const char* kLeads[] = {"", "UdpLead=0\r\n", "UdpLead=50\r\n", "UdpLead=1000\r\n"};
    const std::string ini = std::string("[Initialize]\r\nInterfaceMode=") + (h & 1 ? "2" : "1") +
                            "\r\nInterfaceAddress=" + (h & 2 ? "2" : "1") + "\r\nTXDelayOn=" + kDelays[(h >> 2) % 3] +
                            "\r\nTXDelayOff=" + kDelays[(h >> 4) % 3] +
                            "\r\nUdpAllow=127.0.0.0/8, 192.168.1.0/24\r\n" + kLeads[(h >> 6) % 4];
    zor::fuzz::WriteFile(zor::fuzz::WorkDir() / "ZOR.INI", ini);
    static LineWatch watch;
    watch.ptt = false;
    watch.request.clear();
    zor::Simulator keyer(&watch);
    zor::fuzz::StartKeyer(keyer);
    zor::VirtualPlatform& world = keyer.World();
    zor::fuzz::Opened opened(zor::Os());
    opened.Install(true);

    std::size_t at = 0;
    for (std::size_t n = 0; n < kMaxDatagrams && at + 3 <= input.size() && !world.QuitCalled(); ++n) {
        const int64_t gap = static_cast<unsigned char>(input[at]) * kGapStepMs;
        const zor::NetPeer& from = kSenders[static_cast<unsigned char>(input[at + 1]) % 4];
        const std::size_t length = static_cast<unsigned char>(input[at + 2]);
        const std::string bytes(input.substr(at + 3, length));
        at += 3 + length;
        world.Run(world.Now() + gap);
        if (world.QuitCalled()) break;
        watch.request = bytes;
        world.DeliverDatagram(bytes, from);
        watch.request.clear();
        zor::fuzz::Check(opened.count == 0 || world.QuitCalled(), "a request opened something: " + opened.what);
        // A key line alone is what lead 0 asks for.
        zor::fuzz::CheckKeyWithPtt(world, zor::FormMain->Network.KeyAlone());
    }
    if (world.QuitCalled()) {
        zor::fuzz::CheckAtRest(world, "after exit");
        return 0;
    }
    zor::fuzz::RunWhile(world, kDrainMs, 10000, [] {
        return zor::KeyerState.SequenceState > 0 || zor::FormMain->Network.QueuedCharacters() > 0;
    });
    zor::fuzz::Check(opened.count == 0, "a request opened something: " + opened.what);
    // PTT held by ESC a1 stays, as asked, until ESC a0.
    if (zor::KeyerState.SequenceState == 0) world.DeliverDatagram("\x1b" "a0", kSenders[0]);
    zor::fuzz::Check(zor::KeyerState.SequenceState == -1,
                     "still transmitting long after the last datagram (state " +
                         std::to_string(zor::KeyerState.SequenceState) + ")");
    zor::fuzz::Check(!watch.ptt, "PTT never ended");
    zor::fuzz::CheckAtRest(world, "after the last datagram");
    return 0;
}

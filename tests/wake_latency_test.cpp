// The processors are held quick to wake while a transmission's edges are
// timed, and let go as soon as it ends: whichever intake sends it, at the
// end of its tail, at an abort, and through a loop pause or a PTT hold
// (nothing is keyed there). The hold is sampled between handlers, as the
// real keyer thread leaves it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "SimFixture.h"

namespace zor::test {
namespace {

struct HoldCase {
    const char* name;
    const char* ini;
    const char* script;
    std::vector<std::pair<int64_t, bool>> held;  // (ms, held then)
    int holds;                                   // holds begun by the end
};

class WakeLatencyHold : public SimFixture, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(WakeLatencyHold, HeldFromTheCycleStartToItsEnd) {
    const HoldCase& c = GetParam();
    Ini(c.ini);
    Script(c.script);
    std::vector<std::pair<int64_t, bool>> seen;
    for (const auto& [ms, held] : c.held)
        World().At(ms, [this, &seen, ms = ms] { seen.emplace_back(ms, World().WakeLatencyHold().Held()); });
    RunTo(c.held.back().first + 1000);
    EXPECT_EQ(seen, c.held);
    EXPECT_EQ(World().WakeLatencyHold().Holds(), c.holds);
    EXPECT_FALSE(World().WakeLatencyHold().Held());
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, WakeLatencyHold,
    ::testing::Values(
        // PTT 101 .. 911 (TXDelayOn and TXDelayOff 250 ms, the dot 60 ms).
        HoldCase{"ClipboardOnce", "InterfaceMode=1\nInterfaceAddress=1", "100 clip {$QuorinZOR;1;1;E;100;0}",
                 {{50, false}, {105, true}, {400, true}, {900, true}, {915, false}}, 1},
        // Let go through the 1 s loop pause, held again for the next one.
        HoldCase{"ClipboardLoop", "InterfaceMode=1\nInterfaceAddress=1", "100 clip {$QuorinZOR;1;1;E;100;1}\n3000 click Abort",
                 {{500, true}, {1500, false}, {2000, true}, {2500, true}, {2900, false}, {4000, false}}, 2},
        HoldCase{"ClipboardAbort", "InterfaceMode=1\nInterfaceAddress=1",
                 "100 clip {$QuorinZOR;1;1;TEST TEST;100;0}\n450 click Abort",
                 {{400, true}, {1000, false}, {3000, false}}, 1},
        // PTT 100 .. 650 (UdpLead and TXDelayOff 250 ms).
        HoldCase{"Network", "InterfaceMode=1\nInterfaceAddress=1\nUdpLead=250", "100 udp E",
                 {{90, false}, {300, true}, {640, true}, {660, false}}, 1},
        // The key alone (lead 0): no PTT, held while the dot is keyed.
        HoldCase{"NetworkKeyAlone", "InterfaceMode=1\nInterfaceAddress=1", "100 udp \\ed0\n200 udp E",
                 {{150, false}, {220, true}, {600, false}}, 1},
        // A PTT hold keys nothing: held only while its text goes out.
        HoldCase{"NetworkPttHold", "InterfaceMode=1\nInterfaceAddress=1\nUdpLead=250",
                 "100 udp \\ea1\n300 udp E\n1500 udp \\ea0",
                 {{200, false}, {320, true}, {1400, false}, {1600, false}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::test

// The one transmit cycle driven by a source of its own, as a third intake (a
// WinKeyer line) would drive it: the cycle alone writes PTT, the lamps, the
// status and SequenceState, and asks the source only for its message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimFixture.h"
#include "core/form/StatusDisplay.h"
#include "core/keyer/KeyerRecords.h"
#include "core/transmit/TransmitCycle.h"

namespace zor::test {
namespace {

using ::testing::ElementsAre;

// Queued text as the source: what the cycle asked of it goes to the trace.
class QueuedText : public MessageSource {
public:
    QueuedText(VirtualPlatform& world, bool hasText) : world_(world), hasText_(hasText) {}
    bool HasMessage() const override { return hasText_; }
    void StartMessage() override { world_.Line("source start"); }
    void Silence() override { world_.Line("source silence"); }

private:
    VirtualPlatform& world_;
    bool hasText_;
};

class TransmitCycle : public SimFixture {
protected:
    void SetUp() override {
        Ini("InterfaceMode=1\nInterfaceAddress=1");
        RunTo(10);
    }
    // The events of interest since mark: PTT, lamps, status, the source.
    std::vector<std::string> Seen(std::size_t mark) const {
        std::vector<std::string> seen;
        for (const std::string& e : EventsSince(mark))
            if (StartsWithOneOf(e, "ptt|lamp|status|source|label Label_PTTOn")) seen.push_back(e);
        return seen;
    }
};

TEST_F(TransmitCycle, AThirdSourceRunsTheWholeCycle) {
    QueuedText source(World(), true);
    CycleShape shape;
    shape.status = kStatusCw;
    shape.leadMs = 30;
    shape.tailMs = 40;
    const auto mark = Mark();
    CycleBegin(shape);
    EXPECT_EQ(KeyerState.SequenceState, kSeqOnDelay);
    CycleLeadOver(shape, source);
    EXPECT_EQ(KeyerState.SequenceState, kSeqMessage);
    CycleMessageOver();
    EXPECT_EQ(KeyerState.SequenceState, kSeqOffDelay);
    EXPECT_FALSE(CycleTailOver(shape, source));
    EXPECT_TRUE(CycleIdle());
    // Not counted against the clipboard's 25 transmissions.
    EXPECT_EQ(KeyerState.RepeatCount, 0);
    EXPECT_THAT(Seen(mark),
                ElementsAre("lamp 1 red", "status 1", "label Label_PTTOn 30 ms", "ptt on", "lamp 2 red", "lamp 3 red",
                            "lamp 4 red", "source start", "lamp 5 red", "lamp 6 red", "source silence", "ptt off",
                            "lamp 7 red", "label Label_PTTOn -", "status 0", "lamp 1 white", "lamp 2 white",
                            "lamp 3 white", "lamp 4 white", "lamp 5 white", "lamp 6 white", "lamp 7 white"));
}

TEST_F(TransmitCycle, WithoutPttEnabledNoPttLineMoves) {
    QueuedText source(World(), true);
    CycleShape shape;
    shape.status = kStatusCw;
    shape.raisesPtt = false;
    const auto mark = Mark();
    CycleBegin(shape);
    CycleLeadOver(shape, source);
    CycleMessageOver();
    CycleTailOver(shape, source);
    for (const std::string& e : EventsSince(mark)) EXPECT_NE(e.rfind("ptt", 0), 0u) << e;
    EXPECT_TRUE(CycleIdle());
}

TEST_F(TransmitCycle, NothingToSendEndsTheCycleAtTheLeadWithPttDown) {
    QueuedText source(World(), false);
    CycleShape shape;
    shape.status = kStatusCw;
    CycleBegin(shape);
    const auto mark = Mark();
    CycleLeadOver(shape, source);
    EXPECT_TRUE(CycleIdle());
    const auto seen = Seen(mark);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(seen.begin(), seen.begin() + 4),
                ElementsAre("lamp 3 red", "ptt off", "label Label_PTTOn -", "status 0"));
    for (const std::string& e : seen) EXPECT_NE(e, "source start");
}

}  // namespace
}  // namespace zor::test

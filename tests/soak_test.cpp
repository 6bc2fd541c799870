// A contest weekend's day in virtual time: 24 hours of CW loops, aborts,
// speed changes, PTT commands, voice messages and configuration commands in
// a pattern drawn from a fixed seed. Whatever the mix, every transmission
// must end with PTT off, no PTT span may outlast what the commands allow,
// and the keyer must not grow in memory as the hours go by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "CanonicalWave.h"
#include "PttSpans.h"
#include "SimFixture.h"
#include "core/keyer/KeyerRecords.h"

namespace zor::test {
namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kDay = 24 * kHour;

// Limits of the pattern, from which the longest legitimate PTT span follows.
constexpr int kDelayMax = 1000;       // the largest on- and off-delay a configuration command sets
constexpr int kSlowestSpeed = 100;    // speed commands stay at 100..200 characters a minute
constexpr int kUnitMax = 6000 / kSlowestSpeed;
constexpr int kCqTestUnits = 57;      // "CQ TEST" as key units
constexpr int kWaveMs = 1000;
constexpr int64_t kPttHoldMax = 4000;  // a PTT command is aborted at most this long after
constexpr int64_t kTick = 50;

// Longest a span may last: a CW transmission at the slowest speed and the
// longest delays, with an abort in its last off-delay adding the abort's own
// pause; or a PTT command held until its abort is seen.
constexpr int64_t kLongestSpan =
    std::max<int64_t>(kDelayMax + (kCqTestUnits + 1) * kUnitMax + 2 * kDelayMax + kDelayMax + kTick,
                      kPttHoldMax + kDelayMax + kTick);

int64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// A port's PTT line as its register holds it: RTS on COM2, control bits 0
// and 2 on LPT1 and LPT2. Key writes raise it too (DTR only ever rises with
// RTS), so this sees what the trace's "ptt on" lines alone do not.
bool AnyPttLineOn(const VirtualPlatform& world) {
    return (world.Register(0x2FC) & 0x02) != 0 || (world.Register(0x37A) & 0x05) == 0x05 ||
           (world.Register(0x27A) & 0x05) == 0x05;
}

// Watches the keyer's trace as it is written, keeping none of it: the spans
// of its PTT calls, and of the PTT lines themselves, sampled at every line
// (each line-off write is followed by a traced status, lamp or label change
// in the same millisecond, so the sample is on time).
class SoakTracer : public Tracer {
public:
    explicit SoakTracer(const VirtualPlatform& world) : world_(world) {}
    bool Enabled() const override { return true; }
    void Line(const std::string& text) override {
        ++lines;
        const int64_t now = world_.Now();
        if (auto span = calls_.Feed(now, text)) {
            ++spans;
            longest = std::max(longest, span->Length());
            if (span->Length() > kLongestSpan)
                Fault("PTT on " + std::to_string(span->on) + ".." + std::to_string(span->off));
        }
        if (auto span = lines_.Feed(now, AnyPttLineOn(world_) ? "ptt on" : "ptt off")) {
            longest = std::max(longest, span->Length());
            if (span->Length() > kLongestSpan)
                Fault("PTT line on " + std::to_string(span->on) + ".." + std::to_string(span->off));
        }
        if (text.size() == 8 && text.compare(0, 7, "status ") == 0 && text[7] >= '0' && text[7] <= '4')
            ++statusShown[text[7] - '0'];
        if ((text == "status 0" || text == "status 3") && (calls_.On() || lines_.On())) {
            // "RX" or a loop pause: a transmission has just ended.
            Fault(text + " at " + std::to_string(now) + " with PTT on since " +
                  std::to_string(std::min(calls_.On() ? calls_.OnSince() : now, lines_.On() ? lines_.OnSince() : now)));
        }
    }
    bool PttOn() const { return calls_.On() || AnyPttLineOn(world_); }

    void Fault(const std::string& what) {
        if (faults.size() < 10) faults.push_back(what);
        ++faultCount;
    }

    int64_t lines = 0;
    int64_t spans = 0;
    int64_t longest = 0;
    int64_t faultCount = 0;
    std::vector<std::string> faults;
    int64_t statusShown[5] = {};  // RX, CW, voice, loop pause, PTT

private:
    const VirtualPlatform& world_;
    PttWatch calls_;
    PttWatch lines_;
};

class Soak : public SimFixture {
protected:
    Soak() : tracer_(World()) {
        Platform services = World().Services();
        services.tracer = &tracer_;
        InstallPlatform(services);
        World().KeepLines(false);
        dir_.Write("HELLO.WAV", CanonicalWave(kWaveMs));
    }

    // Puts text on the clipboard at ms; the logger leaves it there until
    // the keyer takes it.
    void Clip(int64_t ms, std::string text) {
        World().At(ms, [this, text = std::move(text)] { World().SetClipboardText(text); });
    }

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    std::string Configure() {
        static constexpr int kDelays[] = {1, 50, 100, 250, 500, kDelayMax};
        // COM2, LPT1, LPT2 by read-modify-write; mostly the serial port.
        static constexpr int kInterfaces[][2] = {{1, 2}, {1, 2}, {1, 2}, {2, 1}, {4, 2}};
        const auto& port = kInterfaces[Pick(0, 4)];
        return "{$QuorinZOR;1;0;" + std::to_string(kDelays[Pick(0, 5)]) + ";" + std::to_string(kDelays[Pick(0, 5)]) +
               ";" + std::to_string(port[0]) + ";" + std::to_string(port[1]) + "}";
    }
    std::string Speed() { return "{$QuorinZOR;1;3;" + std::to_string(Pick(kSlowestSpeed, 200)) + "}"; }

    // One stretch of operating from t, the keyer idle; returns how long to
    // give it before looking whether the keyer has come back to rest.
    int64_t Episode(int64_t t) {
        switch (Pick(0, 9)) {
            case 0:
            case 1: {  // a CW loop, its speed changed on the way, often cut short
                Clip(t, "{$QuorinZOR;1;1;CQ TEST;150;2}");
                for (int n = Pick(0, 3); n > 0; --n) Clip(t + Pick(100, 30000), Speed());
                if (Pick(0, 3) == 0) Clip(t + Pick(100, 30000), Configure());
                if (Pick(0, 2) != 0) Clip(t + Pick(200, 60000), "{$QuorinZOR;1;8;}");
                return 61000;
            }
            case 2:
            case 3: {  // PTT held by a command, speed and settings changed meanwhile, then aborted
                const int64_t hold = Pick(100, static_cast<int>(kPttHoldMax - kTick));
                Clip(t, "{$QuorinZOR;1;4;}");
                if (Pick(0, 1) == 0) Clip(t + hold / 3, Speed());
                if (Pick(0, 2) == 0) Clip(t + 2 * hold / 3, Configure());
                Clip(t + hold, "{$QuorinZOR;1;8;}");
                return hold + 100;
            }
            case 4:
            case 5: {  // a voice message, once or looped, sometimes aborted
                Clip(t, "{$QuorinZOR;1;2;HELLO.WAV;" + std::to_string(Pick(0, 1)) + "}");
                if (Pick(0, 1) == 0) Clip(t + Pick(50, 5000), "{$QuorinZOR;1;8;}");
                return 5000;
            }
            case 6: {  // one CW message, taken over by a PTT command, then aborted
                Clip(t, "{$QuorinZOR;1;1;CQ TEST;150;0}");
                const int64_t ptt = Pick(100, 2000);
                Clip(t + ptt, "{$QuorinZOR;1;4;}");
                Clip(t + ptt + Pick(100, 1000), "{$QuorinZOR;1;8;}");
                return 3500;
            }
            case 7:
                Clip(t, Configure());
                return 200;
            case 8:
                Clip(t, Speed());
                return 200;
            default:
                Clip(t, "{$QuorinZOR;1;8;}");
                return 200;
        }
    }

    // Once the keyer is idle again (a loop runs out on its own), every line
    // of every port it may have driven must be at rest; then the next stretch.
    void CheckThenNext(int64_t started) {
        const int64_t now = World().Now();
        if (KeyerState.SequenceState != -1 || World().ClipboardHasText()) {
            // 25 transmissions of the slowest loop end well within this.
            if (now - started > 25 * (kLongestSpan + 2000)) {
                tracer_.Fault("stretch from " + std::to_string(started) + " never came to rest");
            } else {
                World().At(now + 500, [this, started] { CheckThenNext(started); });
                return;
            }
        }
        ++episodes_;
        if (tracer_.PttOn()) tracer_.Fault("PTT on at rest, " + std::to_string(now));
        if (World().Register(0x2FC) != 0x00) tracer_.Fault("DTR or RTS on at rest, " + std::to_string(now));
        const int64_t next = now + Pick(10, 3000);
        World().At(next, [this, next] {
            const int64_t wait = Episode(next);
            World().At(next + wait, [this, next] { CheckThenNext(next); });
        });
    }

    SoakTracer tracer_;
    std::mt19937 rng_{1977};
    int64_t episodes_ = 0;
};

TEST_F(Soak, DayOfOperatingEndsEveryTransmissionAndKeepsItsMemory) {
    World().At(1000, [this] { CheckThenNext(1000); });
    RunTo(kHour);
    const int64_t residentAfterAnHour = ResidentBytes();
    const int64_t spansAfterAnHour = tracer_.spans;
    RunTo(kDay);
    const int64_t residentAtTheEnd = ResidentBytes();

    EXPECT_EQ(tracer_.faultCount, 0) << ::testing::PrintToString(tracer_.faults);
    EXPECT_GT(episodes_, 2000) << "the pattern kept going all day";
    EXPECT_GT(tracer_.spans, 20 * spansAfterAnHour) << "transmissions all day long";
    EXPECT_LE(tracer_.longest, kLongestSpan);
    for (int status = 1; status <= 4; ++status)
        EXPECT_GT(tracer_.statusShown[status], 1000) << "CW, voice, loop pauses and PTT commands all day: " << status;
    EXPECT_EQ(KeyerState.ElementCount, kCqTestUnits);
    EXPECT_LT(residentAtTheEnd - residentAfterAnHour, 1 << 20)
        << "resident " << residentAfterAnHour << " bytes after an hour, " << residentAtTheEnd << " after a day";
    RecordProperty("episodes", std::to_string(episodes_));
    RecordProperty("ptt_spans", std::to_string(tracer_.spans));
    RecordProperty("longest_span_ms", std::to_string(tracer_.longest));
    RecordProperty("resident_growth_bytes", std::to_string(residentAtTheEnd - residentAfterAnHour));
}

}  // namespace
}  // namespace zor::test

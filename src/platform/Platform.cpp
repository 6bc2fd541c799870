#include "platform/Platform.h"

#include <chrono>

namespace zor {

namespace {
Platform g_platform;
}

int64_t TimerService::NowMicros() const {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

Platform& Os() { return g_platform; }

void InstallPlatform(const Platform& platform) { g_platform = platform; }

void Trace(const std::string& text) {
    if (g_platform.tracer != nullptr && g_platform.tracer->Enabled()) g_platform.tracer->Line(text);
}

}  // namespace zor

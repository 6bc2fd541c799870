#include "platform/Platform.h"

namespace zor {

namespace {
Platform g_platform;
}

Platform& Os() { return g_platform; }

void InstallPlatform(const Platform& platform) { g_platform = platform; }

void Trace(const std::string& text) {
    if (g_platform.tracer != nullptr && g_platform.tracer->Enabled()) g_platform.tracer->Line(text);
}

}  // namespace zor

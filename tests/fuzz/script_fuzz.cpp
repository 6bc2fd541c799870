// zor-sim's script parser on any text: scripts are written by hand.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sim/Script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::vector<zor::ScriptEvent> events;
    zor::ScriptError error;
    if (zor::ParseScript(script, events, error)) {
        for (const auto& e : events) zor::fuzz::Check(e.time >= 0, "an event before time 0");
    } else {
        zor::fuzz::Check(error.line >= 1, "a script error without a line number");
        zor::fuzz::Check(!error.reason.empty(), "a script error without a reason");
    }
    return 0;
}

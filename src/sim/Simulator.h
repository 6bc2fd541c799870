// The keyer in virtual time: the real keyer code on the virtual platform,
// driven by script events. Used by zor-sim and by the tests.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "platform/virtual/VirtualPlatform.h"
#include "sim/Script.h"
#include "core/form/Main.h"

namespace zor {

class Simulator {
public:
    // traceOut may be null: the lines are kept in the platform either way.
    explicit Simulator(std::ostream* traceOut = nullptr);
    ~Simulator();

    VirtualPlatform& World() { return platform_; }
    TFormMain& Form() { return *form_; }

    // Puts the events on the virtual clock.
    void Schedule(const std::vector<ScriptEvent>& events);
    void Schedule(const ScriptEvent& event);
    // Runs start-up (at the first call) and then everything up to `until`.
    void Run(int64_t until);

private:
    VirtualPlatform platform_;
    std::unique_ptr<TFormMain> form_;
    bool started_ = false;
};

}  // namespace zor

#include "sim/Simulator.h"

#include "core/keyer/KeyerRecords.h"

namespace zor {

Simulator::Simulator(std::ostream* traceOut) : platform_(traceOut) {
    // A fresh process: zero-filled records, the virtual world installed.
    ResetKeyerRecords();
    InstallPlatform(platform_.Services());
    form_ = std::make_unique<TFormMain>();
    FormMain = form_.get();
}

Simulator::~Simulator() {
    form_.reset();
    FormMain = nullptr;
    InstallPlatform(Platform{});
}

void Simulator::Schedule(const std::vector<ScriptEvent>& events) {
    for (const auto& e : events) Schedule(e);
}

void Simulator::Schedule(const ScriptEvent& event) {
    VirtualPlatform* world = &platform_;
    TFormMain* form = form_.get();
    switch (event.kind) {
        case ScriptEvent::Kind::Clip:
            platform_.At(event.time, [world, text = event.text] { world->SetClipboardText(text); });
            break;
        case ScriptEvent::Kind::OldClip:
            // Before the start: the clipboard holds it when the keyer comes up.
            world->SetClipboardTextBeforeStart(event.text);
            break;
        case ScriptEvent::Kind::Click:
            platform_.At(event.time, [form, button = event.text] {
                if (button == "Abort") form->ButtonAbortClick();
                else if (button == "Exit") form->ButtonExitClick();
                else if (button == "PTT") form->Button_PTTClick();
                else if (button == "Key") form->Button_KeyClick();
                else if (button == "Clear") form->Button_ClearClick();
            });
            break;
        case ScriptEvent::Kind::Close:
            platform_.At(event.time, [form] { form->FormClose(); });
            break;
        case ScriptEvent::Kind::Cts:
            platform_.At(event.time, [world] { world->CtsChange(); });
            break;
        case ScriptEvent::Kind::ErrorOn:
        case ScriptEvent::Kind::ErrorOff:
            platform_.At(event.time, [world, on = event.kind == ScriptEvent::Kind::ErrorOn] { world->SetErrorInput(on); });
            break;
        case ScriptEvent::Kind::Mixer:
            platform_.At(event.time, [world, v = event.value] { world->SetMixerVolume(v); });
            break;
        case ScriptEvent::Kind::Udp:
            platform_.At(event.time, [world, bytes = event.text] { world->DeliverDatagram(bytes); });
            break;
        case ScriptEvent::Kind::Wk:
            platform_.At(event.time, [world, bytes = event.text] { world->WinKeyer().Deliver(bytes); });
            break;
        case ScriptEvent::Kind::Move:
            platform_.At(event.time, [form, x = event.x, y = event.y] { form->FormMoved(x, y); });
            break;
    }
}

void Simulator::Run(int64_t until) {
    if (!started_) {
        started_ = true;
        form_->FormCreate();
    }
    platform_.Run(until);
}

}  // namespace zor

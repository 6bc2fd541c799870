#include "core/form/Main.h"

#include "core/keyer/KeyerRecords.h"
#include "core/keyer/Lifecycle.h"
#include "core/command/Watcher.h"
#include "core/radio/Lines.h"
#include "core/transmit/CwClock.h"
#include "core/transmit/Sequencer.h"

namespace zor {

TFormMain* FormMain = nullptr;

namespace {

constexpr int kLampX[8] = {8, 48, 80, 112, 144, 176, 208, 248};
constexpr LabelId kLampLabels[8] = {LabelId::Label2, LabelId::Label4, LabelId::Label5, LabelId::Label6,
                                    LabelId::Label7, LabelId::Label8, LabelId::Label9, LabelId::Label10};

// Priorities settle ties between timers falling due at the same moment.
constexpr int kScanPriority = 0;
constexpr int kSeqPriority = 1;
constexpr int kCwPriority = 2;

}  // namespace

std::string AboutLine() { return std::string("Quorin ZOR ") + kVersion + " by the Quorin team"; }

TFormMain::TFormMain()
    : LabelMessage(this, LabelId::LabelMessage, {5, 5, 235, 25}, AboutLine(), false),
      ButtonAbort(this, "ButtonAbort", {5, 35, 84, 25}, "&Abort", true),
      LabelStatus(this, LabelId::LabelStatus, {93, 35, 84, 25}, "RX", false, true, clLime),
      ButtonExit(this, "ButtonExit", {181, 35, 84, 25}, "E&xit", true),
      Label_CmdStr(this, LabelId::Label_CmdStr, {8, 70, 0, 0}, "", true),
      Label1(this, LabelId::Label1, {8, 88, 0, 0}, "On  -  PTT  -  Off", true),
      Label_PTTOn(this, LabelId::Label_PTTOn, {8, 104, 0, 0}, "-", true),
      Label_PTTOff(this, LabelId::Label_PTTOff, {56, 104, 0, 0}, "-", true),
      Label3(this, LabelId::Label3, {104, 88, 0, 0}, "Duration", true),
      Label_Duration(this, LabelId::Label_Duration, {104, 104, 0, 0}, "-", true),
      Label11(this, LabelId::Label11, {152, 88, 0, 0}, "Flow", true),
      Label_T100(this, LabelId::Label_T100, {152, 104, 0, 0}, "0", true),
      Label12(this, LabelId::Label12, {192, 88, 0, 0}, "Volume/Wave", true),
      Label13(this, LabelId::Label13, {192, 104, 0, 0}, "/", true),
      Button_PTT(this, "Button_PTT", {5, 168, 84, 25}, "&PTT", false),
      Button_Key(this, "Button_Key", {93, 168, 84, 25}, "&Key", false),
      Button_Clear(this, "Button_Clear", {181, 168, 84, 25}, "&Clear", false),
      TimerScanFrequency(kScanPriority, 50, [this] { TimerScanFrequencyTimer(); }),
      // Each tick of the sequencer is a PTT edge, each of the CW clock a key edge.
      TimerSeqCtrl(kSeqPriority, 1, [this] { TimerSeqCtrlTimer(); }, true),
      TimerCWString(kCwPriority, 60, [this] { TimerCWStringTimer(); }, true) {
    for (int i = 0; i < 8; ++i) {
        LampNumbers[i] = std::make_unique<TLabel>(this, kLampLabels[i], TRect{kLampX[i], 128, 0, 0},
                                                  std::to_string(i), true);
        Shape_Status[i] =
            std::make_unique<TShape>(this, "Shape_Status" + std::to_string(i), TRect{kLampX[i], 144, 10, 10}, i);
    }
    // An idle keyer sleeps: a scan tick that could change nothing is not run.
    TimerScanFrequency.ParkWhile([] { return !ScanCanAct(); });
}

TFormMain::~TFormMain() = default;

void TFormMain::FormCreate() { StartUp(); }
void TFormMain::FormClose() { ExitKeyer(); }
void TFormMain::ButtonAbortClick() { AbortTransmission(); }
void TFormMain::ButtonExitClick() { ExitKeyer(); }

// The manual buttons test the lines alone; they leave the sequencer and the
// status display as they are, and do nothing while the details are hidden.
void TFormMain::Button_PTTClick() {
    if (KeyerSettings.ShowDetails == 1) SetPtt(CurrentMode(), 1, KeyerState.PortBase);
}
void TFormMain::Button_KeyClick() {
    if (KeyerSettings.ShowDetails == 1) SetKey(CurrentMode(), 1, KeyerState.PortBase);
}
void TFormMain::Button_ClearClick() {
    if (KeyerSettings.ShowDetails == 1) SetPtt(CurrentMode(), 0, KeyerState.PortBase);
}

void TFormMain::TimerScanFrequencyTimer() {
    CheckDevices();
    ScanTick();
}
void TFormMain::TimerSeqCtrlTimer() { SequencerTick(); }
void TFormMain::TimerCWStringTimer() { CwClockTick(); }

void TFormMain::FormMoved(int left, int top) { SetBounds(left, top, width_, height_); }

void TFormMain::SetCaption(const std::string& text) {
    if (text == caption_) return;
    caption_ = text;
    Trace("caption " + text);
    if (view_ != nullptr) view_->CaptionChanged(text);
}

void TFormMain::SetApplicationTitle(const std::string& text) {
    if (text == title_) return;
    title_ = text;
    Trace("title " + text);
    if (view_ != nullptr) view_->TitleChanged(text);
}

void TFormMain::SetBounds(int left, int top, int width, int height) {
    if (left == left_ && top == top_ && width == width_ && height == height_) return;
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
    Trace("window " + std::to_string(left) + " " + std::to_string(top) + " " + std::to_string(width) + " " +
          std::to_string(height));
    if (view_ != nullptr) view_->BoundsChanged(left, top, width, height);
}

void TFormMain::NotifyLabel(const TLabel& label) {
    if (view_ != nullptr) view_->LabelChanged(label.Id, label.Caption(), label.Color());
}

void TFormMain::NotifyShape(const TShape& shape) {
    Trace("lamp " + std::to_string(shape.Number) + (shape.BrushColor() == clRed ? " red" : " white"));
    if (view_ != nullptr) view_->ShapeChanged(shape.Number, shape.BrushColor());
}

void SetLamp(int number, uint32_t rgb) { FormMain->Shape_Status[number]->SetBrushColor(rgb); }

void SetAllLamps(uint32_t rgb) {
    for (auto& shape : FormMain->Shape_Status) shape->SetBrushColor(rgb);
}

}  // namespace zor

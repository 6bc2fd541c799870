// TFormMain: the keyer's only window and the entry point of every event.
//
// This class holds the controls' state and runs the handlers; it never talks to
// a toolkit itself. The program attaches a view that draws it and feeds it
// clicks, closing and moves; zor-sim attaches nothing and reads the trace.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "core/keyer/Timer.h"
#include "core/form/Controls.h"
#include "core/network/NetworkIntake.h"
#include "core/winkey/WinKeyerIntake.h"

namespace zor {

inline constexpr int kOuterWidth = 276;
inline constexpr int kOuterHeightCompact = 91;
inline constexpr int kOuterHeightDetails = 223;
// A classic fixed frame: 7 px of borders across, 27 px of title bar and borders down.
inline constexpr int kFrameWidth = 7;
inline constexpr int kFrameHeight = 27;
inline constexpr int kDesignLeft = 0;
inline constexpr int kDesignTop = 477;
inline constexpr const char* kAppTitle = "Quorin ZOR";

// What a view must follow. Every call comes after the model has changed and
// carries copies only, so a view on another thread never reads the model.
class FormView {
public:
    virtual ~FormView() = default;
    virtual void LabelChanged(LabelId id, const std::string& caption, uint32_t color) = 0;
    virtual void ShapeChanged(int number, uint32_t color) = 0;
    virtual void CaptionChanged(const std::string& caption) = 0;
    virtual void TitleChanged(const std::string& title) = 0;
    virtual void BoundsChanged(int left, int top, int width, int height) = 0;
    // Whether the view writes what the message line says to standard error
    // (a view without a window does); operator notices then leave it to it.
    virtual bool WritesMessageLine() const { return false; }
};

class TFormMain {
public:
    TFormMain();
    ~TFormMain();
    TFormMain(const TFormMain&) = delete;
    TFormMain& operator=(const TFormMain&) = delete;

    void AttachView(FormView* view) { view_ = view; }
    bool ViewWritesMessageLine() const { return view_ != nullptr && view_->WritesMessageLine(); }

    // Event handlers: the only ways in.
    void FormCreate();
    void FormClose();
    void ButtonAbortClick();
    void ButtonExitClick();
    void Button_PTTClick();
    void Button_KeyClick();
    void Button_ClearClick();
    void TimerScanFrequencyTimer();
    void TimerSeqCtrlTimer();
    void TimerCWStringTimer();
    // The user moved the window (a drag); the window's place is its own.
    void FormMoved(int left, int top);

    // Window caption, application (task-bar) title, outer bounds.
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& text);
    const std::string& ApplicationTitle() const { return title_; }
    void SetApplicationTitle(const std::string& text);
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetBounds(int left, int top, int width, int height);
    int ClientWidth() const { return width_ - kFrameWidth; }
    int ClientHeight() const { return height_ - kFrameHeight; }

    // Notifications from the controls.
    void NotifyLabel(const TLabel& label);
    void NotifyShape(const TShape& shape);

    TLabel LabelMessage;
    TButton ButtonAbort;
    TLabel LabelStatus;
    TButton ButtonExit;
    TLabel Label_CmdStr;
    TLabel Label1;
    TLabel Label_PTTOn;
    TLabel Label_PTTOff;
    TLabel Label3;
    TLabel Label_Duration;
    TLabel Label11;
    TLabel Label_T100;
    TLabel Label12;
    TLabel Label13;
    std::array<std::unique_ptr<TLabel>, 8> LampNumbers;  // Label2, Label4 .. Label10
    std::array<std::unique_ptr<TShape>, 8> Shape_Status;
    TButton Button_PTT;
    TButton Button_Key;
    TButton Button_Clear;

    Timer TimerScanFrequency;
    Timer TimerSeqCtrl;
    Timer TimerCWString;
    // cwdaemon's protocol on a UDP port, for the loggers of Linux.
    NetworkIntake Network;
    // K1EL's WinKeyer host protocol on a serial line, for the contest loggers.
    WinKeyerIntake WinKeyer;

    bool Exited() const { return exited_; }
    void MarkExited() { exited_ = true; }

private:
    FormView* view_ = nullptr;
    std::string caption_ = kAppTitle;
    std::string title_ = kAppTitle;
    int left_ = kDesignLeft;
    int top_ = kDesignTop;
    int width_ = 269 + kFrameWidth;
    int height_ = 196 + kFrameHeight;
    bool exited_ = false;
};

// The one window, alive from program start to exit.
extern TFormMain* FormMain;

// All eight lamps to one colour.
void SetAllLamps(uint32_t rgb);
void SetLamp(int number, uint32_t rgb);

// Version shown in the about line.
inline constexpr const char* kVersion = "1.20";
std::string AboutLine();

}  // namespace zor

// The window's controls as the keyer sees them: plain records of what each
// shows. The keyer writes them; a view (the Qt window in the program, the
// trace in zor-sim) is told of every change.
#pragma once

#include <cstdint>
#include <string>

namespace zor {

class TFormMain;

inline constexpr uint32_t clLime = 0x00FF00;
inline constexpr uint32_t clRed = 0xFF0000;
inline constexpr uint32_t clYellow = 0xFFFF00;
inline constexpr uint32_t clWhite = 0xFFFFFF;
inline constexpr uint32_t clBtnFace = 0xF0F0F0;

// The window's labels, by their names in the design (Label2 and Label4 ..
// Label10 number the lamps).
enum class LabelId : int {
    LabelMessage, LabelStatus, Label_CmdStr, Label1, Label_PTTOn, Label_PTTOff, Label3, Label_Duration,
    Label11, Label_T100, Label12, Label13, Label2, Label4, Label5, Label6, Label7, Label8, Label9, Label10,
};
// The name a label goes by in the traces and the view.
const char* LabelName(LabelId id);

struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};

class TControl {
public:
    TControl(TFormMain* owner, std::string name, TRect bounds) : owner_(owner), Name(std::move(name)), Bounds(bounds) {}
    virtual ~TControl() = default;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

protected:
    TFormMain* owner_;

public:
    const std::string Name;
    const TRect Bounds;  // client pixels; a label sized to its text keeps only Left and Top
};

// A label: its text may carry "&" accelerator marks, kept as stored here and
// drawn by the view (never read as markup).
class TLabel : public TControl {
public:
    TLabel(TFormMain* owner, LabelId id, TRect bounds, std::string caption, bool autoSize, bool opaque = false,
           uint32_t color = clBtnFace);
    const LabelId Id;
    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& text);
    uint32_t Color() const { return color_; }
    void SetColor(uint32_t rgb);
    const bool AutoSize;
    const bool Opaque;

private:
    std::string caption_;
    uint32_t color_;
};

// A sequence lamp: a small filled circle.
class TShape : public TControl {
public:
    TShape(TFormMain* owner, std::string name, TRect bounds, int number);
    uint32_t BrushColor() const { return color_; }
    void SetBrushColor(uint32_t rgb);
    const int Number;

private:
    uint32_t color_ = clWhite;
};

class TButton : public TControl {
public:
    TButton(TFormMain* owner, std::string name, TRect bounds, std::string caption, bool tabStop)
        : TControl(owner, std::move(name), bounds), Caption(std::move(caption)), TabStop(tabStop) {}
    const std::string Caption;
    const bool TabStop;
};

}  // namespace zor

#include "ui/FormWidget.h"

#include <algorithm>

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMoveEvent>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "platform/shared/Cp1252.h"
#include "ui/FormCounter.h"

namespace zor {

namespace {

QColor ToQColor(uint32_t rgb) { return QColor(QRgb(rgb & 0xFFFFFFu)); }

QString ToQString(const std::string& cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }

// One character of label text as rich text. Spaces become non-breaking ones:
// rich text would otherwise fold "On  -  PTT" into single spaces.
QString Piece(QChar c) {
    if (c == u' ') return QStringLiteral("&nbsp;");
    return QString(c).toHtmlEscaped();
}

// A fixed frame with a title bar and a close box, nothing to minimise or
// maximise: the keyer sits in one place beside the logger.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

// The model places the window in the screen's own pixels; Qt's positions are
// those divided by the screen's scale factor (QT_SCALE_FACTOR, the desktop's
// scaling), rounded, with each screen's top-left corner the same in both.
QPoint FromScreenPixels(QPoint pixel) {
    const QScreen* at = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->geometry();
        if (QRect(area.topLeft(), area.size() * screen->devicePixelRatio()).contains(pixel)) {
            at = screen;
            break;
        }
    }
    if (at == nullptr) return pixel;
    const QPoint origin = at->geometry().topLeft();
    return origin + (pixel - origin) / at->devicePixelRatio();
}

QPoint ToScreenPixels(QPoint point) {
    const QScreen* at = QGuiApplication::screenAt(point);
    if (at == nullptr) at = QGuiApplication::primaryScreen();
    if (at == nullptr) return point;
    const QPoint origin = at->geometry().topLeft();
    return origin + (point - origin) * at->devicePixelRatio();
}

}  // namespace

QString LabelRichText(const std::string& cp1252) {
    const QString text = ToQString(cp1252);
    QString html;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'&') {
            html += Piece(c);
            continue;
        }
        // A mark at the very end has nothing to underline and shows nothing.
        if (++i >= text.size()) break;
        if (text[i] == u'&')
            html += QStringLiteral("&amp;");
        else
            html += QStringLiteral("<u>") + Piece(text[i]) + QStringLiteral("</u>");
    }
    return html;
}

namespace {

// Whether a caption looks the same as plain text as it does through the
// rich-text road: no accelerator mark, nothing markup would take as its own,
// no space that markup would fold or drop. Plain text is laid out without a
// text document, at a fraction of the processor time. (A centred label cuts
// an over-long text differently in the two forms, so those keep the one road.)
bool ShowsAsPlainText(const std::string& cp1252) {
    if (cp1252.empty()) return true;
    if (cp1252.front() == ' ' || cp1252.back() == ' ') return false;
    for (std::size_t i = 0; i < cp1252.size(); ++i) {
        const auto c = static_cast<unsigned char>(cp1252[i]);
        if (c == '&' || c == '<' || c == '>' || c < 0x20 || c == 0x7F) return false;
        if (c == ' ' && cp1252[i + 1] == ' ') return false;
    }
    return true;
}

}  // namespace

FormLamp::FormLamp(QWidget* parent) : QWidget(parent) {}

void FormLamp::SetColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void FormLamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(color_);
    // The circle fills the square: a pixel-aligned outline of width - 1 covers
    // every pixel of it, rim included.
    const int d = std::min(width(), height()) - 1;
    painter.drawEllipse(0, 0, d, d);
}

FormWidget::FormWidget(TFormMain& form, QWidget* parent, FormPoster poster)
    : QWidget(parent, kWindowFlags), form_(form), poster_(std::move(poster)) {
    setObjectName(QStringLiteral("FormMain"));

    // The classic dialog font (8 pt at 96 dpi) is 11 pixels high; the desktop's
    // sans serif stands in for it. Linux sans serifs run about a tenth wider
    // than the classic one, and the details panel's columns were laid out for
    // that: at full width "Duration" runs into "Flow" and "1000 ms" into the
    // off-delay. Semi-condensed (a condensed face where one is installed, else
    // drawn narrower) keeps the columns apart at the same height.
    QFont font(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    font.setStretch(QFont::SemiCondensed);
    setFont(font);

    QPalette face = palette();
    face.setColor(QPalette::Window, ToQColor(clBtnFace));
    face.setColor(QPalette::Button, ToQColor(clBtnFace));
    setPalette(face);
    setAutoFillBackground(true);

    // Creation order is Qt's tab order: Abort first, Exit second.
    AddLabel(form_.LabelMessage);
    AddButton(form_.ButtonAbort, &TFormMain::ButtonAbortClick);
    AddLabel(form_.LabelStatus);
    AddButton(form_.ButtonExit, &TFormMain::ButtonExitClick);
    for (const TLabel* label : {&form_.Label_CmdStr, &form_.Label1, &form_.Label_PTTOn, &form_.Label_PTTOff,
                                &form_.Label3, &form_.Label_Duration, &form_.Label11, &form_.Label_T100,
                                &form_.Label12, &form_.Label13})
        AddLabel(*label);
    for (const auto& label : form_.LampNumbers) AddLabel(*label);
    for (const auto& shape : form_.Shape_Status) {
        auto* lamp = new FormLamp(this);
        lamp->setObjectName(QString::fromStdString(shape->Name));
        lamp->setGeometry(shape->Bounds.Left, shape->Bounds.Top, shape->Bounds.Width, shape->Bounds.Height);
        lamp->SetColor(ToQColor(shape->BrushColor()));
        lamps_[shape->Number] = lamp;
    }
    AddButton(form_.Button_PTT, &TFormMain::Button_PTTClick);
    AddButton(form_.Button_Key, &TFormMain::Button_KeyClick);
    AddButton(form_.Button_Clear, &TFormMain::Button_ClearClick);
    if (auto* abort = findChild<QPushButton*>(QStringLiteral("ButtonAbort"))) abort->setFocus();

    QGuiApplication::setApplicationDisplayName(ToQString(form_.ApplicationTitle()));
    setWindowTitle(ToQString(form_.Caption()));
    BoundsChanged(form_.Left(), form_.Top(), form_.Width(), form_.Height());
}

FormWidget::~FormWidget() = default;

bool FormWidget::ShutDown() const {
    // Only a view on the model's own thread may look at the model itself.
    return closeAllowed_ || (!poster_ && form_.Exited());
}

void FormWidget::Post(std::function<void()> input) {
    if (poster_)
        poster_(std::move(input));
    else
        input();
}

void FormWidget::AddLabel(const TLabel& label) {
    // The tick counter is the one label that changes on every scan.
    if (&label == &form_.Label_T100) {
        counter_ = new FormCounter(this);
        counter_->setObjectName(QString::fromStdString(label.Name));
        counter_->move(label.Bounds.Left, label.Bounds.Top);
        counter_->SetText(ToQString(label.Caption()));
        return;
    }
    auto* widget = new QLabel(this);
    widget->setObjectName(QString::fromStdString(label.Name));
    widget->setTextFormat(Qt::RichText);
    widget->setTextInteractionFlags(Qt::NoTextInteraction);
    widget->setWordWrap(false);
    widget->move(label.Bounds.Left, label.Bounds.Top);
    if (label.AutoSize) {
        widget->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    } else {
        // Fixed labels cut their text at the edge, with no wrap and no ellipsis.
        widget->setFixedSize(label.Bounds.Width, label.Bounds.Height);
        widget->setAlignment(label.Opaque ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }
    widget->setAutoFillBackground(label.Opaque);
    const LabelDesign design{widget, label.AutoSize, label.Opaque};
    labels_[label.Id] = design;
    ShowLabel(design, label.Caption(), label.Color());
}

void FormWidget::AddButton(const TButton& button, void (TFormMain::*handler)()) {
    // Qt reads "&" in a button's text as the accelerator, as the keyer means it.
    auto* widget = new QPushButton(ToQString(button.Caption), this);
    widget->setObjectName(QString::fromStdString(button.Name));
    widget->setGeometry(button.Bounds.Left, button.Bounds.Top, button.Bounds.Width, button.Bounds.Height);
    widget->setAutoDefault(false);
    // A button without a tab stop is skipped by Tab but still takes the focus
    // when clicked, and its accelerator works either way.
    if (!button.TabStop) widget->setFocusPolicy(Qt::ClickFocus);
    TFormMain* form = &form_;
    connect(widget, &QPushButton::clicked, this, [this, form, handler] { Post([form, handler] { (form->*handler)(); }); });
}

void FormWidget::ShowLabel(const LabelDesign& label, const std::string& caption, uint32_t color) {
    QLabel* widget = label.widget;
    if (!label.opaque && ShowsAsPlainText(caption)) {
        widget->setTextFormat(Qt::PlainText);
        widget->setText(ToQString(caption));
    } else {
        widget->setTextFormat(Qt::RichText);
        widget->setText(LabelRichText(caption));
    }
    if (label.opaque) {
        QPalette p = widget->palette();
        p.setColor(QPalette::Window, ToQColor(color));
        widget->setPalette(p);
    }
    if (label.autoSize) widget->adjustSize();
}

void FormWidget::LabelChanged(LabelId id, const std::string& caption, uint32_t color) {
    if (id == LabelId::Label_T100) {
        counter_->SetText(ToQString(caption));
        return;
    }
    const auto it = labels_.find(id);
    if (it != labels_.end()) ShowLabel(it->second, caption, color);
}

void FormWidget::ShapeChanged(int number, uint32_t color) {
    const auto it = lamps_.find(number);
    if (it != lamps_.end()) it->second->SetColor(ToQColor(color));
}

// Qt appends the application's display name to every window title that does
// not already end with it. The keyer copies its caption to the application
// title right after changing it, so the display name takes the caption first
// and the title on the X window is exactly the caption, never
// "Quorin ZOR - CW — Quorin ZOR".
void FormWidget::CaptionChanged(const std::string& caption) {
    const QString text = ToQString(caption);
    QGuiApplication::setApplicationDisplayName(text);
    setWindowTitle(text);
}

void FormWidget::TitleChanged(const std::string& title) {
    QGuiApplication::setApplicationDisplayName(ToQString(title));
}

// The model keeps the outer size of a classic frame; the widget is the client
// area inside it. Its left and top are the frame's, which is what Qt's move()
// and pos() use for a window.
void FormWidget::BoundsChanged(int left, int top, int width, int height) {
    applyingBounds_ = true;
    modelPlace_ = FromScreenPixels(QPoint(left, top));
    setFixedSize(width - kFrameWidth, height - kFrameHeight);
    if (pos() != modelPlace_) move(modelPlace_);
    applyingBounds_ = false;
}

// The close box runs the keyer's shut-down, which ends the program; the window
// stays until then. Once shut-down has run, a close (Qt closes every window
// as the application quits) is let through.
void FormWidget::closeEvent(QCloseEvent* event) {
    if (ShutDown()) {
        event->accept();
        return;
    }
    TFormMain* form = &form_;
    Post([form] { form->FormClose(); });
    event->ignore();
}

// A move the model asked for arrives here too, at the place it asked for, and
// then changes nothing. Any other place is the user's drag (or the window
// manager's placement): the window's position is what the keyer saves. The
// model never moves the window back in answer, since it is already there.
void FormWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (applyingBounds_ || ShutDown()) return;
    const QPoint at = pos();
    if (at == modelPlace_) return;
    modelPlace_ = at;
    const QPoint pixel = ToScreenPixels(at);
    TFormMain* form = &form_;
    Post([form, pixel] { form->FormMoved(pixel.x(), pixel.y()); });
}

}  // namespace zor

#include "app/QtDesktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QString>
#include <QStringDecoder>

#include <xcb/xcb.h>

#include "platform/shared/Cp1252.h"

namespace zor {

namespace {

// The keyer's own texts are 8-bit Windows-1252; a system error text may come
// in the locale's UTF-8. Valid UTF-8 is taken as such, anything else as 1252.
QString FromKeyerText(const std::string& text) {
    const QByteArray bytes = QByteArray::fromStdString(text);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8.decode(bytes);
    if (!utf8.hasError()) return decoded;
    return QString::fromStdString(Cp1252ToUtf8(text));
}

}  // namespace

ScreenSize QtScreen::PrimarySize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return ScreenSize{1920, 1080};
    // Qt's size is the screen's pixels divided by the scale factor, rounded.
    const QSize size = screen->size();
    const qreal ratio = screen->devicePixelRatio();
    if (ratio == 1.0) return ScreenSize{size.width(), size.height()};
    // Multiplying back can miss by a pixel (1024 / 1.5 is 683, which gives
    // 1025); a display of one screen has its exact size in X's root window.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 != nullptr && QGuiApplication::screens().size() == 1) {
        const xcb_setup_t* setup = xcb_get_setup(x11->connection());
        if (xcb_setup_roots_length(setup) == 1) {
            const xcb_screen_t* root = xcb_setup_roots_iterator(setup).data;
            const ScreenSize exact{root->width_in_pixels, root->height_in_pixels};
            if (qRound(exact.width / ratio) == size.width() && qRound(exact.height / ratio) == size.height())
                return exact;
        }
    }
    return ScreenSize{qRound(size.width() * ratio), qRound(size.height() * ratio)};
}

void QtMessageBox::Show(const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorin ZOR"), FromKeyerText(text),
                                QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

}  // namespace zor

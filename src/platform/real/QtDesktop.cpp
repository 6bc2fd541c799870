#include "platform/real/QtDesktop.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QString>
#include <QStringDecoder>

#include "platform/Cp1252.h"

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
    const QSize size = screen->size();
    return ScreenSize{size.width(), size.height()};
}

void QtMessageBox::Show(const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quorin ZOR"), FromKeyerText(text),
                                QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void QtApplication::Quit() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

}  // namespace zor

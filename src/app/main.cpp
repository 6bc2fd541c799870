// The program: the keyer on the real desktop, its window and its radio lines.

#include <QApplication>

#include "platform/Platform.h"
#include "platform/real/PulseAudio.h"
#include "platform/real/RealPlatform.h"
#include "platform/real/XcbWindowImage.h"
#include "ui/FormWidget.h"
#include "core/form/Main.h"

int main(int argc, char* argv[]) {
    // The clipboard is read through X11, so the program is an X client under
    // XWayland too: Wayland lets only the focused window read the clipboard,
    // and the keyer is hardly ever focused while the logger runs.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // With MIT-SHM, Qt waits for the X server to finish reading the last frame
    // before it paints the same place again: one round trip on the UI thread
    // for every refresh of the details panel (twenty a second), which held
    // the next Morse edge back by up to milliseconds and took a third of the
    // idle processor time. A window this small goes over the socket as cheaply.
    if (qEnvironmentVariableIsEmpty("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");

    // The details panel's tick counter has an X window of its own (it changes
    // twenty times a second and puts its pixels there itself); the labels
    // around it stay painted in the form's window.
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);

    QApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(zor::kAppTitle));
    // Only the keyer's own shut-down ends the program, never Qt on its own.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    zor::RealPlatform real;
    // The volume put back at exit must be the one really found, so the first
    // reading from the sound server is awaited before start-up reads it.
    real.Pulse().WaitReady(1000);
    zor::InstallPlatform(real.Services());

    zor::TFormMain form;
    zor::FormMain = &form;
    zor::FormWidget window(form, nullptr, zor::PutWindowImage);
    form.AttachView(&window);
    // A termination signal takes the same road as the Exit button: volume
    // back, lines at rest, settings saved.
    real.OnTerminationSignal([&form] { form.ButtonExitClick(); });

    // Start-up sizes and places the window and may move it to the saved
    // position; showing it afterwards maps it once, where and as big as it
    // belongs, instead of flashing the tall design size first.
    form.FormCreate();
    window.show();

    app.exec();

    // The restored volume was sent without waiting; make sure it arrived.
    real.Pulse().Flush(1000);
    form.AttachView(nullptr);
    zor::FormMain = nullptr;
    return 0;
}

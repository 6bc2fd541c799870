// What a Qt window costs this machine when it does next to nothing: the floor
// under the keyer's idle figure. The window is the keyer's tall one, with the
// keyer's font, woken by a 50 ms timerfd as the keyer's scan is.
//
//   zor-idle-floor wake    the wake-up alone
//   zor-idle-floor label   and a QLabel counter set and sized on every wake,
//                          as a plain label would show the details panel's
//
// It runs until killed.
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QSocketNotifier>
#include <QWidget>

int main(int argc, char* argv[]) {
    const bool label = argc == 2 && std::strcmp(argv[1], "label") == 0;
    if (argc != 2 || (!label && std::strcmp(argv[1], "wake") != 0)) {
        std::fprintf(stderr, "usage: zor-idle-floor wake|label\n");
        return 2;
    }
    // The keyer's own choices for Qt's X11 side, so the two compare.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_XCB_NO_MITSHM", "1");
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("zor-idle-floor"));
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(11);
    window.setFont(font);
    window.setFixedSize(269, 196);
    QLabel counter(QStringLiteral("0"), &window);
    counter.move(152, 104);
    window.show();

    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        std::perror("timerfd_create");
        return 1;
    }
    const itimerspec every50ms{{0, 50'000'000}, {0, 50'000'000}};
    timerfd_settime(fd, 0, &every50ms, nullptr);
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    int ticks = 0;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        uint64_t expired = 0;
        if (read(fd, &expired, sizeof expired) != sizeof expired) return;
        if (!label) return;
        counter.setText(QString::number(++ticks));
        counter.adjustSize();
    });
    return app.exec();
}

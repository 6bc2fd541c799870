// The program's icon from its Qt resource: drawn from the SVG at the sizes a
// desktop asks for, and carried by the window to the X server (_NET_WM_ICON),
// where task bars and window switchers read it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>
#include <QWindow>
#include <xcb/xcb.h>

#include "ScreenApp.h"

namespace zor::test {
namespace {

constexpr const char* kIcon = ":/icons/quorin-zor.svg";

TEST(IconScreenTest, IconIsDrawnAtEverySizeADesktopAsks) {
    ASSERT_EQ(ScreenStartError(), "");
    const QIcon icon(QString::fromLatin1(kIcon));
    ASSERT_FALSE(icon.isNull()) << kIcon << " is not in the resources";
    for (const int size : {16, 32, 48, 256}) {
        const QImage image = icon.pixmap(size).toImage();
        ASSERT_FALSE(image.isNull()) << size << " px: no SVG icon engine (Debian package libqt6svg6)";
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(opaque, image.width() * image.height() / 4) << size << " px is nearly empty";
    }
}

TEST(IconScreenTest, WindowCarriesTheApplicationsIconToTheServer) {
    ASSERT_EQ(ScreenStartError(), "");
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIcon)));
    QWidget window;
    window.resize(100, 50);
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (!window.windowHandle()->isExposed() && waited.elapsed() < 5000) QCoreApplication::processEvents();
    ASSERT_TRUE(window.windowHandle()->isExposed());

    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 12, "_NET_WM_ICON"), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_get_property_reply_t* property = xcb_get_property_reply(
        c,
        xcb_get_property(c, 0, static_cast<xcb_window_t>(window.winId()), atom->atom, XCB_ATOM_CARDINAL, 0,
                         1 << 20),
        nullptr);
    std::free(atom);
    ASSERT_NE(property, nullptr);
    // Images one after the other: width, height, then that many ARGB pixels.
    const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(property));
    const int words = xcb_get_property_value_length(property) / 4;
    int images = 0;
    for (int at = 0; at + 2 <= words; ++images) at += 2 + static_cast<int>(data[at] * data[at + 1]);
    std::free(property);
    QApplication::setWindowIcon(QIcon());
    EXPECT_GE(images, 1) << "the window has no _NET_WM_ICON";
}

}  // namespace
}  // namespace zor::test

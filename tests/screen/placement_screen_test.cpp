// Where the keyer's window goes on a real X server, at whatever scale factor
// Qt runs with: ZOR.INI's X and Y, their check against the screen, and the
// position saved after a drag are all in the screen's own pixels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <xcb/xcb.h>

#include "ScreenApp.h"
#include "TempWorkDir.h"
#include "core/form/Main.h"
#include "core/keyer/KeyerRecords.h"
#include "core/settings/SettingsFile.h"
#include "platform/Platform.h"
#include "app/QtDesktop.h"
#include "platform/virtual/VirtualPlatform.h"
#include "ui/FormWidget.h"

namespace zor::test {
namespace {

bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

xcb_connection_t* Connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

// The keyer on the virtual platform but for the screen, which is Qt's, with
// its window on the X server.
class PlacementScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ScreenStartError(), "");
        ResetKeyerRecords();
        Platform services = world_.Services();
        services.screen = &screen_;
        InstallPlatform(services);
        form_ = std::make_unique<TFormMain>();
        FormMain = form_.get();
        window_ = std::make_unique<FormWidget>(*form_);
        form_->AttachView(window_.get());
    }
    void TearDown() override {
        if (form_) form_->AttachView(nullptr);
        window_.reset();
        form_.reset();
        FormMain = nullptr;
        InstallPlatform(Platform{});
    }

    // Start-up with ZOR.INI holding settings (none: no file), then the window
    // shown, as the program does it.
    void Start(const std::string& settings) {
        if (!settings.empty()) dir_.Write("ZOR.INI", settings);
        form_->FormCreate();
        window_->show();
        ASSERT_TRUE(WaitUntil([this] { return window_->windowHandle()->isExposed(); }));
    }

    // Where the X server has the window, in its pixels.
    QRect OnScreen() {
        xcb_connection_t* c = Connection();
        const xcb_window_t window = static_cast<xcb_window_t>(window_->winId());
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
        QRect rect;
        if (at != nullptr && size != nullptr) rect = QRect(at->dst_x, at->dst_y, size->width, size->height);
        std::free(at);
        std::free(size);
        return rect;
    }

    // The user (or a window manager) puts the window at x, y of the screen.
    void MoveOnScreen(int x, int y) {
        const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
        xcb_configure_window(Connection(), static_cast<xcb_window_t>(window_->winId()),
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
        xcb_flush(Connection());
    }

    // Qt places a window on its own grid, the screen's pixels divided by the
    // scale factor: off that grid a place is met within a pixel.
    static int Slack() { return QGuiApplication::primaryScreen()->devicePixelRatio() == 1.0 ? 0 : 1; }

    static std::string Saved() {
        // The X and Y lines: keys written after them are not the window's.
        const std::string content = SettingsFileContent();
        const std::size_t x = content.find("\r\nX=") + 2;
        const std::size_t end = content.find("\r\n", content.find("\r\nY=") + 2) + 2;
        return content.substr(x, end - x);
    }

    TempWorkDir dir_{"zor-screen"};
    VirtualPlatform world_;
    QtScreen screen_;
    std::unique_ptr<TFormMain> form_;
    std::unique_ptr<FormWidget> window_;
};

TEST_F(PlacementScreenTest, ScreenIsMeasuredInItsOwnPixels) {
    const ScreenSize size = screen_.PrimarySize();
    EXPECT_EQ(size.width, kScreenWidth);
    EXPECT_EQ(size.height, kScreenHeight);
}

struct Place {
    const char* name;
    const char* settings;
    int x, y;  // where the keyer keeps and saves the window
};

void PrintTo(const Place& place, std::ostream* out) { *out << place.name; }

class PlacementAtStart : public PlacementScreenTest, public ::testing::WithParamInterface<Place> {};

TEST_P(PlacementAtStart, WindowStartsThereAndKeepsItsPlace) {
    const Place& p = GetParam();
    Start(p.settings);
    const QRect on = OnScreen();
    EXPECT_NEAR(on.x(), p.x, Slack());
    EXPECT_NEAR(on.y(), p.y, Slack());
    // Nothing reads Qt's rounded place back as a move of the user's.
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(form_->Left(), p.x);
    EXPECT_EQ(form_->Top(), p.y);
    EXPECT_EQ(Saved(), "X=" + std::to_string(p.x) + "\r\nY=" + std::to_string(p.y) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    ZorIni, PlacementAtStart,
    ::testing::Values(Place{"NoFile", "", 0, 477},  // the design place
                      Place{"OnQtsGrid", "X=300\r\nY=600\r\n", 300, 600},  // whole Qt pixels at every factor
                      Place{"OffQtsGrid", "X=1001\r\nY=333\r\n", 1001, 333},
                      Place{"ScreenEdges", "X=1280\r\nY=1024\r\n", 1280, 1024},  // still in range
                      Place{"PastTheEdges", "X=1281\r\nY=1025\r\n", 1, 1}),     // the default
    [](const ::testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

TEST_F(PlacementScreenTest, DesignPlaceLeavesTheWholeWindowOnTheScreen) {
    Start("");
    const QRect on = OnScreen();
    EXPECT_GE(on.top(), 0);
    EXPECT_LE(on.bottom(), kScreenHeight - 1) << "window " << on.top() << ".." << on.bottom();
}

TEST_F(PlacementScreenTest, DraggedWindowIsSavedWhereItIs) {
    Start("X=300\r\nY=600\r\n");
    for (const QPoint to : {QPoint(600, 150), QPoint(777, 333), QPoint(0, 0)}) {
        MoveOnScreen(to.x(), to.y());
        ASSERT_TRUE(WaitUntil([&] { return OnScreen().topLeft() == to; })) << to.x() << "," << to.y();
        EXPECT_TRUE(WaitUntil([&] {
            return std::abs(form_->Left() - to.x()) <= Slack() && std::abs(form_->Top() - to.y()) <= Slack();
        })) << "dragged to " << to.x() << "," << to.y() << ", saved " << form_->Left() << "," << form_->Top();
        const QRect on = OnScreen();
        EXPECT_EQ(on.topLeft(), to) << "the keyer moved the window after the drag";
    }
}

}  // namespace
}  // namespace zor::test

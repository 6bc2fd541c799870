#include "ScreenApp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QApplication>

#include "Xvfb.h"

namespace zor::test {

namespace {

class ScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
        error_ = server_.Start(-1, {"-screen", "0", size});
        if (!error_.empty()) return;
        setenv("DISPLAY", server_.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("QT_XCB_NO_MITSHM", "1", 1);  // as the program runs
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        app_.reset();
        server_.Stop();
    }

    static inline std::string error_ = "the screen tests' environment was not set up";

private:
    Xvfb server_;
    int argc_ = 1;
    char name_[20] = "zor-screen-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const auto* const g_screen = ::testing::AddGlobalTestEnvironment(new ScreenEnvironment);

}  // namespace

const std::string& ScreenStartError() { return ScreenEnvironment::error_; }

}  // namespace zor::test

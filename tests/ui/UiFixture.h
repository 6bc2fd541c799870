// A keyer on the virtual platform with its Qt window, in a scratch directory
// of its own (start-up reads and writes ZOR.INI in the working directory).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QString>

#include "platform/virtual/VirtualPlatform.h"
#include "ui/FormWidget.h"
#include "core/form/Main.h"

namespace zor::test {

// What a label shows: its text as drawn (spaces as spaces), the characters
// drawn underlined, and whether anything is drawn bold.
struct Shown {
    QString text;
    QString underlined;
    bool bold = false;
};
Shown Render(const QLabel& label);

// Waits on Qt's event loop until done() holds or ms have passed.
bool WaitFor(const std::function<bool()>& done, int ms = 2000);

class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs start-up, after writing ZOR.INI when settings are given.
    void Start(const std::string& settings = "");

    template <class T = QWidget>
    T* Child(const char* name) {
        T* child = window->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QLabel* Label(const char* name) { return Child<QLabel>(name); }
    QPushButton* Button(const char* name) { return Child<QPushButton>(name); }

    // Trace lines (without their time) written since the last call.
    std::vector<std::string> NewTrace();
    bool NewTraceHas(const std::string& line);

    VirtualPlatform world;
    std::unique_ptr<TFormMain> form;
    std::unique_ptr<FormWidget> window;

private:
    std::filesystem::path oldDir_;
    std::filesystem::path dir_;
    std::size_t seen_ = 0;
};

}  // namespace zor::test

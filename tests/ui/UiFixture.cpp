#include "UiFixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include "core/keyer/KeyerRecords.h"
#include "platform/Platform.h"

namespace zor::test {

namespace {

// One QApplication for the whole run, on the offscreen platform so the
// window needs no X server.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc_, argv_);
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "zor-ui-tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

const auto* const g_qt = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

Shown Render(const QLabel& label) {
    // The same document QLabel lays its rich text out in.
    QTextDocument doc;
    doc.setDefaultFont(label.font());
    doc.setHtml(label.text());
    Shown shown;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString text = fragment.text();
            text.replace(QChar::Nbsp, u' ');
            shown.text += text;
            if (fragment.charFormat().fontUnderline()) shown.underlined += text;
            if (fragment.charFormat().fontWeight() > QFont::Normal) shown.bold = true;
        }
    }
    return shown;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; !done(); waited += 10) {
        if (waited >= ms) return false;
        QTest::qWait(10);
    }
    return true;
}

void UiTest::SetUp() {
    oldDir_ = std::filesystem::current_path();
    char pattern[] = "/tmp/zor-ui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);

    // A fresh process as far as the keyer can tell.
    ResetKeyerRecords();
    InstallPlatform(world.Services());
    form = std::make_unique<TFormMain>();
    FormMain = form.get();
    window = std::make_unique<FormWidget>(*form);
    form->AttachView(window.get());
}

void UiTest::TearDown() {
    if (form) form->AttachView(nullptr);
    window.reset();
    form.reset();
    FormMain = nullptr;
    InstallPlatform(Platform{});
    std::filesystem::current_path(oldDir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void UiTest::Start(const std::string& settings) {
    if (!settings.empty()) std::ofstream("ZOR.INI", std::ios::binary) << settings;
    form->FormCreate();
    NewTrace();
}

std::vector<std::string> UiTest::NewTrace() {
    const auto& lines = world.TraceLines();
    std::vector<std::string> fresh;
    for (; seen_ < lines.size(); ++seen_) fresh.push_back(lines[seen_].substr(lines[seen_].find(' ') + 1));
    return fresh;
}

bool UiTest::NewTraceHas(const std::string& line) {
    const auto fresh = NewTrace();
    return std::find(fresh.begin(), fresh.end(), line) != fresh.end();
}

}  // namespace zor::test

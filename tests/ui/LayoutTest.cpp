// The window as the operator sees it: every control in its place with its
// text, the fixed frame, the status colours and the titles.
#include <QFontMetrics>
#include <QGuiApplication>

#include "UiFixture.h"
#include "ui/FormCounter.h"
#include "core/form/StatusDisplay.h"

namespace zor::test {
namespace {

struct Fixed {
    const char* name;
    int x, y, w, h;
    const char* text;
};

TEST_F(UiTest, FixedControlsSitAtTheirPlacesWithTheirTexts) {
    Start();
    const Fixed buttons[] = {
        {"ButtonAbort", 5, 35, 84, 25, "&Abort"}, {"ButtonExit", 181, 35, 84, 25, "E&xit"},
        {"Button_PTT", 5, 168, 84, 25, "&PTT"},   {"Button_Key", 93, 168, 84, 25, "&Key"},
        {"Button_Clear", 181, 168, 84, 25, "&Clear"},
    };
    for (const auto& b : buttons) {
        QPushButton* button = Button(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), QRect(b.x, b.y, b.w, b.h)) << b.name;
        EXPECT_EQ(button->text(), QString::fromLatin1(b.text)) << b.name;
    }
    const Fixed labels[] = {
        {"LabelMessage", 5, 5, 235, 25, nullptr},
        {"LabelStatus", 93, 35, 84, 25, "RX"},
    };
    for (const auto& l : labels) {
        QLabel* label = Label(l.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), QRect(l.x, l.y, l.w, l.h)) << l.name;
        EXPECT_FALSE(label->wordWrap()) << l.name;
    }
    EXPECT_EQ(Render(*Label("LabelMessage")).text, QString::fromStdString(AboutLine()));
    EXPECT_EQ(Label("LabelMessage")->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    EXPECT_EQ(Label("LabelStatus")->alignment(), Qt::AlignCenter);
    for (int i = 0; i < 8; ++i) {
        const std::string name = "Shape_Status" + std::to_string(i);
        auto* lamp = Child<FormLamp>(name.c_str());
        ASSERT_NE(lamp, nullptr);
        EXPECT_EQ(lamp->geometry(), QRect(QList<int>{8, 48, 80, 112, 144, 176, 208, 248}[i], 144, 10, 10)) << name;
        EXPECT_EQ(lamp->Color(), QColor(Qt::white)) << name;
    }
}

TEST_F(UiTest, LabelsSizedToTextSitAtTheirPlaces) {
    Start();
    const Fixed labels[] = {
        {"Label_CmdStr", 8, 70, 0, 0, ""},         {"Label1", 8, 88, 0, 0, "On  -  PTT  -  Off"},
        {"Label_PTTOn", 8, 104, 0, 0, "250 ms"},   {"Label_PTTOff", 56, 104, 0, 0, "250 ms"},
        {"Label3", 104, 88, 0, 0, "Duration"},     {"Label_Duration", 104, 104, 0, 0, "-"},
        {"Label11", 152, 88, 0, 0, "Flow"},
        {"Label12", 192, 88, 0, 0, "Volume/Wave"}, {"Label13", 192, 104, 0, 0, "/"},
        {"Label2", 8, 128, 0, 0, "0"},             {"Label4", 48, 128, 0, 0, "1"},
        {"Label5", 80, 128, 0, 0, "2"},            {"Label6", 112, 128, 0, 0, "3"},
        {"Label7", 144, 128, 0, 0, "4"},           {"Label8", 176, 128, 0, 0, "5"},
        {"Label9", 208, 128, 0, 0, "6"},           {"Label10", 248, 128, 0, 0, "7"},
    };
    for (const auto& l : labels) {
        QLabel* label = Label(l.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->pos(), QPoint(l.x, l.y)) << l.name;
        EXPECT_EQ(Render(*label).text, QString::fromLatin1(l.text)) << l.name;
        if (*l.text != '\0') {
            EXPECT_GT(label->width(), 0) << l.name;
            EXPECT_GT(label->height(), 0) << l.name;
        }
    }
    // The tick counter is a widget of its own (it changes on every scan).
    auto* counter = Child<FormCounter>("Label_T100");
    ASSERT_NE(counter, nullptr);
    EXPECT_EQ(counter->pos(), QPoint(152, 104));
    EXPECT_EQ(counter->Text(), QString::fromLatin1("0"));
    EXPECT_GT(counter->width(), 0);
    // The heading keeps its double spaces: its width is that of the text as written.
    QLabel* heading = Label("Label1");
    EXPECT_NEAR(heading->width(), QFontMetrics(heading->font()).horizontalAdvance("On  -  PTT  -  Off"), 1);
}

TEST_F(UiTest, SizedLabelsFollowTheirTextFixedOnesKeepTheirSize) {
    Start();
    QLabel* command = Label("Label_CmdStr");
    form->Label_CmdStr.SetCaption("{$QuorinZOR;1;1;CQ TEST;100;0}");
    const int longWidth = command->width();
    EXPECT_GT(longWidth, 100);
    form->Label_CmdStr.SetCaption("x");
    EXPECT_LT(command->width(), longWidth);
    EXPECT_EQ(command->pos(), QPoint(8, 70));

    // A message longer than the line is cut at the edge, on one line.
    form->LabelMessage.SetCaption(std::string(200, 'W'));
    EXPECT_EQ(Label("LabelMessage")->geometry(), QRect(5, 5, 235, 25));
}

// The keyer keeps the outer size of a classic frame; the client area is what it leaves inside.
TEST_F(UiTest, CompactClientAreaAtTheDesignPosition) {
    Start();
    EXPECT_EQ(window->size(), QSize(269, 64));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->pos(), QPoint(0, 477));
}

TEST_F(UiTest, DetailsGiveTheTallClientAreaAtTheSavedPosition) {
    Start("[Initialize]\r\nShowDetails=1\r\nX=40\r\nY=300\r\n");
    EXPECT_EQ(window->size(), QSize(269, 196));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    EXPECT_EQ(window->pos(), QPoint(40, 300));
}

TEST_F(UiTest, WindowHasTitleAndCloseBoxOnly) {
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(UiTest, FontIsElevenPixelSansSerifOnButtonFace) {
    EXPECT_EQ(window->font().pixelSize(), 11);
    EXPECT_EQ(Label("Label1")->font().pixelSize(), 11);
    EXPECT_EQ(Button("ButtonAbort")->font().pixelSize(), 11);
    EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0xF0, 0xF0, 0xF0));
    EXPECT_TRUE(window->autoFillBackground());
}

TEST_F(UiTest, StatusDisplayColoursLabelAndSetsBothTitles) {
    Start();
    QLabel* status = Label("LabelStatus");
    EXPECT_TRUE(status->autoFillBackground());
    struct Case {
        int mode;
        const char* text;
        QColor colour;
        const char* caption;
    };
    const Case cases[] = {
        {0, "RX", QColor(0x00, 0xFF, 0x00), "Quorin ZOR"},
        {1, "TX", QColor(0xFF, 0x00, 0x00), "Quorin ZOR - CW"},
        {2, "TX", QColor(0xFF, 0x00, 0x00), "Quorin ZOR - Voice"},
        {3, "Loop", QColor(0xFF, 0xFF, 0x00), "Quorin ZOR - Loop"},
        {4, "TX", QColor(0xFF, 0x00, 0x00), "Quorin ZOR - PTT"},
        {7, "TX", QColor(0xFF, 0x00, 0x00), "Quorin ZOR - PTT"},  // unknown: left as it was
        {0, "RX", QColor(0x00, 0xFF, 0x00), "Quorin ZOR"},
    };
    for (const Case& c : cases) {
        SetStatusDisplay(c.mode);
        EXPECT_EQ(Render(*status).text, QString::fromLatin1(c.text)) << c.mode;
        EXPECT_EQ(status->palette().color(QPalette::Window), c.colour) << c.mode;
        EXPECT_EQ(window->windowTitle(), QString::fromLatin1(c.caption)) << c.mode;
        // Qt adds the display name to a title that does not end with it; equal, it adds nothing.
        EXPECT_EQ(QGuiApplication::applicationDisplayName(), QString::fromLatin1(c.caption)) << c.mode;
    }
}

TEST_F(UiTest, LampsFollowTheModel) {
    Start();
    SetLamp(3, clRed);
    EXPECT_EQ(Child<FormLamp>("Shape_Status3")->Color(), QColor(Qt::red));
    EXPECT_EQ(Child<FormLamp>("Shape_Status2")->Color(), QColor(Qt::white));
    SetAllLamps(clWhite);
    EXPECT_EQ(Child<FormLamp>("Shape_Status3")->Color(), QColor(Qt::white));
}

}  // namespace
}  // namespace zor::test

// Label texts come from the clipboard: they are shown as the keyer stores
// them, with "&" as the accelerator mark and never as markup.
#include "UiFixture.h"

namespace zor::test {
namespace {

TEST_F(UiTest, LabelTextsShowAcceleratorMarksAndNoMarkup) {
    Start();
    struct Case {
        const char* stored;  // Windows-1252, as the keyer keeps it
        const char* shown;   // UTF-8
        const char* underlined;
    };
    const Case cases[] = {
        {"CQ &TEST", "CQ TEST", "T"},
        {"R&&R", "R&R", ""},
        {"&&&x", "&x", "x"},
        {"end&", "end", ""},
        {"&<b>x</b>", "<b>x</b>", "<"},
        {"<b>x</b> &amp; <i>", "<b>x</b> amp; <i>", "a"},
        {"5NN  TU", "5NN  TU", ""},
        {"caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC", ""},
    };
    QLabel* label = Label("Label_CmdStr");
    for (const Case& c : cases) {
        form->Label_CmdStr.SetCaption(c.stored);
        const Shown shown = Render(*label);
        EXPECT_EQ(shown.text, QString::fromUtf8(c.shown)) << c.stored;
        EXPECT_EQ(shown.underlined, QString::fromUtf8(c.underlined)) << c.stored;
        EXPECT_FALSE(shown.bold) << c.stored;
    }
}

TEST_F(UiTest, FixedLabelsShowMarksTheSameWay) {
    Start();
    form->LabelMessage.SetCaption("Fish &&Chips.wav");
    EXPECT_EQ(Render(*Label("LabelMessage")).text, QString::fromLatin1("Fish &Chips.wav"));
    EXPECT_EQ(Label("LabelMessage")->textFormat(), Qt::RichText);
}

}  // namespace
}  // namespace zor::test

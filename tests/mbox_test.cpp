#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>

#include <stdexcept>

#include "helpers.h"
#include "platform/module.h"
#include "recording_presenter.h"

namespace {

class MBoxTest : public ::testing::Test {
protected:
    void SetUp() override { Module::SetPathForTesting("/opt/tools/MyTool.exe"); }
    void TearDown() override { Module::SetPathForTesting(""); }

    RecordingPresenter Boxes;
};

struct FlagCase {
    int Flags;
    int DefButton;
    bool TopMost;
    int Expected;
};

TEST_F(MBoxTest, ShowExAddsTopmostAndOnlyDefaultButtonsTwoToFour)
{
    const FlagCase cases[] = {
        {0x40, 0, false, 0x40},     {0x40, 1, false, 0x40},     {0x40, 2, false, 0x140},
        {0x40, 3, false, 0x240},    {0x40, 4, false, 0x340},    {0x40, 5, false, 0x40},
        {0x40, -1, false, 0x40},    {0x10, 0, true, 0x40010},   {0x10, 1, true, 0x40010},
        {0x10, 2, true, 0x40110},   {0x10, 3, true, 0x40210},   {0x10, 4, true, 0x40310},
        {0x10, 5, true, 0x40010},
    };
    for (const FlagCase& c : cases) {
        Boxes.Clear();
        EXPECT_EQ(MBox::ShowEx("text", c.Flags, c.DefButton, c.TopMost), MBox::IDOK);
        ASSERT_EQ(Boxes.Boxes().size(), 1u);
        EXPECT_EQ(Boxes.Boxes()[0].Flags, c.Expected)
            << "flags " << c.Flags << ", button " << c.DefButton << ", topmost " << c.TopMost;
    }
}

TEST_F(MBoxTest, InfoAndErrorCarryTheirIconAndTheTitle)
{
    EXPECT_EQ(MBox::Info("done", true), 1);
    EXPECT_EQ(MBox::Error("failed", true), 1);
    EXPECT_EQ(MBox::Info("", false), 1);  // an empty text still shows a box
    const std::vector<ShownBox> expected = {
        {"done", "Mytool", 0x40040},
        {"failed", "Mytool", 0x40010},
        {"", "Mytool", 0x40},
    };
    EXPECT_EQ(Boxes.Boxes(), expected);
}

TEST_F(MBoxTest, TitleIsTheModuleNameCutAtItsFirstDotAndLowerCasedAfterItsFirstCharacter)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tools/MyTool.Setup.exe", "Mytool"},
        {"/opt/tools/MyTool.exe", "Mytool"},
        {"/opt/tools/packdrop", "packdrop"},
        {"/opt/tools/PACKDROP", "Packdrop"},
        {"/opt/my.tools/ABC", "Abc"},          // a "." in the folder does not count
        {"/opt/tools/ÄÖÜ.exe", "Äöü"},         // beyond ASCII as well
        {"/opt/tools/xYZ.exe", "xyz"},         // the first character is kept as it is
        {"/opt/tools/.hidden", ""},
    };
    for (const auto& [path, title] : cases) {
        Module::SetPathForTesting(path);
        EXPECT_EQ(ApplicationTitle(), title) << path;
    }
}

TEST_F(MBoxTest, StandardErrorTextAddsADotUnlessTheLastCharacterSortsAtOrBeforeIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Disk full", "Disk full."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"(see above)", "(see above)"},
        {"a-", "a-"},
        {"line\n", "line\n"},
        {"what?", "what?."},  // "?" sorts after "."
        {"a/", "a/."},
        {"x.ini に書き込めません", "x.ini に書き込めません."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(StandardErrorText(message), shown) << message;
}

TEST_F(MBoxTest, StandardErrorBoxHasTheErrorIconAndTheTitle)
{
    ShowStandardError("Cannot open a.exe");
    const std::vector<ShownBox> expected = {{"Cannot open a.exe.", "Mytool", MBox::MB_ICONERROR}};
    EXPECT_EQ(Boxes.Boxes(), expected);
}

TEST_F(MBoxTest, RunGuardedShowsAnyErrorOnceAndGoesOn)
{
    bool ran = false;
    RunGuarded([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(Boxes.Boxes().empty());

    RunGuarded([] { throw std::runtime_error("x.ini に書き込めません"); });
    RunGuarded([] { throw 42; });
    ASSERT_EQ(Boxes.Boxes().size(), 2u);
    EXPECT_EQ(Boxes.Boxes()[0].Text, "x.ini に書き込めません.");
    EXPECT_FALSE(Boxes.Boxes()[1].Text.empty());
    for (const ShownBox& box : Boxes.Boxes())
        EXPECT_EQ(box.Flags, MBox::MB_ICONERROR);
}

// The real box, with the recording presenter taken away again.
class RealBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Module::SetPathForTesting("/opt/tools/MyTool.exe");
        MBox::SetPresenter(nullptr);
    }
    void TearDown() override { Module::SetPathForTesting(""); }
};

TEST_F(RealBoxTest, ShowsTheTextAsItStandsWithTitleIconAndOneOkButton)
{
    bool inspected = false;
    InspectNextModal([&](QWidget* box) {
        inspected = true;
        EXPECT_EQ(box->windowTitle(), "Mytool");
        EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        const auto* text = box->findChild<QPlainTextEdit*>("MessageText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toPlainText(), "<b>a.exe</b> & more\nnext\nlast");
        EXPECT_TRUE(text->isReadOnly());
        const auto* icon = box->findChild<QLabel*>("MessageIcon");
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull());
        const auto buttons = box->findChild<QDialogButtonBox*>()->buttons();
        ASSERT_EQ(buttons.size(), 1);
        buttons[0]->click();
    });
    EXPECT_EQ(MBox::Info("<b>a.exe</b> & more\r\nnext\rlast", true), MBox::IDOK);
    EXPECT_TRUE(inspected);
}

TEST_F(RealBoxTest, BoxWithoutTopmostFlagIsNotOnTop)
{
    bool onTop = true;
    InspectNextModal([&](QWidget* box) { onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint); });
    EXPECT_EQ(MBox::Info("plain", false), MBox::IDOK);
    EXPECT_FALSE(onTop);
}

TEST_F(RealBoxTest, TextTallerThanTheScreenScrollsInsideIt)
{
    std::string text;
    for (int line = 0; line < 2000; ++line)
        text += "packer output line " + std::to_string(line) + "\r\n";
    const int screenHeight = QGuiApplication::primaryScreen()->availableGeometry().height();
    int boxHeight = 0;
    int scrollRange = 0;
    InspectNextModal([&](QWidget* box) {
        boxHeight = box->frameGeometry().height();
        const auto* area = box->findChild<QPlainTextEdit*>("MessageText");
        ASSERT_NE(area, nullptr);
        scrollRange = area->verticalScrollBar()->maximum();
    });
    EXPECT_EQ(MBox::Error(text, true), MBox::IDOK);
    EXPECT_GT(boxHeight, 0);
    EXPECT_LE(boxHeight, screenHeight);
    EXPECT_GT(scrollRange, 0);
}

TEST_F(RealBoxTest, ShortTextDoesNotScroll)
{
    int scrollRange = -1;
    InspectNextModal([&](QWidget* box) {
        scrollRange = box->findChild<QPlainTextEdit*>("MessageText")->verticalScrollBar()->maximum();
    });
    MBox::Info("one line\r\nand another", true);
    EXPECT_EQ(scrollRange, 0);
}

}  // namespace

/*
 * Tests the message-box layer MBox and its helpers. MBoxTest reads each box back through Boxes to
 * check how Info, Error, ShowEx and ShowCaptioned compose flags and titles. It also checks how the
 * title comes from the module path, how StandardErrorText ends messages, and how RunGuarded turns
 * a thrown error into one box. RealBoxTest sets the presenter to null so the real dialog is built,
 * then reads it through InspectNextModal: title, stay-on-top hint, line ends, icon and button.
 * Read fills a BoxReading with what the shown box lets a user see, and the last test checks that
 * for long, columned and very large texts.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <stdexcept>

#include "engine/GrabConsole.h"
#include "pe_builder.h"
#include "platform/module.h"
#include "recording_presenter.h"
#include "scratch_folder.h"
#include "window/helpers.h"

namespace {

// A set module path makes every title "Mytool"; TearDown clears it so later tests see no leftover
// path.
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
    // Each row gives flags, default button, topmost, and the recorded flags. Buttons 2 to 4 add
    // 0x100 for each step above one; 0, 1, 5 and -1 add nothing; topmost adds 0x40000. So {0x10,
    // 3, true} gives 0x10 + 0x200 + 0x40000 = 0x40210.
    const FlagCase cases[] = {
        {0x40, 0, false, 0x40},   {0x40, 1, false, 0x40},   {0x40, 2, false, 0x140},  {0x40, 3, false, 0x240},
        {0x40, 4, false, 0x340},  {0x40, 5, false, 0x40},   {0x40, -1, false, 0x40},  {0x10, 0, true, 0x40010},
        {0x10, 1, true, 0x40010}, {0x10, 2, true, 0x40110}, {0x10, 3, true, 0x40210}, {0x10, 4, true, 0x40310},
        {0x10, 5, true, 0x40010},
    };
    for (const FlagCase& c : cases) {
        // The recorder is cleared so each row reads back only its own box.
        Boxes.Clear();
        EXPECT_EQ(MBox::ShowEx("text", c.Flags, c.DefButton, c.TopMost), MBox::IDOK);
        ASSERT_EQ(Boxes.Boxes().size(), 1u);
        EXPECT_EQ(Boxes.Boxes()[0].Flags, c.Expected)
            << "flags " << c.Flags << ", button " << c.DefButton << ", topmost " << c.TopMost;
    }
}

TEST_F(MBoxTest, InfoAndErrorCarryTheirIconAndTheTitleACaptionedBoxItsOwnCaption)
{
    // Info and Error with true add the topmost value to their icon; ShowCaptioned takes the
    // caption it is given as the title.
    EXPECT_EQ(MBox::Info("done", true), 1);
    EXPECT_EQ(MBox::Error("failed", true), 1);
    EXPECT_EQ(MBox::Info("", false), 1);  // an empty text still shows a box
    EXPECT_EQ(MBox::ShowCaptioned("Hi!", "情報", MBox::MB_ICONINFORMATION), 1);
    const std::vector<ShownBox> expected = {
        {"done", "Mytool", 0x40040},
        {"failed", "Mytool", 0x40010},
        {"", "Mytool", 0x40},
        {"Hi!", "情報", 0x40},
    };
    EXPECT_EQ(Boxes.Boxes(), expected);
}

TEST_F(MBoxTest, TitleIsTheModuleNameCutAtItsFirstDotAndLowerCasedAfterItsFirstCharacter)
{
    // The file name is cut at its first dot, then everything after its first character is
    // lower-cased. "MyTool.Setup.exe" becomes "MyTool", then "Mytool". ".hidden" is cut before its
    // first character and leaves an empty title.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tools/MyTool.Setup.exe", "Mytool"},
        {"/opt/tools/MyTool.exe", "Mytool"},
        {"/opt/tools/packdrop", "packdrop"},
        {"/opt/tools/PACKDROP", "Packdrop"},
        {"/opt/my.tools/ABC", "Abc"},   // a "." in the folder does not count
        {"/opt/tools/ÄÖÜ.exe", "Äöü"},  // beyond ASCII as well
        {"/opt/tools/xYZ.exe", "xyz"},  // the first character is kept as it is
        {"/opt/tools/.hidden", ""},
    };
    for (const auto& [path, title] : cases) {
        Module::SetPathForTesting(path);
        EXPECT_EQ(ApplicationTitle(), title) << path;
    }
}

TEST_F(MBoxTest, StandardErrorTextAddsADotUnlessTheLastCharacterSortsAtOrBeforeIt)
{
    // A dot is added only when the last character sorts after '.' (46). '!' (33), ')' (41), '-'
    // (45) and a line end sort before it, so those texts are kept as they are. '?' (63) and '/'
    // (47) sort after it, so those texts get a dot. A text ending in Japanese gets one too, and an
    // empty text stays empty.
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
    // The text gets its dot, and the box has the error icon without the topmost value.
    ShowStandardError("Cannot open a.exe");
    const std::vector<ShownBox> expected = {{"Cannot open a.exe.", "Mytool", MBox::MB_ICONERROR}};
    EXPECT_EQ(Boxes.Boxes(), expected);
}

TEST_F(MBoxTest, RunGuardedShowsAnyErrorOnceAndGoesOn)
{
    bool ran = false;
    // A body that throws nothing runs and shows no box.
    RunGuarded([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(Boxes.Boxes().empty());

    // A std::exception shows its message with the dot added, and a thrown int still yields a
    // non-empty text. Each box gets only the error icon.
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
    // With the presenter set to null, boxes are real dialogs, which the tests read through
    // InspectNextModal.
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
        // Each "\r\n" and each lone "\r" becomes one line end, and the markup stays literal text.
        EXPECT_EQ(text->toPlainText(), "<b>a.exe</b> & more\nnext\nlast");
        EXPECT_TRUE(text->isReadOnly());
        const auto* icon = box->findChild<QLabel*>("MessageIcon");
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull());
        const auto buttons = box->findChild<QDialogButtonBox*>()->buttons();
        ASSERT_EQ(buttons.size(), 1);
        // Clicking the only button closes the box, and the call then returns IDOK.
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

TEST_F(RealBoxTest, ACaptionedBoxCarriesItsOwnCaption)
{
    QString caption;
    InspectNextModal([&](QWidget* box) { caption = box->windowTitle(); });
    EXPECT_EQ(MBox::ShowCaptioned("Hi!", "情報", MBox::MB_ICONINFORMATION), MBox::IDOK);
    EXPECT_EQ(caption.toStdString(), "情報");
}

TEST_F(RealBoxTest, TextTallerThanTheScreenScrollsInsideIt)
{
    std::string text;
    // 2000 lines are far taller than the screen, so the box must stay within the available height
    // and scroll its text instead.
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
    // Starts at -1, so a callback that never ran fails the check.
    int scrollRange = -1;
    InspectNextModal([&](QWidget* box) {
        scrollRange = box->findChild<QPlainTextEdit*>("MessageText")->verticalScrollBar()->maximum();
    });
    MBox::Info("one line\r\nand another", true);
    EXPECT_EQ(scrollRange, 0);
}

// What the shown box let the user see of its text.
struct BoxReading {
    bool FitsTheScreen = false;
    bool StartsAtTheTop = false;
    bool Scrolls = false;
    std::vector<int> LinesThatFitButAreCut;     // wrapped or partly hidden; block numbers
    std::vector<int> LinesThatCannotBeReached;  // block numbers
    bool LastLineReachable = false;
};

// The cursor's rectangle at Position, in viewport coordinates, as the view is scrolled now.
QRect CursorAt(QPlainTextEdit* View, int Position)
{
    QTextCursor cursor(View->document());
    cursor.setPosition(Position);
    return View->cursorRect(cursor);
}

// Where the line's first character starts and its last one ends, across the view as it is
// scrolled now.
std::pair<int, int> LineSpan(QPlainTextEdit* View, const QTextBlock& Block)
{
    // A block's length counts its closing separator, so Position + length - 1 is just past the
    // last character, and its cursor rectangle marks where that character ends.
    return {CursorAt(View, Block.position()).left(), CursorAt(View, Block.position() + Block.length() - 1).right()};
}

BoxReading Read(QWidget* Box)
{
    BoxReading reading;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The whole frame, not only the client area, must lie inside the available screen.
    reading.FitsTheScreen = screen.contains(Box->frameGeometry());
    auto* view = Box->findChild<QPlainTextEdit*>("MessageText");
    if (!view)
        return reading;
    QScrollBar* down = view->verticalScrollBar();
    QScrollBar* across = view->horizontalScrollBar();
    const QRect first = CursorAt(view, 0);
    // At the top means both scroll bars are at zero and the first line begins within one line
    // height of the viewport's top.
    reading.StartsAtTheTop =
        down->value() == 0 && across->value() == 0 && first.top() >= 0 && first.top() < view->fontMetrics().height();
    reading.Scrolls = down->isVisible() && down->maximum() > 0;

    // A line fits when the box, with everything it puts beside its text, fits beside it.
    const int room = screen.width() - (Box->frameGeometry().width() - view->viewport()->width());
    const QFontMetrics metrics(view->font());
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        // Blocks of 1000 or more characters, such as the 8192-character lines of Megabyte, count
        // as too long without being measured.
        const bool fits = block.length() < 1000 && metrics.horizontalAdvance(block.text()) <= room;
        const auto [start, end] = LineSpan(view, block);
        const bool wrapped = block.layout()->lineCount() != 1;
        // A line that fits must be a single layout line lying wholly inside the viewport.
        if (fits && (wrapped || start < 0 || end > view->viewport()->width()))
            reading.LinesThatFitButAreCut.push_back(block.blockNumber());
        // Scrolled fully right, every line's end must come into view. The scroll is reset
        // afterwards so the next block is measured from the left.
        across->setValue(across->maximum());
        if (LineSpan(view, block).second > view->viewport()->width())
            reading.LinesThatCannotBeReached.push_back(block.blockNumber());
        across->setValue(0);
    }
    // Scrolled to the bottom, the last character's rectangle must lie wholly inside the viewport.
    down->setValue(down->maximum());
    const QRect last = CursorAt(view, view->document()->characterCount() - 1);
    reading.LastLineReachable = last.top() >= 0 && last.bottom() < view->viewport()->height();
    return reading;
}

// One text to show: its label for the trace, the face to use, and whether the box must scroll.
struct BoxText {
    const char* What;
    std::string Text;
    MBox::TFace Face;
    bool Scrolls;
};

// What the stand-in packer writes for Arguments, as the batch collects it.
std::string PackerOutput(const std::vector<std::string>& Runs)
{
    TStringList out;
    TStringList errors;
    for (const std::string& arguments : Runs)
        GrabConsole::CaptureConsole(std::string("\"") + UPX_PATH + "\" " + arguments, out, errors);
    return out.Text() + errors.Text();
}

std::string ThreeFileReport(const ScratchFolder& Folder)
{
    std::vector<std::string> runs;
    for (const char* name : {"a.exe", "b.exe", "c.exe"}) {
        pe_fixture::WriteBytes(Folder.File(name), pe_fixture::BuildPe().bytes);
        runs.push_back("--no-color -9 -k \"" + Folder.File(name) + "\"");
    }
    return PackerOutput(runs);
}

std::string Megabyte()
{
    std::string text;
    for (int line = 0; line < 128; ++line)
        text += std::string(8192, static_cast<char>('a' + line % 26)) + "\r\n";
    return text;
}

// A path about four fifths of the screen wide: wider than the two thirds at which the box used
// to wrap, narrow enough to fit.
std::string LongPath()
{
    // The path grows by "/tools" until, in the application font, it is at least four fifths of the
    // screen wide: 1536 pixels on a 1920-pixel screen.
    const std::string tail = "/packdrop.ini に書き込めません.";
    const QFontMetrics metrics(QApplication::font());
    const int wanted = QGuiApplication::primaryScreen()->availableGeometry().width() * 4 / 5;
    std::string path = "/home/someone";
    while (metrics.horizontalAdvance(QString::fromStdString(path + "/tools" + tail)) < wanted)
        path += "/tools";
    return path + tail;
}

TEST_F(RealBoxTest, LinesThatFitAreWholeTheLastLineIsReachableAndTheViewStartsAtTheTop)
{
    const ScratchFolder folder;
    // Only the 1 MB text must scroll; the other three must fit without scrolling.
    const BoxText texts[] = {
        {"one long path", LongPath(), MBox::TFace::Proportional, false},
        {"the packer's usage", PackerOutput({""}), MBox::TFace::FixedPitch, false},
        {"a three-file report", ThreeFileReport(folder), MBox::TFace::FixedPitch, false},
        {"1 MB", Megabyte(), MBox::TFace::FixedPitch, true},
    };
    for (const BoxText& text : texts) {
        SCOPED_TRACE(text.What);
        BoxReading reading;
        // The reading is taken while the box is open, so Read sees the box as first shown.
        InspectNextModal([&](QWidget* Box) { reading = Read(Box); });
        MBox::Error(text.Text, true, text.Face);
        EXPECT_TRUE(reading.FitsTheScreen);
        EXPECT_TRUE(reading.StartsAtTheTop);
        EXPECT_EQ(reading.Scrolls, text.Scrolls);
        EXPECT_EQ(reading.LinesThatFitButAreCut, std::vector<int>{});
        EXPECT_EQ(reading.LinesThatCannotBeReached, std::vector<int>{});
        EXPECT_TRUE(reading.LastLineReachable);
    }
}

}  // namespace

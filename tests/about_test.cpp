/*
 * Tests for the about box (TInfoForm), ShowAbout and OpenDocument. The fixture points the module
 * path at a scratch file named Pack.Drop.bin and routes https and mailto URLs to a recorder, so
 * link clicks open nothing on the desktop. Message boxes go to a RecordingPresenter whose list the
 * tests check. Tests that need the modal box call WhileShown, which queues the action before
 * ShowAbout blocks and checks that the box is gone once ShowAbout returns.
 */
#include "window/Info.h"

#include "platform/module.h"
#include "recording_presenter.h"
#include "scratch_folder.h"
#include "window/AppIcon.h"
#include "window/Main.h"
#include "window/helpers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// Catches what the about box hands to the desktop.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    // URLs in the order they were opened; the link test relies on index 0 being the lblURL click.
    std::vector<QUrl> Urls;

public slots:
    // A slot, because QDesktopServices::setUrlHandler calls its handler through a method name
    // given as a string.
    void Open(const QUrl& Url) { Urls.push_back(Url); }
};

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ApplicationTitle cuts this name at its first "." and keeps "Pack", while lblExeName
        // shows the whole name.
        Module::SetPathForTesting(Scratch.File("Pack.Drop.bin"));
        for (const char* scheme : {"https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &Recorder, "Open");
    }

    void TearDown() override
    {
        // Unset before the fixture's Recorder is destroyed, so later tests cannot reach a dead
        // handler.
        for (const char* scheme : {"https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        Module::SetPathForTesting("");
    }

    // Reports a missing child with EXPECT rather than ASSERT, because gtest's ASSERT cannot be
    // used in a function that returns a value; callers get null and must check it.
    template <typename Widget = QWidget>
    static Widget* Child(const QWidget& Box, const char* Name)
    {
        auto* child = Box.findChild<Widget*>(QString::fromLatin1(Name));
        EXPECT_NE(child, nullptr) << Name;
        return child;
    }

    static void Click(QWidget* Widget)
    {
        // Press and release at the widget's centre are sent directly, so the click is handled
        // before Click returns.
        const QPointF centre = QRectF(Widget->rect()).center();
        const QPointF global = Widget->mapToGlobal(centre);
        QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(Widget, &press);
        QCoreApplication::sendEvent(Widget, &release);
    }

    // Runs Action on the box once ShowAbout has it on screen, then closes it if it is still open.
    static void WhileShown(QWidget* Owner, const std::function<void(TInfoForm&)>& Action)
    {
        // The QPointer nulls itself when the box is destroyed, which the check after ShowAbout
        // relies on.
        QPointer<TInfoForm> seen;
        // ShowAbout blocks in its modal loop, so the action is queued first and runs once that
        // loop processes events.
        QTimer::singleShot(0, [&] {
            seen = qobject_cast<TInfoForm*>(QApplication::activeModalWidget());
            // An ASSERT here leaves only the lambda; the reject below is then skipped.
            ASSERT_NE(seen, nullptr) << "ShowAbout showed no modal about box";
            Action(*seen);
            // Closes a box the action left open, so ShowAbout can return.
            if (seen->isVisible())
                seen->reject();
        });
        ShowAbout(Owner, MainFormFont());
        EXPECT_TRUE(seen.isNull()) << "the box outlived ShowAbout";
    }

    ScratchFolder Scratch;
    UrlRecorder Recorder;
    RecordingPresenter Boxes;
};

TEST_F(AboutBox, ControlsStandWhereTheLayoutPutsThem)
{
    TInfoForm box(nullptr, MainFormFont());
    struct Place {
        const char* Name;
        const char* Parent;
        QRect Geometry;
        const char* Text;
        bool SizesToText;
    };
    // Pixel geometries; for SizesToText labels the width is replaced by the text's advance, and a
    // null Text skips the text check.
    const Place places[] = {
        {"AppIcon", "InfoForm", {8, 8, 32, 32}, "", false},
        {"lblExeName", "InfoForm", {48, 8, 0, 13}, "Pack.Drop.bin", true},
        {"lblComment", "InfoForm", {48, 24, 0, 13}, "(C) the packdrop project", true},
        {"BitBtn1", "InfoForm", {216, 8, 75, 25}, "OK", false},
        {"Panel1", "InfoForm", {0, 59, 296, 50}, nullptr, false},
        {"Panel2", "Panel1", {0, 0, 65, 50}, nullptr, false},
        {"Panel3", "Panel1", {65, 0, 231, 50}, nullptr, false},
        {"Label4", "Panel2", {5, 5, 55, 20}, "WEBURL:", false},
        {"Label3", "Panel2", {5, 25, 55, 20}, "E-MAIL:", false},
        {"lblURL", "Panel3", {5, 5, 221, 20}, "https://packdrop.example.org/", false},
        {"lblMail", "Panel3", {5, 25, 221, 20}, "packdrop@example.org", false},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.Name);
        QWidget* widget = Child(box, place.Name);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), place.Parent);
        QRect expected = place.Geometry;
        // For example, lblExeName is expected to be exactly as wide as "Pack.Drop.bin" in its own
        // font.
        if (place.SizesToText)
            expected.setWidth(widget->fontMetrics().horizontalAdvance(QString::fromUtf8(place.Text)));
        EXPECT_EQ(widget->geometry(), expected);
        if (auto* label = qobject_cast<QLabel*>(widget); label && place.Text) {
            EXPECT_EQ(label->text().toStdString(), place.Text);
        }
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text().toStdString(), place.Text);
        }
    }
}

TEST_F(AboutBox, IsAFixedDialogWithoutTitleBarButtonsInTheMainWindowsFont)
{
    TInfoForm box(nullptr, MainFormFont());
    EXPECT_EQ(box.objectName(), "InfoForm");
    // The height matches Panel1's bottom edge: 59 + 50 = 109.
    EXPECT_EQ(box.size(), QSize(296, 109));
    // Equal minimum and maximum sizes mean the box cannot be resized.
    EXPECT_EQ(box.minimumSize(), box.maximumSize());
    const Qt::WindowFlags flags = box.windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    // Without any of these hints the title bar carries no buttons.
    for (Qt::WindowType button : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                  Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint})
        EXPECT_FALSE(flags & button) << std::hex << button;
    EXPECT_EQ(box.font().family(), QStringLiteral("ＭＳ ゴシック"));
    EXPECT_EQ(box.font().pixelSize(), 13);
    // QFontInfo reports the font actually resolved, which differs from the requested family.
    EXPECT_EQ(QFontInfo(box.font()).family(), "IPAGothic");
}

TEST_F(AboutBox, ShowsTheTitleFileNameAndIconOfTheProgram)
{
    TInfoForm box(nullptr, MainFormFont());
    EXPECT_EQ(box.windowTitle().toStdString(), ApplicationTitle());
    // From Pack.Drop.bin: cut at the first "." to "Pack", then every character after the first is
    // lower-cased, which leaves "Pack".
    EXPECT_EQ(box.windowTitle(), "Pack");
    EXPECT_EQ(Child<QLabel>(box, "lblExeName")->text(), "Pack.Drop.bin");
    const QPixmap shown = Child<QLabel>(box, "AppIcon")->pixmap();
    ASSERT_EQ(shown.size(), QSize(32, 32));
    EXPECT_EQ(shown.toImage().convertToFormat(QImage::Format_ARGB32),
              AppIconPixmap(32).toImage().convertToFormat(QImage::Format_ARGB32));
}

TEST_F(AboutBox, LinksAreBlueUnderlinedHandCursorLabels)
{
    TInfoForm box(nullptr, MainFormFont());
    for (const char* name : {"lblURL", "lblMail"}) {
        SCOPED_TRACE(name);
        auto* link = Child<QLabel>(box, name);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(link->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    }
    for (const char* name : {"Label4", "Label3"})
        EXPECT_EQ(Child<QLabel>(box, name)->alignment(), Qt::AlignRight | Qt::AlignVCenter) << name;
    EXPECT_TRUE(Child<QPushButton>(box, "BitBtn1")->isDefault());
}

TEST_F(AboutBox, KeysAndTheOkButtonCloseTheBox)
{
    struct Case {
        const char* What;
        std::function<void(TInfoForm&)> Act;
        int Result;
    };
    // Each action sends its key either to the focused control or to the box itself, so both routes
    // are covered.
    auto press = [](int Key, bool ToFocusedControl) {
        return [Key, ToFocusedControl](TInfoForm& Box) {
            QWidget* target = ToFocusedControl ? Box.focusWidget() : &Box;
            ASSERT_NE(target, nullptr);
            QKeyEvent event(QEvent::KeyPress, Key, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &event);
        };
    };
    // Key_Return and Key_Enter are distinct Qt keys; both must accept the box.
    const Case cases[] = {
        {"Escape at the focused button", press(Qt::Key_Escape, true), QDialog::Rejected},
        {"Escape at the box", press(Qt::Key_Escape, false), QDialog::Rejected},
        {"Enter at the focused button", press(Qt::Key_Return, true), QDialog::Accepted},
        {"Enter at the box", press(Qt::Key_Enter, false), QDialog::Accepted},
        {"OK clicked", [](TInfoForm& Box) { Box.findChild<QPushButton*>("BitBtn1")->click(); }, QDialog::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case shows and closes a fresh box through ShowAbout.
        WhileShown(nullptr, [&](TInfoForm& Box) {
            c.Act(Box);
            EXPECT_FALSE(Box.isVisible());
            EXPECT_EQ(Box.result(), c.Result);
        });
    }
}

TEST_F(AboutBox, OtherKeysLeaveItOpen)
{
    WhileShown(nullptr, [](TInfoForm& Box) {
        ASSERT_NE(Box.focusWidget(), nullptr);
        // A printable key with text, so that a control which reacts to text input would see it.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(Box.focusWidget(), &event);
        EXPECT_TRUE(Box.isVisible());
    });
}

TEST_F(AboutBox, OpensCentredOnItsOwner)
{
    QWidget owner;
    // An owner narrower than the box makes the centring offset negative and odd: if the frames
    // were 279 and 296 wide, (279 - 296) / 2 truncates -8.5 to -8.
    owner.setGeometry(366, 254, 279, 142);
    owner.show();
    WhileShown(&owner, [&](TInfoForm& Box) {
        EXPECT_EQ(Box.size(), QSize(296, 109));
        // The frames are centred on each other, half the difference rounded toward zero.
        const QRect frame = owner.frameGeometry();
        const QRect boxFrame = Box.frameGeometry();
        EXPECT_EQ(boxFrame.topLeft(), frame.topLeft() + QPoint((frame.width() - boxFrame.width()) / 2,
                                                               (frame.height() - boxFrame.height()) / 2));
    });
}

TEST_F(AboutBox, HandsTheExactDocumentsOfBothLinksToTheDesktop)
{
    TInfoForm box(nullptr, MainFormFont());
    box.show();
    Click(Child(box, "lblURL"));
    Click(Child(box, "lblMail"));
    ASSERT_EQ(Recorder.Urls.size(), 2u);
    EXPECT_EQ(Recorder.Urls[0], QUrl("https://packdrop.example.org/"));
    const QUrl mail = Recorder.Urls[1];
    // QUrl lower-cases the scheme, so "MailTo:" compares equal to the URL as received. The subject
    // carries the exe file name in brackets.
    EXPECT_EQ(mail, QUrl("MailTo:packdrop@example.org?subject=from [Pack.Drop.bin] user"));
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "packdrop@example.org");
    EXPECT_EQ(mail.query(), "subject=from [Pack.Drop.bin] user");
    // No message box appears when the desktop takes both documents.
    EXPECT_TRUE(Boxes.Boxes().empty());
}

TEST_F(AboutBox, ARightClickOpensNothing)
{
    TInfoForm box(nullptr, MainFormFont());
    auto* link = Child(box, "lblURL");
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), link->mapToGlobal(QPointF(5, 5)), Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(link, &release);
    EXPECT_TRUE(Recorder.Urls.empty());
}

TEST_F(AboutBox, ADocumentTheDesktopCannotTakeShowsTheInformationDialog)
{
    // The unclosed bracket in the host makes the string an invalid URL, so no handler can take it
    // and OpenDocument falls back to the information box.
    OpenDocument("nohandler://[::1");  // not a URL at all: nothing can open it
    EXPECT_EQ(Boxes.Boxes(), (std::vector<ShownBox>{{"Hi!", "情報", MBox::MB_ICONINFORMATION}}));
    EXPECT_TRUE(Recorder.Urls.empty());
}

}  // namespace

#include "about_test.moc"

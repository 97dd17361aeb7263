/*
 * Tests the folder browser dialog, the PShell::BrowseFolder entry point and the caption
 * FormCustomizer sets. Each BrowseFolderTest starts from a fresh scratch folder holding "first"
 * and "second". Tests either build a TFolderBrowser and inspect its child widgets by object name,
 * or call BrowseFolder with a presenter: the real dialog driven by InspectNextModal, a
 * ScriptedFolderBrowser, or a lambda. FolderReads listens to the browser's QFileSystemModel so a
 * test can wait for its background reads before looking at the tree.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "platform/module.h"
#include "recording_presenter.h"
#include "scratch_folder.h"
#include "window/FolderBrowser.h"
#include "window/helpers.h"

namespace {

namespace fs = std::filesystem;

class BrowseFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ConfirmsOnlyAFolderThatExists removes "second" after opening on it to get a folder that
        // vanished.
        fs::create_directory(scratch.File("first"));
        fs::create_directory(scratch.File("second"));
    }

    ScratchFolder scratch;
};

TEST_F(BrowseFolderTest, OpensAtTheInitialFolderAndShowsTheSelectionsPathInItsStatusLine)
{
    // The initial folder is given with a trailing slash, and the status line and Folder() are
    // expected without it.
    TFolderBrowser browser(nullptr, "where is upx?", scratch.File("first") + "/");
    const auto* status = browser.findChild<QLabel*>("StatusText");
    const auto* instruction = browser.findChild<QLabel*>("Instruction");
    QAbstractButton* ok = browser.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(instruction->text(), "where is upx?");
    EXPECT_EQ(status->text().toStdString(), scratch.File("first"));
    EXPECT_EQ(browser.Folder(), scratch.File("first"));
    EXPECT_TRUE(ok->isEnabled());

    // SelectFolder returns true for an existing folder, and the status line follows the new
    // selection.
    ASSERT_TRUE(browser.SelectFolder(scratch.File("second")));
    EXPECT_EQ(status->text().toStdString(), scratch.File("second"));
    EXPECT_EQ(browser.Folder(), scratch.File("second"));
}

// The browser reads folders in the background. Records which it has read, from the moment it
// is made, and waits (10 s at most) until the ones a test looks at are read.
class FolderReads {
public:
    // Connected in the constructor, so it must be made before show(), as the tests do, to see the
    // reads that showing starts.
    explicit FolderReads(const TFolderBrowser& Browser)
    {
        QObject::connect(Browser.findChild<QFileSystemModel*>(), &QFileSystemModel::directoryLoaded,
                         [this](const QString& Path) { FRead.insert(Path.toStdString()); });
    }

    bool WaitFor(const std::set<std::string>& Folders)
    {
        QElapsedTimer guard;
        guard.start();
        // std::includes needs both ranges sorted, which std::set guarantees. Each pass waits at
        // most 50 ms for events, and the loop stops once every requested path is read or 10000 ms
        // have passed.
        while (!std::includes(FRead.begin(), FRead.end(), Folders.begin(), Folders.end()) && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // One last pass handles events posted together with the final load before the test looks
        // at the tree.
        QCoreApplication::processEvents();
        return std::includes(FRead.begin(), FRead.end(), Folders.begin(), Folders.end());
    }

private:
    std::set<std::string> FRead;
};

// The names the tree lists under Folder.
std::vector<std::string> Listed(const QTreeView& Tree, const QModelIndex& Folder)
{
    std::vector<std::string> names;
    // Only rows the model has already loaded are counted; sorting makes the result independent of
    // the model's order.
    for (int row = 0; row < Tree.model()->rowCount(Folder); ++row)
        names.push_back(Tree.model()->index(row, 0, Folder).data().toString().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// Three hundred folders are read in after the initial one is selected and push it down.
TEST_F(BrowseFolderTest, OpensWithTheInitialFolderInView)
{
    // a1000 to a1299 sort before "zz", so the initial folder's ancestor lands at the end of a long
    // list.
    for (int i = 0; i < 300; ++i)
        fs::create_directories(scratch.File("many/a" + std::to_string(1000 + i)));
    fs::create_directories(scratch.File("many/zz/initial"));
    TFolderBrowser browser(nullptr, "where is upx?", scratch.File("many/zz/initial") + "/");
    FolderReads reads(browser);
    browser.show();
    ASSERT_TRUE(reads.WaitFor({scratch.File("many"), scratch.File("many/zz")}));

    const auto* tree = browser.findChild<QTreeView*>("FolderTree");
    // From the current index, "initial", two parents up is "many": 300 "a" folders plus "zz" gives
    // 301 rows.
    ASSERT_EQ(tree->model()->rowCount(tree->currentIndex().parent().parent()), 301);
    EXPECT_EQ(browser.Folder(), scratch.File("many/zz/initial"));
    // visualRect is in viewport coordinates, so containment means the tree scrolled to the
    // selection.
    const QRect row = tree->visualRect(tree->currentIndex());
    EXPECT_TRUE(tree->viewport()->rect().contains(row))
        << "row at " << row.y() << ", view " << tree->viewport()->height() << " high";
}

// The program may live in a hidden folder of the home (~/.local/opt): the way there is listed,
// no other hidden folder.
TEST_F(BrowseFolderTest, ListsHiddenFoldersOnlyOnTheWayToTheInitialFolder)
{
    // ".config", ".cache" and ".hidden" are hidden folders off the way to "packdrop" and must not
    // be listed.
    for (const char* folder : {".local/opt/packdrop/.config", ".local/.cache", ".hidden", "visible"})
        fs::create_directories(scratch.File(folder));
    TFolderBrowser browser(nullptr, "where is upx?", scratch.File(".local/opt/packdrop") + "/");
    FolderReads reads(browser);
    browser.show();
    ASSERT_TRUE(reads.WaitFor({scratch.Path(), scratch.File(".local"), scratch.File(".local/opt")}));

    const auto* tree = browser.findChild<QTreeView*>("FolderTree");
    const QModelIndex opt = tree->currentIndex().parent();
    const QModelIndex local = opt.parent();
    EXPECT_EQ(browser.Folder(), scratch.File(".local/opt/packdrop"));
    // The scratch root lists ".local" because it is on the way, but not ".hidden".
    EXPECT_EQ(Listed(*tree, local.parent()), (std::vector<std::string>{".local", "first", "second", "visible"}));
    EXPECT_EQ(Listed(*tree, local), std::vector<std::string>{"opt"});
    EXPECT_EQ(Listed(*tree, opt), std::vector<std::string>{"packdrop"});
}

TEST_F(BrowseFolderTest, ConfirmsOnlyAFolderThatExists)
{
    // The dialog opens on a folder that exists and is then removed, so accepting must not give
    // Accepted.
    TFolderBrowser browser(nullptr, "where is upx?", scratch.File("second"));
    fs::remove(scratch.File("second"));
    EXPECT_EQ(browser.Folder(), "");
    browser.accept();
    EXPECT_NE(browser.result(), QDialog::Accepted);

    // A folder that never existed leaves OK disabled from the start.
    TFolderBrowser nowhere(nullptr, "where is upx?", scratch.File("missing"));
    EXPECT_EQ(nowhere.Folder(), "");
    EXPECT_FALSE(nowhere.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(BrowseFolderTest, RealBrowserReturnsTheConfirmedFolderOrNothing)
{
    // With no presenter, BrowseFolder shows the real dialog; InspectNextModal's callback gets the
    // next modal widget.
    PShell::SetPresenter(nullptr);
    std::string title;
    InspectNextModal([&](QWidget* browser) {
        title = browser->findChild<QLabel*>("Instruction")->text().toStdString();
        browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // Starting from "left over" shows that BrowseFolder overwrites the output on both success and
    // cancel.
    std::string folder = "left over";
    EXPECT_TRUE(PShell::BrowseFolder(nullptr, "where is upx?", scratch.File("first") + "/", folder));
    EXPECT_EQ(folder, scratch.File("first"));
    EXPECT_EQ(title, "where is upx?");

    InspectNextModal(
        [](QWidget* browser) { browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click(); });
    EXPECT_FALSE(PShell::BrowseFolder(nullptr, "where is upx?", scratch.File("first"), folder));
    EXPECT_EQ(folder, "");
}

TEST_F(BrowseFolderTest, ScriptedAnswersGoThroughThePresenter)
{
    QWidget owner;
    // Answers are used in order, and nullopt plays a cancel. Each request is recorded, and the
    // initial folder "/opt/" is passed through with its slash.
    ScriptedFolderBrowser browser({scratch.File("second"), std::nullopt});
    std::string folder = "left over";
    EXPECT_TRUE(PShell::BrowseFolder(&owner, "where is upx?", "/opt/", folder));
    EXPECT_EQ(folder, scratch.File("second"));
    EXPECT_FALSE(PShell::BrowseFolder(&owner, "where is upx?", "/opt/", folder));
    EXPECT_EQ(folder, "");
    ASSERT_EQ(browser.Requests().size(), 2u);
    EXPECT_EQ(browser.Requests()[0].Owner, &owner);
    EXPECT_EQ(browser.Requests()[0].Title, "where is upx?");
    EXPECT_EQ(browser.Requests()[0].InitialFolder, "/opt/");
}

TEST_F(BrowseFolderTest, ConfirmationWithoutAFolderCountsAsCancel)
{
    // This presenter confirms but clears the folder, and BrowseFolder must report false.
    PShell::SetPresenter([](QWidget*, const std::string&, const std::string&, std::string& Folder) {
        Folder.clear();
        return true;
    });
    std::string folder;
    EXPECT_FALSE(PShell::BrowseFolder(nullptr, "where is upx?", "/", folder));
    // The presenter is process-wide, so it is reset before later tests run.
    PShell::SetPresenter(nullptr);
}

TEST(FormCustomizer, PrefixesTheCaptionWithTheModuleNameWithoutItsLastExtension)
{
    // Only the last extension of the file name is removed, so "MyTool.Setup.exe" keeps ".Setup".
    // Dots in folder names, as in "my.tools", are ignored, and a name without an extension is used
    // whole.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/tools/MyTool.exe", "MyTool - MainForm"},
        {"/opt/tools/MyTool.Setup.exe", "MyTool.Setup - MainForm"},
        {"/opt/tools/packdrop", "packdrop - MainForm"},
        {"/opt/my.tools/packdrop", "packdrop - MainForm"},
    };
    for (const auto& [path, caption] : cases) {
        Module::SetPathForTesting(path);
        QWidget form;
        form.setWindowTitle("MainForm");
        FormCustomizer.Customize(&form);
        EXPECT_EQ(form.windowTitle().toStdString(), caption) << path;
    }
    // The module path is reset so that tests run later do not see the last test path.
    Module::SetPathForTesting("");
}

}  // namespace

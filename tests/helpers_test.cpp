#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <regex>
#include <set>

#include "FolderBrowser.h"
#include "WinApi.h"
#include "helpers.h"
#include "platform/module.h"
#include "recording_presenter.h"
#include "file_text.h"
#include "scratch_folder.h"
#include "unprivileged.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const std::string& Path, std::size_t Count)
{
    FileText::Write(Path, std::string(Count, 'x'));
}

TEST(FileSizeOf, MeasuresTheEntryOrGivesZero)
{
    ScratchFolder scratch;
    WriteBytes(scratch.File("empty.exe"), 0);
    WriteBytes(scratch.File("a.exe"), 1234);
    fs::create_directory(scratch.File("folder"));
    struct stat folder {};
    ASSERT_EQ(stat(scratch.File("folder").c_str(), &folder), 0);

    const std::pair<std::string, int> cases[] = {
        {scratch.File("missing.exe"), 0},
        {scratch.File("empty.exe"), 0},
        {scratch.File("a.exe"), 1234},
        {scratch.File("folder"), static_cast<int>(folder.st_size)},
        {scratch.File("missing/a.exe"), 0},
    };
    for (const auto& [path, size] : cases)
        EXPECT_EQ(WinApi::FileSizeOf(path), size) << path;
}

TEST(FileSizeOf, LiteralNameComesBeforeAPattern)
{
    ScratchFolder scratch;
    WriteBytes(scratch.File("a*b"), 5);
    WriteBytes(scratch.File("aab"), 7);
    WriteBytes(scratch.File("abb"), 9);
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("a*b")), 5);  // the name itself, though "aab" matches too
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("a?b")), 5);  // no such name: the first match in name order
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("ab*")), 9);
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("z*")), 0);

    WriteBytes(scratch.File("[x]\\1"), 11);  // brackets and backslashes are no wildcards
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("[x]\\?")), 11);
    WriteBytes(scratch.File("x1"), 13);
    EXPECT_EQ(WinApi::FileSizeOf(scratch.File("[xy]*")), 0);
}

TEST(FileSizeOf, GivesTheLow32BitsAsASignedNumber)
{
    ScratchFolder scratch;
    const std::pair<off_t, int> cases[] = {
        {off_t{0x100000000} + 3, 3},
        {off_t{0x180000000}, std::numeric_limits<int>::min()},
        {off_t{0x7FFFFFFF}, std::numeric_limits<int>::max()},
    };
    for (const auto& [size, expected] : cases) {
        const std::string path = scratch.File("sparse");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
        EXPECT_EQ(WinApi::FileSizeOf(path), expected) << size;
    }
}

TEST(MakeTempName, MakesNewEmptyFilesNamedFromThePrefix)
{
    ScratchFolder scratch;
    const std::string first = WinApi::MakeTempName(scratch.Path() + "/", ".exe");
    const std::string second = WinApi::MakeTempName(scratch.Path(), ".exe");
    EXPECT_NE(first, second);
    const std::regex pattern(R"(\.ex[0-9A-F]{1,4}\.TMP)");
    for (const std::string& name : {first, second}) {
        ASSERT_EQ(fs::path(name).parent_path(), scratch.Path()) << name;
        EXPECT_TRUE(std::regex_match(fs::path(name).filename().string(), pattern)) << name;
        EXPECT_TRUE(fs::is_regular_file(name));
        EXPECT_EQ(fs::file_size(name), 0u);
        EXPECT_EQ(fs::status(name).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    }
    const std::string shortPrefix = WinApi::MakeTempName(scratch.Path(), "a");
    EXPECT_TRUE(std::regex_match(fs::path(shortPrefix).filename().string(), std::regex(R"(a[0-9A-F]{1,4}\.TMP)")))
        << shortPrefix;
}

TEST(MakeTempName, NeverTakesAnExistingName)
{
    ScratchFolder scratch;
    std::set<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.insert(WinApi::MakeTempName(scratch.Path(), ".exe"));
    EXPECT_EQ(names.size(), 200u);
    EXPECT_EQ(FileText::Entries(scratch.Path()).size(), 200u);
}

TEST(MakeTempName, FolderThatRefusesGivesNothingAndCreatesNothing)
{
    ScratchFolder scratch;
    WriteBytes(scratch.File("regular"), 1);
    EXPECT_EQ(WinApi::MakeTempName(scratch.File("regular"), ".exe"), "");  // a path through a file
    EXPECT_EQ(WinApi::MakeTempName(scratch.File("missing"), ".exe"), "");

    const std::string readOnly = scratch.File("read-only");
    fs::create_directory(readOnly);
    OpenToUnprivileged(readOnly.c_str());
    chmod(readOnly.c_str(), 0555);
    const int made = RunUnprivileged([&] { return WinApi::MakeTempName(readOnly, ".exe").empty() ? 0 : 1; });
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(FileText::Entries(readOnly).empty());
    EXPECT_EQ(FileText::Entries(scratch.Path()), (std::vector<std::string>{"read-only", "regular"}));
}

void SendKey(QWidget& Target, QEvent::Type Type, int Key, Qt::KeyboardModifiers Modifiers)
{
    QKeyEvent event(Type, Key, Modifiers);
    QCoreApplication::sendEvent(&Target, &event);
}

// Each test runs in a process of its own, so what was seen before the first query counts.
TEST(IsKeyDown, ReportsAPressMadeAndReleasedSinceTheLastQueryOnce)
{
    QWidget window;
    SendKey(window, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    SendKey(window, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    EXPECT_TRUE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));

    SendKey(window, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    SendKey(window, QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);  // Ctrl+C counts as Ctrl seen
    EXPECT_TRUE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
}

TEST(IsKeyDown, CtrlHeldDuringADropCountsOnce)
{
    // A drag from another program gives our windows no key event: the drop receiver notes it.
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    WinApi::NoteKeyDown(WinApi::VK_CONTROL);
    EXPECT_TRUE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
    EXPECT_FALSE(WinApi::IsKeyDown(WinApi::VK_CONTROL));
}

class BrowseFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(scratch.File("first"));
        fs::create_directory(scratch.File("second"));
    }

    ScratchFolder scratch;
};

TEST_F(BrowseFolderTest, OpensAtTheInitialFolderAndShowsTheSelectionsPathInItsStatusLine)
{
    TFolderBrowser browser(nullptr, "where is upx?", scratch.File("first") + "/");
    const auto* status = browser.findChild<QLabel*>("StatusText");
    const auto* instruction = browser.findChild<QLabel*>("Instruction");
    QAbstractButton* ok = browser.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_EQ(instruction->text(), "where is upx?");
    EXPECT_EQ(status->text().toStdString(), scratch.File("first"));
    EXPECT_EQ(browser.Folder(), scratch.File("first"));
    EXPECT_TRUE(ok->isEnabled());

    ASSERT_TRUE(browser.SelectFolder(scratch.File("second")));
    EXPECT_EQ(status->text().toStdString(), scratch.File("second"));
    EXPECT_EQ(browser.Folder(), scratch.File("second"));
}

// The browser reads folders in the background. Records which it has read, from the moment it
// is made, and waits (10 s at most) until the ones a test looks at are read.
class FolderReads {
public:
    explicit FolderReads(const TFolderBrowser& Browser)
    {
        QObject::connect(Browser.findChild<QFileSystemModel*>(), &QFileSystemModel::directoryLoaded,
                         [this](const QString& Path) { FRead.insert(Path.toStdString()); });
    }

    bool WaitFor(const std::set<std::string>& Folders)
    {
        QElapsedTimer guard;
        guard.start();
        while (!std::includes(FRead.begin(), FRead.end(), Folders.begin(), Folders.end()) && guard.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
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
    for (int row = 0; row < Tree.model()->rowCount(Folder); ++row)
        names.push_back(Tree.model()->index(row, 0, Folder).data().toString().toStdString());
    std::sort(names.begin(), names.end());
    return names;
}

// Three hundred folders are read in after the initial one is selected and push it down.
TEST_F(BrowseFolderTest, OpensWithTheInitialFolderInView)
{
    for (int i = 0; i < 300; ++i)
        fs::create_directories(scratch.File("many/a" + std::to_string(1000 + i)));
    fs::create_directories(scratch.File("many/zz/initial"));
    TFolderBrowser browser(nullptr, "where is upx?", scratch.File("many/zz/initial") + "/");
    FolderReads reads(browser);
    browser.show();
    ASSERT_TRUE(reads.WaitFor({scratch.File("many"), scratch.File("many/zz")}));

    const auto* tree = browser.findChild<QTreeView*>("FolderTree");
    ASSERT_EQ(tree->model()->rowCount(tree->currentIndex().parent().parent()), 301);
    EXPECT_EQ(browser.Folder(), scratch.File("many/zz/initial"));
    const QRect row = tree->visualRect(tree->currentIndex());
    EXPECT_TRUE(tree->viewport()->rect().contains(row))
        << "row at " << row.y() << ", view " << tree->viewport()->height() << " high";
}

// The program may live in a hidden folder of the home (~/.local/opt): the way there is listed,
// no other hidden folder.
TEST_F(BrowseFolderTest, ListsHiddenFoldersOnlyOnTheWayToTheInitialFolder)
{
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
    EXPECT_EQ(Listed(*tree, local.parent()), (std::vector<std::string>{".local", "first", "second", "visible"}));
    EXPECT_EQ(Listed(*tree, local), std::vector<std::string>{"opt"});
    EXPECT_EQ(Listed(*tree, opt), std::vector<std::string>{"packdrop"});
}

TEST_F(BrowseFolderTest, ConfirmsOnlyAFolderThatExists)
{
    TFolderBrowser browser(nullptr, "where is upx?", scratch.File("second"));
    fs::remove(scratch.File("second"));
    EXPECT_EQ(browser.Folder(), "");
    browser.accept();
    EXPECT_NE(browser.result(), QDialog::Accepted);

    TFolderBrowser nowhere(nullptr, "where is upx?", scratch.File("missing"));
    EXPECT_EQ(nowhere.Folder(), "");
    EXPECT_FALSE(nowhere.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
}

TEST_F(BrowseFolderTest, RealBrowserReturnsTheConfirmedFolderOrNothing)
{
    PShell::SetPresenter(nullptr);
    std::string title;
    InspectNextModal([&](QWidget* browser) {
        title = browser->findChild<QLabel*>("Instruction")->text().toStdString();
        browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    std::string folder = "left over";
    EXPECT_TRUE(PShell::BrowseFolder(nullptr, "where is upx?", scratch.File("first") + "/", folder));
    EXPECT_EQ(folder, scratch.File("first"));
    EXPECT_EQ(title, "where is upx?");

    InspectNextModal([](QWidget* browser) {
        browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    EXPECT_FALSE(PShell::BrowseFolder(nullptr, "where is upx?", scratch.File("first"), folder));
    EXPECT_EQ(folder, "");
}

TEST_F(BrowseFolderTest, ScriptedAnswersGoThroughThePresenter)
{
    QWidget owner;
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
    PShell::SetPresenter([](QWidget*, const std::string&, const std::string&, std::string& Folder) {
        Folder.clear();
        return true;
    });
    std::string folder;
    EXPECT_FALSE(PShell::BrowseFolder(nullptr, "where is upx?", "/", folder));
    PShell::SetPresenter(nullptr);
}

TEST(FormCustomizer, PrefixesTheCaptionWithTheModuleNameWithoutItsLastExtension)
{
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
    Module::SetPathForTesting("");
}

}  // namespace

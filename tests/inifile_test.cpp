/*
 * Tests the INI layer at two levels. The IniText functions (read a value, write one, parse an
 * integer) are checked against tables of input and expected output. TIniFile is checked on real
 * files in a scratch folder. A missing or non-regular file must read as defaults, and a write must
 * replace the file while keeping its mode, its owner and any symbolic link. A failed write must
 * raise EIniFileException and leave the old contents and the folder as they were. Cases that need
 * another user or a file-size limit run in a child process and report back through an int result
 * code.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_text.h"
#include "platform/inifile.h"
#include "scratch_folder.h"
#include "unprivileged.h"

namespace {

namespace fs = std::filesystem;

// One lookup: Text is the whole file, and Expected is what ReadValue must return, or nullopt when
// the key must read as absent.
struct ReadCase {
    const char* Text;
    const char* Section;
    const char* Key;
    std::optional<std::string> Expected;
};

TEST(IniTextRead, FollowsThePrivateProfileRules)
{
    // The rows pin down these rules. Section and key names match regardless of case, with
    // surrounding blanks trimmed. A value is trimmed unless wholly enclosed in matching quotes,
    // which are then stripped; an unmatched or lone quote stays. Only the first '=' splits the
    // line. The first occurrence of a key wins, and only the first section of a name is searched.
    // Lines before any section, ';' comments, lines without '=' and an unclosed header never yield
    // a value.
    const ReadCase cases[] = {
        {"[MainForm]\nLeft=366\n", "MainForm", "Left", "366"},
        {"[mainform]\nLEFT=366\n", "MainForm", "Left", "366"},
        {"  [ MainForm ]  \n  Left  =  366  \n", "MainForm", "Left", "366"},
        {"[MainForm]\r\nLeft=366\r\nTop=254\r\n", "MainForm", "Top", "254"},
        {"[MenuPath]\nCaption=\"./upx124w/upx\"\n", "MenuPath", "Caption", "./upx124w/upx"},
        {"[MenuPath]\nCaption=' a b '\n", "MenuPath", "Caption", " a b "},
        {"[MenuPath]\nCaption=\"a'\n", "MenuPath", "Caption", "\"a'"},
        {"[MenuPath]\nCaption=\"\n", "MenuPath", "Caption", "\""},
        {"[MenuPath]\nCaption=\n", "MenuPath", "Caption", ""},
        {"[MenuPath]\nCaption=a=b\n", "MenuPath", "Caption", "a=b"},
        {"[MenuPath]\nCaption=last line without end", "MenuPath", "Caption", "last line without end"},
        {"[A]\nKey=first\nKey=second\n", "A", "Key", "first"},
        {"[A]\nKey=first\n[A]\nOther=x\n", "A", "Other", std::nullopt},  // only the first [A] counts
        {"Key=outside\n[A]\n", "A", "Key", std::nullopt},
        {"[A]\n;Key=comment\n", "A", "Key", std::nullopt},
        {"[A]\nKey\n", "A", "Key", std::nullopt},
        {"[B]\nKey=1\n", "A", "Key", std::nullopt},
        {"[A]\nKey=1\n[B]\n", "B", "Key", std::nullopt},
        {"[A\nKey=1\n", "A", "Key", std::nullopt},
        {"", "A", "Key", std::nullopt},
    };
    // The file text goes into the failure message so that a failing row names itself.
    for (const ReadCase& c : cases)
        EXPECT_EQ(IniText::ReadValue(c.Text, c.Section, c.Key), c.Expected) << c.Text;
}

// After is the exact full text WriteValue must return when Key is set to Value in Section of
// Before.
struct WriteCase {
    const char* Before;
    const char* Section;
    const char* Key;
    const char* Value;
    const char* After;
};

TEST(IniTextWrite, ReplacesInPlaceOrAppendsToTheSectionOrTheFile)
{
    // An existing key is rewritten in place as Key=Value, keeping its spelling and the line's
    // ending but dropping the blanks. A new key goes after the section's last key line, ahead of
    // blank or comment lines. A missing section is appended at the end of the file. An
    // unterminated last line is completed first, using CRLF when the file uses it, so
    // "[Other]\r\nx=y" gains "\r\n[MainForm]\r\nTop=254\r\n". Only the first of two same-named
    // sections changes.
    const WriteCase cases[] = {
        {"", "MainForm", "Left", "366", "[MainForm]\nLeft=366\n"},
        {"[MainForm]\nLeft=1\nTop=2\n", "MainForm", "Left", "366", "[MainForm]\nLeft=366\nTop=2\n"},
        {"[mainform]\n  left = 1 \nTop=2\n", "MainForm", "Left", "366", "[mainform]\nleft=366\nTop=2\n"},
        {"[MainForm]\r\nLeft=1\r\n", "MainForm", "Left", "366", "[MainForm]\r\nLeft=366\r\n"},
        {"[MainForm]\nLeft=1\n\n[Other]\nx=y\n", "MainForm", "Top", "254",
         "[MainForm]\nLeft=1\nTop=254\n\n[Other]\nx=y\n"},
        {"[MainForm]\n; note\n", "MainForm", "Top", "254", "[MainForm]\nTop=254\n; note\n"},
        {"[MainForm]\nLeft=1\n; next one\n[B]\n", "MainForm", "Top", "254",
         "[MainForm]\nLeft=1\nTop=254\n; next one\n[B]\n"},
        {"[MainForm]\n", "MainForm", "Top", "254", "[MainForm]\nTop=254\n"},
        {"[MainForm]", "MainForm", "Top", "254", "[MainForm]\nTop=254\n"},
        {"[MainForm]\nLeft=1", "MainForm", "Top", "254", "[MainForm]\nLeft=1\nTop=254\n"},
        {"[MainForm]\r\nLeft=1\r", "MainForm", "Top", "254", "[MainForm]\r\nLeft=1\r\nTop=254\r\n"},
        {"[Other]\nx=y\n", "MainForm", "Top", "254", "[Other]\nx=y\n[MainForm]\nTop=254\n"},
        {"[Other]\r\nx=y", "MainForm", "Top", "254", "[Other]\r\nx=y\r\n[MainForm]\r\nTop=254\r\n"},
        {"[A]\nk=1\n[A]\nk2=2\n", "A", "k2", "3", "[A]\nk=1\nk2=3\n[A]\nk2=2\n"},
        {"[MenuPath]\nCaption=old\n", "MenuPath", "Caption", "", "[MenuPath]\nCaption=\n"},
    };
    for (const WriteCase& c : cases)
        EXPECT_EQ(IniText::WriteValue(c.Before, c.Section, c.Key, c.Value), c.After) << c.Before;
}

TEST(IniTextParseInteger, DecimalHexAndTheirLimits)
{
    // ParseInteger accepts leading blanks and an optional sign before decimal digits, or hex after
    // 0x, 0X, $, x or X. Hex takes at most eight digits and is read as a 32-bit pattern, so
    // 0x80000000 gives INT_MIN and 0xFFFFFFFF gives -1. Decimal must fit the int range exactly. A
    // sign next to a hex prefix, trailing blanks, an exponent, an empty number and a bare prefix
    // are all refused.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"32", 32},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"  5", 5},
        {"0x20", 32},
        {"0X20", 32},
        {"$1f", 31},
        {"x10", 16},
        {"X10", 16},
        {"0x7FFFFFFF", INT_MAX},
        {"0x80000000", INT_MIN},
        {"0xFFFFFFFF", -1},
        {"0x100000000", std::nullopt},  // nine digits
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"$", std::nullopt},
        {"-", std::nullopt},
        {"-$5", std::nullopt},
        {"0x-5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
    };
    // The text is quoted in the message so that leading or trailing blanks stay visible.
    for (const auto& [text, value] : cases)
        EXPECT_EQ(IniText::ParseInteger(text), value) << '"' << text << '"';
}

// Each test gets a fresh ScratchFolder, removed with the fixture; Name() is the INI path inside
// it.
class IniFileTest : public ::testing::Test {
protected:
    std::string Name() const { return scratch.File("packdrop.ini"); }

    ScratchFolder scratch;
};

TEST_F(IniFileTest, MissingFileGivesTheDefaultsAndTheFirstWriteCreatesIt)
{
    const TIniFile ini(Name());
    EXPECT_EQ(ini.ReadString("MenuPath", "Caption", "default"), "default");
    EXPECT_EQ(ini.ReadInteger("MainForm", "Left", 366), 366);
    EXPECT_TRUE(ini.ReadBool("MenuBackup", "Checked", true));
    // Reading alone must not create the file, so the existence check comes after all three reads.
    EXPECT_FALSE(fs::exists(Name()));

    TIniFile writer(Name());
    writer.WriteInteger("MainForm", "Left", -12);
    writer.WriteBool("MenuBackup", "Checked", true);
    // Sections appear in the order they were first written, and a true boolean is stored as 1.
    EXPECT_EQ(FileText::Read(Name()), "[MainForm]\nLeft=-12\n[MenuBackup]\nChecked=1\n");
    // The folder holds only the new file, so the write left no temporary file behind.
    EXPECT_EQ(FileText::Entries(scratch.Path()), std::vector<std::string>{"packdrop.ini"});
}

TEST_F(IniFileTest, ReadsTypedValues)
{
    // "0x20" parses as 32. "12a" fails ParseInteger, so ReadInteger returns its default 7. Any
    // integer other than 0, such as 2, reads true. A non-integer returns the default either way.
    // The 3000-character value comes back cut to MaxStringLength.
    FileText::Write(Name(), "[A]\nInt=0x20\nBad=12a\nOn=2\nOff=0\nNotBool=x\nLong=" + std::string(3000, 'c') + "\n");
    const TIniFile ini(Name());
    EXPECT_EQ(ini.ReadInteger("A", "Int", 0), 32);
    EXPECT_EQ(ini.ReadInteger("A", "Bad", 7), 7);
    EXPECT_TRUE(ini.ReadBool("A", "On", false));
    EXPECT_FALSE(ini.ReadBool("A", "Off", true));
    EXPECT_TRUE(ini.ReadBool("A", "NotBool", true));
    EXPECT_FALSE(ini.ReadBool("A", "NotBool", false));
    EXPECT_EQ(ini.ReadString("A", "Long", ""), std::string(TIniFile::MaxStringLength, 'c'));
}

TEST_F(IniFileTest, FolderOrFifoInPlaceOfTheFileReadsAsMissing)
{
    // A folder at the path reads as a missing file.
    fs::create_directory(Name());
    EXPECT_EQ(TIniFile(Name()).ReadInteger("A", "B", 9), 9);
    const std::string fifo = scratch.File("fifo.ini");
    // Opening this FIFO for reading with no writer would wait, so the test would hang if TIniFile
    // opened it like a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(TIniFile(fifo).ReadInteger("A", "B", 9), 9);  // and does not block
}

TEST_F(IniFileTest, WriteKeepsPermissionBitsAndOwner)
{
    // Root may give the file away; anyone else keeps their own file (chown then fails).
    const mode_t modes[] = {0640, 0604, 04750, 02770};
    // The modes include set-user-ID (04750) and set-group-ID (02770) bits, which must survive the
    // replacement too.
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        FileText::Write(Name(), "[A]\nB=1\n");
        (void)!chown(Name().c_str(), 65534, 65534);
        // chmod comes after chown because a change of owner can clear the set-ID bits.
        chmod(Name().c_str(), mode);
        struct stat before {};
        ASSERT_EQ(stat(Name().c_str(), &before), 0);
        // A new inode is created for each write, so mode, uid and gid must be copied onto the
        // replacement for the comparisons below to hold.
        TIniFile(Name()).WriteInteger("A", "B", 2);
        struct stat after {};
        ASSERT_EQ(stat(Name().c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written over
        EXPECT_EQ(FileText::Read(Name()), "[A]\nB=2\n");
    }
}

TEST_F(IniFileTest, WriteThroughASymbolicLinkReplacesTheRealFileAndKeepsTheLink)
{
    fs::create_directory(scratch.File("real"));
    const std::string real = scratch.File("real/settings.ini");
    FileText::Write(real, "[A]\nB=1\n");
    // Three kinds of link: an absolute target, a relative one resolved against the link's own
    // folder, and a link to the first link.
    const std::pair<std::string, std::string> links[] = {
        {Name(), real},  // absolute target
        {scratch.File("relative.ini"), "real/settings.ini"},
        {scratch.File("chain.ini"), "packdrop.ini"},  // a link to the link above
    };
    // The value grows with each link, so every check sees that link's write and not an earlier
    // one.
    int value = 2;
    for (const auto& [link, target] : links) {
        fs::create_symlink(target, link);
        TIniFile(link).WriteInteger("A", "B", value);
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        EXPECT_EQ(FileText::Read(real), "[A]\nB=" + std::to_string(value) + "\n") << link;
        ++value;
    }
    // After all three writes, "real" still holds only settings.ini, so no temporary file was left
    // beside it.
    EXPECT_EQ(FileText::Entries(scratch.File("real")), std::vector<std::string>{"settings.ini"});
}

TEST_F(IniFileTest, DanglingLinkGetsItsTargetCreated)
{
    // The relative target made.ini does not exist yet; the write must create it in the link's
    // folder and leave the link as a link.
    fs::create_symlink("made.ini", Name());
    TIniFile(Name()).WriteInteger("A", "B", 1);
    EXPECT_TRUE(fs::is_symlink(Name()));
    EXPECT_EQ(FileText::Read(scratch.File("made.ini")), "[A]\nB=1\n");
}

// Every line of the file stays a line: a line break in a value, a key or a section would add
// lines of its own, up to a section shadowing the real one.
TEST_F(IniFileTest, ALineBreakIsNeverWrittenAndRaisesTheWriteError)
{
    // CRLF endings and a second section let the checks see that neither the bytes nor TrkLevel's
    // Position change.
    const std::string before = "[MenuPath]\r\nCaption=./upx124w/upx\r\n[TrkLevel]\r\nPosition=7\r\n";
    struct Case {
        const char* What;
        std::string Section;
        std::string Key;
        std::string Value;
    };
    const Case cases[] = {
        {"LF in the value", "MenuPath", "Caption", "./a\nb/upx"},
        {"a lone CR in the value", "MenuPath", "Caption", "./a\rb/upx"},
        {"CR LF in the value", "MenuPath", "Caption", "./a\r\nb/upx"},
        {"a section after LF", "MenuPath", "Caption", "./x\n[TrkLevel]\nPosition=0/upx"},
        {"LF in the key", "MenuPath", "Cap\ntion", "1"},
        {"LF in the section", "Menu\nPath", "Caption", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        FileText::Write(Name(), before);
        TIniFile ini(Name());
        EXPECT_THROW(ini.WriteString(c.Section, c.Key, c.Value), EIniFileException);
        EXPECT_EQ(FileText::Read(Name()), before);
        // Reading through the same object after the throw must still give the file's 7.
        EXPECT_EQ(ini.ReadInteger("TrkLevel", "Position", -1), 7);
    }
}

// Each case makes a write impossible in a way that holds for root too.
struct UnwritableCase {
    const char* What;
    std::function<std::string(const ScratchFolder&)> Prepare;  // returns the file name to write
    // InProcess writes in this process, Unprivileged through RunUnprivileged, and FileSizeLimit in
    // a child whose RLIMIT_FSIZE is lowered to 100 bytes.
    enum { InProcess, Unprivileged, FileSizeLimit } How;
};

// The text is 145 bytes, more than the 100-byte limit below, so rewriting it under that limit
// fails part way.
const std::string Contents = "[A]\nB=1\n; kept as it is\n" + std::string(120, ';') + "\n";

// The mode is set after writing, so even 0 or 0444 files start out holding Contents.
std::string PreparedFile(const ScratchFolder& Scratch, const std::string& Name, mode_t Mode)
{
    const std::string path = Scratch.File(Name);
    FileText::Write(path, Contents);
    chmod(path.c_str(), Mode);
    return path;
}

TEST_F(IniFileTest, UnwritableFileRaisesTheWriteErrorAndKeepsItsContents)
{
    const UnwritableCase cases[] = {
        {"no write bit", [](const ScratchFolder& s) { return PreparedFile(s, "ro.ini", 0444); },
         UnwritableCase::InProcess},
        {"no permission bits", [](const ScratchFolder& s) { return PreparedFile(s, "none.ini", 0); },
         UnwritableCase::InProcess},
        {"folder in its place",
         [](const ScratchFolder& s) {
             fs::create_directory(s.File("dir.ini"));
             return s.File("dir.ini");
         },
         UnwritableCase::InProcess},
        {"path through a file",
         [](const ScratchFolder& s) {
             // "plain" is a regular file, so plain/x.ini has a non-folder as its parent and can be
             // neither opened nor created.
             FileText::Write(s.File("plain"), Contents);
             return s.File("plain/x.ini");
         },
         UnwritableCase::InProcess},
        {"folder that refuses and a file of someone else's",
         [](const ScratchFolder& s) {
             fs::create_directory(s.File("locked"));
             const std::string path = PreparedFile(s, "locked/x.ini", 0644);
             OpenToUnprivileged(s.File("locked").c_str());
             // The folder's mode is narrowed only after the file exists, because creating the file
             // needs write permission on the folder.
             chmod(s.File("locked").c_str(), 0555);
             return path;
         },
         UnwritableCase::Unprivileged},
        {"unreadable file",
         [](const ScratchFolder& s) {
             OpenToUnprivileged(s.Path().c_str());
             chmod(s.Path().c_str(), 0777);
             // The folder is open to all and the file may be written but not read, and the write
             // must still fail instead of replacing contents it could not read.
             return PreparedFile(s, "secret.ini", 0222);
         },
         UnwritableCase::Unprivileged},
        {"disk full", [](const ScratchFolder& s) { return PreparedFile(s, "full.ini", 0644); },
         UnwritableCase::FileSizeLimit},
    };
    for (const UnwritableCase& c : cases) {
        ScratchFolder folder;
        const std::string path = c.Prepare(folder);
        // The tree is taken after Prepare, so any file the write leaves behind shows as a
        // difference.
        const std::vector<std::string> before = FileText::Tree(folder.Path());  // a leftover temporary file shows
        // The lambda returns 0 only for EIniFileException carrying the exact message for this
        // path, 1 when the write wrongly succeeds, and 2 for another message. The result is an int
        // so it can come back from a child process.
        const auto write = [&] {
            try {
                TIniFile(path).WriteInteger("A", "B", 2);
                return 1;
            } catch (const EIniFileException& error) {
                return std::string(error.what()) == path + " に書き込めません" ? 0 : 2;
            }
        };
        int result = -1;
        switch (c.How) {
        case UnwritableCase::InProcess: result = write(); break;
        case UnwritableCase::Unprivileged: result = RunUnprivileged(write); break;
        case UnwritableCase::FileSizeLimit:
            // The limit is set inside a child so that this process keeps writing normally.
            result = RunInChild([&] {
                // With SIGXFSZ ignored, going over the limit makes the write call fail with an
                // error instead of killing the child.
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{100, 100};
                setrlimit(RLIMIT_FSIZE, &limit);
                return write();
            });
            break;
        }
        EXPECT_EQ(result, 0) << c.What;
        // The contents check applies only where a regular file exists; chmod first lets the test
        // itself read a 0 or 0222 file.
        if (fs::is_regular_file(path)) {
            chmod(path.c_str(), 0644);
            EXPECT_EQ(FileText::Read(path), Contents) << c.What;
        }
        EXPECT_EQ(FileText::Tree(folder.Path()), before) << c.What;
    }
}

// The folder refuses new files but the file itself may be written: it is rewritten in place,
// as the platform's own writer would. When that rewrite fails half way (a file-size limit
// below the new length), the old contents are put back and the write error is raised. Both
// run as uid 65534, whom the folder's permission bits refuse.
TEST_F(IniFileTest, AWritableFileInAFolderThatRefusesNewFilesIsRewrittenInPlace)
{
    // 200 characters push updated past the 250-byte limit while first stays under it, which the
    // asserts below confirm.
    const std::string value(200, 'v');
    // The expected texts are built with IniText::WriteValue, so they follow the same placement
    // rules the file writer uses.
    const std::string first = IniText::WriteValue(Contents, "A", "B", "2");
    const std::string updated = IniText::WriteValue(first, "C", "D", value);
    struct Case {
        const char* What;
        rlim_t FileSizeLimit;
        int Expected;      // 0 saved, 1 the write error
        std::string Left;  // the first, short value fits under the limit; the second does not
    };
    const Case cases[] = {
        {"saved", RLIM_INFINITY, 0, updated},
        {"stopped by a file-size limit", 250, 1, first},
    };
    ASSERT_LT(first.size(), 250u);
    ASSERT_GT(updated.size(), 250u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        ScratchFolder folder;
        fs::create_directory(folder.File("locked"));
        const std::string path = PreparedFile(folder, "locked/x.ini", 0666);
        OpenToUnprivileged(folder.File("locked").c_str());
        chmod(folder.File("locked").c_str(), 0555);
        struct stat before {};
        ASSERT_EQ(stat(path.c_str(), &before), 0);

        // 2 means the limit could not be set, and 3 means an EIniFileException with an unexpected
        // message.
        const int result = RunUnprivileged([&] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{c.FileSizeLimit, c.FileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 2;
            try {
                TIniFile ini(path);
                // Two writes in a row: the first fits under the limit and is saved; the second
                // must fail and put back the first one's text, which is what Left expects.
                ini.WriteInteger("A", "B", 2);
                ini.WriteString("C", "D", value);
                return 0;
            } catch (const EIniFileException& error) {
                return std::string(error.what()) == path + " に書き込めません" ? 1 : 3;
            }
        });
        EXPECT_EQ(result, c.Expected);
        EXPECT_EQ(FileText::Read(path), c.Left);
        // The folder still holds only the file, so no temporary file was made or left.
        EXPECT_EQ(FileText::Tree(folder.Path()), (std::vector<std::string>{"locked", "locked/x.ini"}));
        struct stat after {};
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the same file, rewritten";
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
}

}  // namespace

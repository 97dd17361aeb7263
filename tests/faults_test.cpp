// Faults the program must survive, through the real main window: a packer killed in the
// middle of a batch, a packer whose writes fail, floods of output, a damaged or hostile
// settings file, and a batch of a thousand files.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "drop_events.h"
#include "engine/GrabConsole.h"
#include "file_text.h"
#include "form_sandbox.h"
#include "logged_packer_window.h"
#include "unpack/unpack_pe.h"
#include "pe_builder.h"
#include "platform/inifile.h"
#include "platform/process.h"
#include "recording_presenter.h"
#include "window/helpers.h"

#if defined(__SANITIZE_ADDRESS__)
#define FAULTS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTS_UNDER_ASAN 1
#endif
#endif
#ifdef FAULTS_UNDER_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

std::string Quoted(const std::string& Text)
{
    return "\"" + Text + "\"";
}

// The real packer run directly, the way the program runs it; its standard error.
std::string RunRealPacker(const std::string& Arguments)
{
    TStringList out;
    TStringList errors;
    GrabConsole::CaptureConsole(Quoted(UPX_PATH) + " " + Arguments, out, errors);
    return errors.Text();
}

// What a packer run may leave in the folder of File: the file itself and its backup, each
// either the original bytes or (the file only) completely packed, so that -d restores it.
// Returns whether the file is packed.
bool ExpectWholeOrPacked(const std::string& File, const Bytes& Original)
{
    const Bytes now = pe_fixture::ReadBytes(File);
    const std::string backup = File.substr(0, File.size() - 1) + "~";
    if (fs::exists(backup)) {
        EXPECT_TRUE(pe_fixture::ReadBytes(backup) == Original) << backup << " is not the original";
    }
    if (now == Original)
        return false;
    EXPECT_TRUE(packer::IsPackedPe(now)) << File << " is neither the original nor packed";
    const std::string restored = File + ".restored";
    EXPECT_EQ(RunRealPacker("-d -o " + Quoted(restored) + " " + Quoted(File)), "");
    EXPECT_TRUE(pe_fixture::ReadBytes(restored) == Original) << File << " does not unpack to the original";
    fs::remove(restored);
    return true;
}

// --- The packer killed during a batch ----------------------------------------------------

// Watches this process's children from a thread of its own and kills each packer it sees
// (after exec: its command name is "upx") once its planned delay has passed; the i-th packer
// gets Delays[i], a negative delay spares it.
class PackerKiller {
public:
    explicit PackerKiller(std::vector<std::chrono::microseconds> Delays)
        : FDelays(std::move(Delays)), FThread([this] { Watch(); })
    {
    }
    ~PackerKiller()
    {
        FStop = true;
        FThread.join();
    }
    PackerKiller(const PackerKiller&) = delete;
    PackerKiller& operator=(const PackerKiller&) = delete;

    int Sent() const { return FSent; }

private:
    struct Seen {
        std::size_t Index;
        Clock::time_point Since;
        bool Done;
    };

    static std::vector<pid_t> Children()
    {
        std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
        std::vector<pid_t> pids;
        for (pid_t pid; list >> pid;)
            pids.push_back(pid);
        return pids;
    }

    static bool IsPacker(pid_t Pid)
    {
        std::string name;
        std::getline(std::ifstream("/proc/" + std::to_string(Pid) + "/comm"), name);
        return name == "upx";
    }

    void Watch()
    {
        std::map<pid_t, Seen> seen;
        while (!FStop) {
            for (pid_t pid : Children()) {
                if (seen.contains(pid) || !IsPacker(pid))
                    continue;
                const std::size_t index = seen.size();
                seen[pid] = {index, Clock::now(), false};
            }
            for (auto& [pid, packer] : seen) {
                const bool planned = packer.Index < FDelays.size() && FDelays[packer.Index].count() >= 0;
                if (!packer.Done && planned && Clock::now() - packer.Since >= FDelays[packer.Index]) {
                    packer.Done = true;
                    FSent += kill(pid, SIGKILL) == 0 ? 1 : 0;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    const std::vector<std::chrono::microseconds> FDelays;
    std::atomic<bool> FStop{false};
    std::atomic<int> FSent{0};
    std::thread FThread;
};

const std::string KilledBatchSwitches = "--no-color -5 -k";

// How long the packer takes on File, watched closely (the program looks only every 50 ms).
std::chrono::microseconds PackingTime(const std::string& File)
{
    const Clock::time_point start = Clock::now();
    std::optional<Process::TChild> packer =
        Process::TChild::Start(Quoted(UPX_PATH) + " " + KilledBatchSwitches + " " + Quoted(File));
    EXPECT_TRUE(packer.has_value());
    while (packer && !packer->HasEnded())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

constexpr std::size_t KilledFileSize = 3 << 20;

// When each packer of the batch dies, as fractions of a whole run: the first early, while it
// compresses; two anywhere from the start to a little past the end; two around the end, where
// the backup and the result are written and renamed; the last not at all.
std::vector<std::chrono::microseconds> KillDelays(std::chrono::microseconds FullRun, std::mt19937& Random)
{
    std::uniform_real_distribution<double> anywhere(0.0, 1.1);
    std::uniform_real_distribution<double> aroundTheEnd(0.85, 1.05);
    const auto at = [&](double Fraction) {
        return std::chrono::microseconds(static_cast<long long>(static_cast<double>(FullRun.count()) * Fraction));
    };
    return {at(0.3),
            at(anywhere(Random)),
            at(anywhere(Random)),
            at(aroundTheEnd(Random)),
            at(aroundTheEnd(Random)),
            std::chrono::microseconds(-1)};
}

// Whatever the kills hit, each file is the original or completely packed, the batch goes on
// to the next file, and the error box names the signal.
TEST(PackerKilled, EachFileStaysWholeOrIsCompletelyPackedAndTheBatchGoesOn)
{
    FormSandbox sandbox;
    const unsigned seed = std::random_device()();
    std::mt19937 random(seed);
    const std::string probe = sandbox.Folder().File("probe.exe");
    pe_fixture::WriteBytes(probe, pe_fixture::BuildLargePe(true, KilledFileSize).bytes);
    const std::chrono::microseconds fullRun = PackingTime(probe);
    fs::remove(probe);
    fs::remove(sandbox.Folder().File("probe.ex~"));
    SCOPED_TRACE("seed " + std::to_string(seed) + ", full run " + std::to_string(fullRun.count()) + " us");
    const std::vector<std::chrono::microseconds> delays = KillDelays(fullRun, random);

    std::vector<std::string> files;
    std::vector<Bytes> originals;
    for (std::size_t i = 0; i < delays.size(); ++i) {
        files.push_back(sandbox.Folder().File("f" + std::to_string(i) + ".exe"));
        originals.push_back(
            pe_fixture::BuildLargePe(i % 2 == 0, KilledFileSize, static_cast<std::uint32_t>(i + 1)).bytes);
        pe_fixture::WriteBytes(files.back(), originals.back());
    }

    sandbox.UsePacker(UPX_PATH);
    TMainForm& form = sandbox.Form();
    form.show();
    int sent = 0;
    {
        PackerKiller killer(delays);
        ASSERT_TRUE(DropEvents::Drop(&form, DropEvents::CentreIn(form.PnlComp), DropEvents::UriList(files)));
        sent = killer.Sent();
    }

    int unchanged = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const bool packed = ExpectWholeOrPacked(files[i], originals[i]);
        unchanged += packed ? 0 : 1;
        if (i + 1 == files.size()) {
            EXPECT_TRUE(packed) << "the batch did not go on to the last file";
        }
    }
    for (const std::string& name : FileText::Entries(sandbox.Folder().Path())) {
        const bool ours = name.ends_with(".exe") || name.ends_with(".ex~") || name == "packdrop.ini";
        EXPECT_TRUE(ours || FileText::IsPackerTemporary(name)) << name;  // a SIGKILL cannot be cleaned up after
    }

    // A kill that came after the packer had ended hit nothing and is not reported.
    const Lines errors = form.ErrLines().Items();
    EXPECT_GE(static_cast<int>(errors.size()), std::max(unchanged, 1));
    EXPECT_LE(static_cast<int>(errors.size()), sent);
    for (const std::string& error : errors)
        EXPECT_NE(error.find("upx was ended by signal 9"), std::string::npos) << error;
    const std::vector<std::string> boxes = sandbox.Boxes.Texts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].find(fs::path(files.back()).filename().string()), std::string::npos) << boxes[0];
    EXPECT_EQ(boxes[1], form.ErrLines().Text());
}

// --- The packer's writes failing ----------------------------------------------------------

constexpr int FileSizeLimit = 8 * 1024;
constexpr std::size_t LimitedFileSize = 256 * 1024;

// The real packer behind a file-size limit that every result here exceeds: a packed file,
// a backup, an unpacked file.
std::string LimitedPacker(const ScratchFolder& Folder)
{
    const std::string script = Folder.File("limited-upx");
    FileText::Write(script, "#!/bin/sh\nexec prlimit --fsize=" + std::to_string(FileSizeLimit) + " -- " +
                                Quoted(UPX_PATH) + " \"$@\"\n");
    chmod(script.c_str(), 0755);
    return script;
}

struct WriteFailure {
    const char* Label;
    int Level;
    bool Decompress;
    friend void PrintTo(const WriteFailure& Case, std::ostream* Out) { *Out << Case.Label; }
};

class PackerWritesFail : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(PackerWritesFail, InputStaysIntactTheErrorIsShownAndNothingIsLeftBehind)
{
    const WriteFailure failure = GetParam();
    FormSandbox sandbox;
    const std::string files = sandbox.Folder().File("files");
    fs::create_directory(files);
    const std::string file = files + "/a.exe";
    pe_fixture::WriteBytes(file, pe_fixture::BuildLargePe(true, LimitedFileSize).bytes);
    if (failure.Decompress) {
        ASSERT_EQ(RunRealPacker("-9 " + Quoted(file)), "");
    }
    const Bytes input = pe_fixture::ReadBytes(file);
    ASSERT_GT(input.size(), static_cast<std::size_t>(FileSizeLimit));

    sandbox.UsePacker(LimitedPacker(sandbox.Folder()));
    TMainForm& form = sandbox.Form();
    form.show();
    form.SetPosition(failure.Level);
    ASSERT_TRUE(form.MenuBackup->isChecked());
    ASSERT_TRUE(DropEvents::Drop(&form, DropEvents::CentreIn(failure.Decompress ? form.PnlDeComp : form.PnlComp),
                                 DropEvents::UriList({file})));

    EXPECT_TRUE(pe_fixture::ReadBytes(file) == input);
    EXPECT_EQ(FileText::Entries(files), Lines{"a.exe"});
    const std::vector<std::string> boxes = sandbox.Boxes.Texts();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[1].find("File too large"), std::string::npos) << boxes[1];
}

INSTANTIATE_TEST_SUITE_P(Faults, PackerWritesFail,
                         ::testing::Values(WriteFailure{"CompressWithBackup", 9, false},
                                           WriteFailure{"Best", 10, false}, WriteFailure{"Decompress", 5, true}),
                         [](const ::testing::TestParamInfo<WriteFailure>& Info) {
                             return std::string(Info.param.Label);
                         });

// --- Floods of output ---------------------------------------------------------------------

constexpr std::size_t FloodSize = 1 << 20;
constexpr std::size_t ReadSize = 8192;

struct Flood {
    const char* Label;
    const char* Action;
    bool ToErrors;
    friend void PrintTo(const Flood& Case, std::ostream* Out) { *Out << Case.Label; }
};

// What a shown message box looked like.
struct BoxView {
    QRect Frame;
    std::string Text;  // without its line breaks
    bool Scrolls = false;
    int HiddenWidth = 0;  // of the text's widest line, what no scrolling brings into view
};

BoxView ViewOf(QWidget* Box)
{
    BoxView view;
    view.Frame = Box->frameGeometry();
    if (auto* text = Box->findChild<QPlainTextEdit*>("MessageText")) {
        const QByteArray bytes = text->toPlainText().remove('\n').toUtf8();
        view.Text.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        view.Scrolls = text->verticalScrollBar()->isVisible() && text->verticalScrollBar()->maximum() > 0;
        const QScrollBar* across = text->horizontalScrollBar();
        const int reach = text->viewport()->width() + (across->isVisible() ? across->maximum() : 0);
        const int widest = static_cast<int>(text->document()->documentLayout()->documentSize().width());
        view.HiddenWidth = std::max(0, widest - reach);
    }
    return view;
}

class Floods : public ::testing::TestWithParam<Flood> {};

// The packer writes 1 MB without a line break into one stream; the program reads at most
// 8192 bytes a turn while it runs, so the run takes more than a hundred turns.
TEST_P(Floods, NothingIsLostTheWindowIsServedAndTheBoxScrollsWithinTheScreen)
{
    const Flood flood = GetParam();
    LoggedPackerWindow window;
    TMainForm& form = window.Ready({TestPacker::Action(flood.Action, std::to_string(FloodSize))});
    const std::string file = window.Sandbox.Folder().File("a.exe");
    FileText::Write(file, "MZ");
    MBox::SetPresenter(nullptr);  // the real box, inspected and closed below

    const TStringList& lines = flood.ToErrors ? form.ErrLines() : form.OutLines();
    std::set<int> countsSeenWhileBusy;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (form.Busy())
            countsSeenWhileBusy.insert(lines.Count());
    });
    watch.start();
    std::vector<BoxView> views;
    const std::size_t boxes = flood.ToErrors ? 2 : 1;
    std::function<void(QWidget*)> inspect = [&](QWidget* Box) {
        views.push_back(ViewOf(Box));
        if (views.size() < boxes)
            InspectNextModal(inspect);
    };
    InspectNextModal(inspect);
    ASSERT_TRUE(window.DropOn(form.PnlComp, {file}));

    const std::string pattern = TestPacker::FloodPattern(FloodSize);
    std::string joined;
    for (const std::string& item : lines.Items()) {
        EXPECT_LE(item.size(), ReadSize);
        joined += item;
    }
    EXPECT_TRUE(joined == pattern) << "collected " << joined.size() << " of " << pattern.size() << " bytes";
    // The window was served between the reads, not only before and after them.
    EXPECT_GE(countsSeenWhileBusy.size(), FloodSize / ReadSize / 2);

    ASSERT_EQ(views.size(), boxes);
    const BoxView& shown = views.back();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE(shown.Frame.width(), screen.width());
    EXPECT_LE(shown.Frame.height(), screen.height());
    EXPECT_TRUE(shown.Scrolls);
    EXPECT_TRUE(shown.Text == pattern) << "the box holds " << shown.Text.size() << " bytes";
    EXPECT_EQ(shown.HiddenWidth, 0) << "pixels of each long line that no scrolling reaches";
}

INSTANTIATE_TEST_SUITE_P(Faults, Floods,
                         ::testing::Values(Flood{"StandardOutput", "flood-stdout", false},
                                           Flood{"StandardError", "flood-stderr", true}),
                         [](const ::testing::TestParamInfo<Flood>& Info) { return std::string(Info.param.Label); });

// --- The settings file --------------------------------------------------------------------

const std::string DesignCaption = "./upx124w/upx";
constexpr std::size_t LongCaptionLength = 100000;
constexpr std::size_t TenMegabytes = 10 << 20;

std::string Garbage()
{
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131 + 7) % 256);
    std::replace(bytes.begin(), bytes.end(), '[', '{');  // no section header, by chance or otherwise
    return bytes;
}

std::string JunkSection()
{
    std::string junk = "[Junk]\r\n";
    for (int line = 0; junk.size() < TenMegabytes; ++line)
        junk += "key" + std::to_string(line) + "=" + std::string(90, 'v') + "\r\n";
    return junk;
}

const std::string ReadOnlyText = "[TrkLevel]\r\nPosition=3\r\n[Mine]\r\nkeep=1\r\n";
const std::string UnknownLines = "; not ours\r\n[Other]\r\nkept=yes\r\nno equals sign here\r\n";

struct SettingsCase {
    const char* Label;
    std::function<void(const FormSandbox&)> Prepare;
    int Position;
    bool Backup;
    std::string Caption;
    bool WriteFails;
    std::function<void(const FormSandbox&)> ExpectAfterExit;
};

std::vector<SettingsCase> SettingsCases()
{
    const std::string junk = JunkSection();
    const auto startsWith = [](const std::string& Text) {
        return [Text](const FormSandbox& Sandbox) {
            EXPECT_TRUE(FileText::Read(Sandbox.IniPath()).starts_with(Text)) << "a line not ours was lost";
        };
    };
    return {
        {"read-only file",
         [](const FormSandbox& Sandbox) {
             Sandbox.WriteIni(ReadOnlyText);
             chmod(Sandbox.IniPath().c_str(), 0444);
         },
         3, true, DesignCaption, true,
         [](const FormSandbox& Sandbox) { EXPECT_EQ(FileText::Read(Sandbox.IniPath()), ReadOnlyText); }},
        {"a folder in its place",
         [](const FormSandbox& Sandbox) {
             fs::create_directory(Sandbox.IniPath());
             FileText::Write(Sandbox.IniPath() + "/inside.txt", "mine");
         },
         5, true, DesignCaption, true,
         [](const FormSandbox& Sandbox) {
             EXPECT_TRUE(fs::is_directory(Sandbox.IniPath()));
             EXPECT_EQ(FileText::Read(Sandbox.IniPath() + "/inside.txt"), "mine");
         }},
        {"binary garbage", [](const FormSandbox& Sandbox) { FileText::Write(Sandbox.IniPath(), Garbage()); }, 5, true,
         DesignCaption, false, startsWith(Garbage())},
        {"10 MB",
         [junk](const FormSandbox& Sandbox) {
             FileText::Write(Sandbox.IniPath(), junk + "[TrkLevel]\r\nPosition=7\r\n[MenuBackup]\r\nChecked=0\r\n");
         },
         7, false, DesignCaption, false, startsWith(junk)},
        {"100 000-character caption",
         [](const FormSandbox& Sandbox) { Sandbox.UsePacker(std::string(LongCaptionLength, 'p')); }, 5, true,
         std::string(TIniFile::MaxStringLength, 'p'), false, [](const FormSandbox&) {}},
        {"missing sections",
         [](const FormSandbox& Sandbox) { Sandbox.WriteIni(UnknownLines + "[TrkLevel]\r\nPosition=2\r\n"); }, 2, true,
         DesignCaption, false, startsWith(UnknownLines)},
    };
}

// Start-up reads what it can and never fails; shut-down writes what it owns, reports a
// write it cannot make, and destroys nothing else.
TEST(SettingsFile, StartUpAlwaysWorksAndNothingNotOursIsDestroyed)
{
    for (const SettingsCase& setting : SettingsCases()) {
        SCOPED_TRACE(setting.Label);
        FormSandbox sandbox;
        setting.Prepare(sandbox);
        TMainForm& form = sandbox.Form();
        EXPECT_TRUE(sandbox.Boxes.Boxes().empty()) << sandbox.Boxes.Texts().front();
        EXPECT_EQ(form.Position(), setting.Position);
        EXPECT_EQ(form.LblLevel->text().toStdString(),
                  MainCommands::LevelCaptions[static_cast<std::size_t>(setting.Position)]);
        EXPECT_EQ(form.MenuBackup->isChecked(), setting.Backup);
        EXPECT_EQ(form.PathCaption(), setting.Caption);
        EXPECT_EQ(form.pos(), QPoint(366, 254));

        sandbox.DestroyForm();
        const std::vector<std::string> boxes = sandbox.Boxes.Texts();
        if (setting.WriteFails) {
            EXPECT_EQ(boxes, Lines{StandardErrorText(sandbox.IniPath() + " に書き込めません")});
        } else {
            EXPECT_TRUE(boxes.empty()) << boxes.front();
            const TIniFile ini(sandbox.IniPath());
            EXPECT_EQ(ini.ReadInteger("TrkLevel", "Position", -1), setting.Position);
            EXPECT_EQ(ini.ReadBool("MenuBackup", "Checked", !setting.Backup), setting.Backup);
            EXPECT_EQ(ini.ReadString("MenuPath", "Caption", ""), setting.Caption);
            EXPECT_EQ(ini.ReadInteger("MainForm", "Left", -1), 366);
        }
        setting.ExpectAfterExit(sandbox);
    }
}

// --- A thousand files ----------------------------------------------------------------------

constexpr int ManyFiles = 1000;
constexpr int WarmUpFiles = 20;

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Under AddressSanitizer freed blocks stay resident in its quarantine, so the resident set
// would count every allocation ever made; there the allocator's count of live bytes stands in.
long long MemoryInUse()
{
#ifdef FAULTS_UNDER_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    long long pages = 0;
    long long resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
#endif
}

long long CollectedBytes(const TStringList& Lines)
{
    long long bytes = 0;
    for (const std::string& item : Lines.Items())
        bytes += static_cast<long long>(item.capacity() + sizeof item);
    return bytes;
}

// Every run prints its arguments, so the report must hold each file's line, in order.
TEST(ManyFiles, AThousandFilesAreAllHandledInOrderWithoutLeaks)
{
    LoggedPackerWindow window;
    TMainForm& form = window.Ready({TestPacker::Action("print-args")});
    Lines files;
    for (int i = 0; i < WarmUpFiles + ManyFiles; ++i) {
        files.push_back(window.Sandbox.Folder().File("f" + std::to_string(i) + ".exe"));
        FileText::Write(files.back(), "MZ");
    }
    // The first batch pays for what is made once (fonts, caches, the allocator's arenas).
    ASSERT_TRUE(window.DropOn(form.PnlComp, Lines(files.begin(), files.begin() + WarmUpFiles)));
    fs::remove(window.LogPath());
    window.Sandbox.Boxes.Clear();
    const Lines batch(files.begin() + WarmUpFiles, files.end());
    const int descriptorsBefore = OpenDescriptors();
    const long long memoryBefore = MemoryInUse();

    ASSERT_TRUE(window.DropOn(form.PnlComp, batch));

    const long long growth = MemoryInUse() - memoryBefore;
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    const std::vector<TestPacker::Args> runs = window.Runs();
    ASSERT_EQ(runs.size(), batch.size());
    Lines printed;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(runs[i], (TestPacker::Args{"--no-color", "-5", "-k", batch[i]}));
        printed.push_back("\"--no-color\" \"-5\" \"-k\" \"" + batch[i] + "\"");
    }
    EXPECT_EQ(form.OutLines().Items(), printed);
    EXPECT_EQ(form.ErrLines().Count(), 0) << form.ErrLines().Text();
    EXPECT_EQ(window.Sandbox.Boxes.Texts().size(), 1u);

    // Beyond the collected output, what a run may leave is noise of the allocator, well
    // under a kilobyte a file on average (measured: a few hundred bytes at most). One 8192-byte
    // read buffer, one pipe's worth of text or one child's bookkeeping kept per run would be
    // 8 KB or more a file; 4 KB a file stays clear of the noise and is broken by any of them.
    const long long beyondOutput = growth - CollectedBytes(form.OutLines());
    const long long perFile = beyondOutput / ManyFiles;
    RecordProperty("memory_growth_per_file_bytes", std::to_string(growth / ManyFiles));
    std::cout << "memory_growth_per_file_bytes: " << growth / ManyFiles << "\n"
              << "memory_growth_beyond_output_per_file_bytes: " << perFile << "\n";
    EXPECT_LE(perFile, 4096);
}

}  // namespace

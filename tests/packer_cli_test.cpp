// The built stand-in packer as the front end runs it: its command lines, what it writes to
// standard output and error, and what it leaves on disk after success, failure and SIGKILL.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "legacy_container.h"
#include "packed_pe.h"
#include "pe_reader.h"
#include "file_io.h"
#include "packer.h"
#include "pe_builder.h"

namespace {

namespace fs = std::filesystem;
using packer::IsPackedPe;
using Bytes = std::vector<std::uint8_t>;

constexpr uid_t kNobody = 65534;

// --- running the program ----------------------------------------------------------------

struct ChildSetup {
    bool asNobody = false;                   // drop to uid and gid 65534 before exec
    rlim_t fileSizeLimit = RLIM_INFINITY;    // RLIMIT_FSIZE
};

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

std::vector<char*> ArgvFor(std::vector<std::string>& args)
{
    std::vector<char*> argv{const_cast<char*>(UPX_PATH)};
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// In the child, between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecPacker(char** argv, const ChildSetup& setup)
{
    if (setup.fileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{setup.fileSizeLimit, setup.fileSizeLimit};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(126);
    }
    if (setup.asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(126);
    execv(argv[0], argv);
    _exit(127);
}

void Drain(int fds[2], std::string* texts[2])
{
    pollfd polls[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(polls, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(polls[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                close(polls[i].fd);
                polls[i].fd = -1;
                --open;
            }
        }
    }
}

Outcome RunPacker(std::vector<std::string> args, const ChildSetup& setup = {})
{
    std::vector<char*> argv = ArgvFor(args);
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        ExecPacker(argv.data(), setup);
    }
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    int readEnds[2] = {out[0], err[0]};
    std::string* texts[2] = {&outcome.out, &outcome.err};
    Drain(readEnds, texts);
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return outcome;
}

pid_t StartPacker(std::vector<std::string> args)
{
    std::vector<char*> argv = ArgvFor(args);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        ExecPacker(argv.data(), {});
    }
    return pid;
}

void ExpectSuccess(const Outcome& outcome)
{
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "") << "a successful run writes nothing to standard error";
    EXPECT_NE(outcome.out, "");
}

void ExpectOneErrorLine(const Outcome& outcome, const std::string& fragment)
{
    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_LT(outcome.exitCode, 126) << "the packer itself must have run";
    EXPECT_EQ(outcome.out, "");
    ASSERT_FALSE(outcome.err.empty());
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "exactly one line: " << outcome.err;
    EXPECT_NE(outcome.err.find(fragment), std::string::npos) << outcome.err;
}

// The numbers in the report's row: size before, size after.
std::pair<std::uint64_t, std::uint64_t> ReportedSizes(const std::string& out)
{
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // heading
    std::getline(lines, line);  // column names
    std::getline(lines, line);
    std::istringstream row(line);
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    row >> before >> after;
    return {before, after};
}

// --- folders and fixtures ---------------------------------------------------------------

class TempDir {
public:
    TempDir()
    {
        char pattern[] = "/tmp/packer_cli_test_XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
        chmod(path_.c_str(), 0755);  // uid 65534 must reach the files inside
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Everything in a folder: type, permission bits, and contents or link target.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& dir)
{
    Snapshot snapshot;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        struct stat status {};
        lstat(entry.path().c_str(), &status);
        std::string description = std::to_string(status.st_mode) + ":";
        if (S_ISLNK(status.st_mode))
            description += fs::read_symlink(entry.path()).string();
        else if (S_ISREG(status.st_mode)) {
            const Bytes bytes = pe_fixture::ReadBytes(entry.path());
            description.append(bytes.begin(), bytes.end());
        }
        snapshot[fs::relative(entry.path(), dir).string()] = description;
    }
    return snapshot;
}

std::set<std::string> Names(const std::string& dir)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

bool IsTemporaryName(const std::string& name)
{
    return name.size() > 12 && name[0] == '.' && name.ends_with(".tmp");
}

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

pe_fixture::BuiltPe Fixture(bool pe32Plus, std::size_t size = 256 * 1024)
{
    pe_fixture::PeRecipe recipe;
    recipe.pe32Plus = pe32Plus;
    recipe.approximateFileSize = size;
    return pe_fixture::BuildPe(recipe);
}

void WriteText(const std::string& path, const std::string& text)
{
    pe_fixture::WriteBytes(path, Bytes(text.begin(), text.end()));
}

// --- what it prints ---------------------------------------------------------------------

TEST(PackerProgram, UsageLicenceAndVersionSayWhatItIs)
{
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-L"}, {"-V"}, {"--no-color", "-V"}}) {
        SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
        const Outcome outcome = RunPacker(args);
        ExpectSuccess(outcome);
        EXPECT_NE(outcome.out.find("packdrop's own stand-in packer"), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("A packed file is a PE file that still runs"), std::string::npos) << outcome.out;
    }
    EXPECT_NE(RunPacker({}).out.find("--compress-icons=0"), std::string::npos) << "usage lists the switches";
    EXPECT_NE(RunPacker({"-L"}).out.find("GNU General Public License"), std::string::npos);
}

// --- round trips --------------------------------------------------------------------------

TEST(PackerProgram, TheFrontEndsCommandLinesRoundTripPe32AndPe32PlusInPlace)
{
    struct Case {
        std::vector<std::string> switches;
        const char* method;
    };
    const std::vector<Case> cases{
        {{"--no-color", "-9", "-k"}, "NRV2B/9"},
        {{"--no-color", "-3", "-k", "--compress-exports=0", "--compress-icons=0"}, "NRV2B/3"},
        {{"--best", "--crp-ms=999999", "--nrv2d", "-k", "--compress-icons=0"}, "NRV2D/10"},
    };
    for (bool pe32Plus : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pe32Plus ? "PE32+ " : "PE32 ") + c.method);
            const TempDir dir;
            const std::string file = dir / "app.exe";
            const Bytes original = Fixture(pe32Plus).bytes;
            pe_fixture::WriteBytes(file, original);
            WriteText(dir / "app.ex~", "an older backup");
            chmod(file.c_str(), 04751);  // set-user-ID too: a change of owner would clear it

            std::vector<std::string> pack = c.switches;
            pack.push_back(file);
            const Outcome packed = RunPacker(pack);
            ExpectSuccess(packed);
            EXPECT_NE(packed.out.find(c.method), std::string::npos) << packed.out;
            EXPECT_NE(packed.out.find(file), std::string::npos) << packed.out;
            const Bytes packedBytes = pe_fixture::ReadBytes(file);
            EXPECT_TRUE(IsPackedPe(packedBytes));
            const std::pair<std::uint64_t, std::uint64_t> sizes{original.size(), packedBytes.size()};
            EXPECT_EQ(ReportedSizes(packed.out), sizes);
            EXPECT_EQ(ModeOf(file), 04751u) << "permission bits are kept";
            EXPECT_EQ(pe_fixture::ReadBytes(dir / "app.ex~"), original) << "the older backup is replaced";
            EXPECT_EQ(ModeOf(dir / "app.ex~"), 04751u);
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"app.exe", "app.ex~"})) << "no temporary file is left";

            ExpectSuccess(RunPacker({"-d", "--no-color", file}));
            EXPECT_EQ(pe_fixture::ReadBytes(file), original);
            EXPECT_EQ(ModeOf(file), 04751u);
            EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"app.exe", "app.ex~"}));
        }
}

TEST(PackerProgram, MinusOLeavesTheInputAloneAndTheOutputHasTheReportedSize)
{
    for (const char* method : {"--nrv2b", "--nrv2d"}) {
        SCOPED_TRACE(method);
        const TempDir dir;
        const std::string input = dir / "a.exe";
        const Bytes original = Fixture(true).bytes;
        pe_fixture::WriteBytes(input, original);
        WriteText(dir / "PAC1.TMP", "the front end's temporary file, replaced");

        const Outcome trial = RunPacker({"--best", "--crp-ms=999999", method, "-o", dir / "PAC1.TMP", input});
        ExpectSuccess(trial);
        EXPECT_EQ(pe_fixture::ReadBytes(input), original);
        EXPECT_EQ(ReportedSizes(trial.out).second, fs::file_size(dir / "PAC1.TMP"));
        EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"a.exe", "PAC1.TMP"}));

        ExpectSuccess(RunPacker({"-d", "-o", dir / "restored.exe", dir / "PAC1.TMP"}));
        EXPECT_EQ(pe_fixture::ReadBytes(dir / "restored.exe"), original);
    }
}

TEST(PackerProgram, ALinkAtTheOutputNameIsReplacedAndALinkedInputIsFollowed)
{
    const TempDir dir;
    const Bytes original = Fixture(false).bytes;
    pe_fixture::WriteBytes(dir / "real.exe", original);
    WriteText(dir / "precious.txt", "must stay");
    fs::create_symlink("precious.txt", dir / "out.exe");
    fs::create_symlink("real.exe", dir / "link.exe");

    ExpectSuccess(RunPacker({"-o", dir / "out.exe", dir / "real.exe"}));
    EXPECT_FALSE(fs::is_symlink(dir / "out.exe")) << "-o replaces the link itself";
    EXPECT_TRUE(IsPackedPe(pe_fixture::ReadBytes(dir / "out.exe")));
    EXPECT_EQ(pe_fixture::ReadBytes(dir / "precious.txt"), Bytes({'m', 'u', 's', 't', ' ', 's', 't', 'a', 'y'}));

    ExpectSuccess(RunPacker({"-k", dir / "link.exe"}));
    EXPECT_TRUE(fs::is_symlink(dir / "link.exe")) << "in place, a link is followed to the file it names";
    EXPECT_TRUE(IsPackedPe(pe_fixture::ReadBytes(dir / "real.exe")));
    EXPECT_EQ(pe_fixture::ReadBytes(dir / "real.ex~"), original);
}

// --- failures change nothing --------------------------------------------------------------

Bytes Packed(const Bytes& original, bool keepIcons = false)
{
    packer::PackOptions options;
    options.keepIcons = keepIcons;
    return packer::Pack(original, options);
}

Bytes WithByteFlipped(Bytes bytes, std::size_t at)
{
    bytes[at] ^= 0x20;
    return bytes;
}

std::size_t StreamOffset(const Bytes& packed)
{
    const PackInfo info = packer::FindPackInfo(packed).value();
    return packer::MapRva(packer::ReadPeLayout(packed), info.streamRva, info.streamSize, "stream").offset;
}

// The pack header's file offset: the start of the loader's section, the last one.
std::size_t PackInfoOffset(const Bytes& packed)
{
    return packer::ReadPeLayout(packed).sections.back().rawOffset;
}

TEST(PackerProgram, BadInputGetsOneErrorLineAndChangesNothingOnDisk)
{
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const TempDir&)> setUp;
        const char* message;
    };
    const pe_fixture::BuiltPe built = Fixture(false, 64 * 1024);
    const Bytes& pe = built.bytes;
    const Bytes packed = Packed(pe, true);
    const auto file = [](const TempDir& dir, const Bytes& bytes) {
        pe_fixture::WriteBytes(dir / "a.exe", bytes);
        return dir / "a.exe";
    };
    const std::vector<Case> cases{
        {"MZ and nothing else", [&](const TempDir& d) { return std::vector<std::string>{"-9", file(d, {'M', 'Z', 'x'})}; },
         "truncated PE file"},
        {"text file", [&](const TempDir& d) { return std::vector<std::string>{"-9", file(d, {'h', 'i', '\n'})}; },
         "not a PE file"},
        {"truncated PE", [&](const TempDir& d) { return std::vector<std::string>{"-9", file(d, Bytes(pe.begin(), pe.begin() + pe.size() / 2))}; },
         "runs past the end"},
        {"PE offset past the end",
         [&](const TempDir& d) {
             Bytes broken = pe;
             broken[0x3E] = 0x7F;
             return std::vector<std::string>{"-9", file(d, broken)};
         },
         "points past the end"},
        {"already packed", [&](const TempDir& d) { return std::vector<std::string>{"--no-color", "-9", "-k", file(d, packed)}; },
         "already packed"},
        {"-d on a file that is not packed",
         [&](const TempDir& d) { return std::vector<std::string>{"-d", "--no-color", file(d, pe)}; }, "not packed by this program"},
        {"damaged payload",
         [&](const TempDir& d) {
             return std::vector<std::string>{"-d", "--no-color", file(d, WithByteFlipped(packed, StreamOffset(packed) + 40))};
         },
         "compressed image fails its checksum"},
        {"damaged pack header",
         [&](const TempDir& d) { return std::vector<std::string>{"-d", file(d, WithByteFlipped(packed, PackInfoOffset(packed) + 21))}; },
         "pack header fails its checksum"},
        {"damaged original CRC field",
         [&](const TempDir& d) { return std::vector<std::string>{"-d", file(d, WithByteFlipped(packed, PackInfoOffset(packed) + 57))}; },
         "pack header fails its checksum"},
        {"a byte appended",
         [&](const TempDir& d) {
             Bytes longer = packed;
             longer.push_back(0);
             return std::vector<std::string>{"-d", file(d, longer)};
         },
         "overlay does not match"},
        {"truncated packed file",
         [&](const TempDir& d) { return std::vector<std::string>{"-d", file(d, Bytes(packed.begin(), packed.end() - 1))}; },
         "truncated"},
        {"damaged table of the earlier container",
         [&](const TempDir& d) {
             return std::vector<std::string>{"-d", file(d, WithByteFlipped(legacy_container::Build(pe, packer::Method::Nrv2b, 5), 36))};
         },
         "region table fails its checksum"},
        {"missing file", [](const TempDir& d) { return std::vector<std::string>{"-9", d / "missing.exe"}; },
         "No such file"},
        {"a folder",
         [](const TempDir& d) {
             fs::create_directory(d / "folder.exe");
             return std::vector<std::string>{"-9", d / "folder.exe"};
         },
         "is a folder"},
        {"a FIFO",
         [](const TempDir& d) {
             mkfifo((d / "pipe.exe").c_str(), 0644);
             return std::vector<std::string>{"-9", d / "pipe.exe"};
         },
         "not a regular file"},
        {"the backup name is a folder",
         [&](const TempDir& d) {
             fs::create_directory(d / "a.ex~");
             return std::vector<std::string>{"-9", "-k", file(d, pe)};
         },
         "cannot replace"},
        {"-o names a folder",
         [&](const TempDir& d) {
             fs::create_directory(d / "out");
             return std::vector<std::string>{"--best", "-o", d / "out", file(d, pe)};
         },
         "is a folder"},
        {"-o names the input",
         [&](const TempDir& d) { return std::vector<std::string>{"-o", d / "a.exe", file(d, pe)}; }, "the input file itself"},
        {"-o in a missing folder",
         [&](const TempDir& d) { return std::vector<std::string>{"-o", d / "no/such.exe", file(d, pe)}; },
         "cannot create a temporary file"},
        {"unknown switch", [&](const TempDir& d) { return std::vector<std::string>{"--ultra-brute", file(d, pe)}; },
         "unknown switch '--ultra-brute'"},
        {"missing -o value", [&](const TempDir& d) { return std::vector<std::string>{file(d, pe), "-o"}; },
         "-o needs a file name"},
        {"an export directory outside the file",
         [&](const TempDir& d) {
             Bytes broken = pe;
             const std::size_t exportEntry = built.sectionTableOffset - 16 * 8;
             broken[exportEntry + 3] = 0x7F;
             return std::vector<std::string>{"--compress-exports=0", file(d, broken)};
         },
         "its export directory lies outside the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::vector<std::string> args = c.setUp(dir);
        const Snapshot before = Take(dir.path());
        ExpectOneErrorLine(RunPacker(args), c.message);
        EXPECT_EQ(Take(dir.path()), before);
    }
}

// A folder the packer may read but not write: real for root too, as the run drops to 65534.
TEST(PackerProgram, AFolderThatCannotBeWrittenIsReportedAndLeftAsItWas)
{
    const Bytes pe = Fixture(true, 64 * 1024).bytes;
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        bool packedInput;
        bool outputInLockedFolder;
    };
    const std::vector<Case> cases{
        {"in place", {"--no-color", "-9"}, false, false},
        {"in place with a backup", {"--no-color", "-9", "-k"}, false, false},
        {"unpack in place", {"-d", "--no-color"}, true, false},
        {"-o into the folder", {"--best", "--nrv2d"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        fs::create_directory(dir / "locked");
        chmod((dir / "locked").c_str(), 0755);
        const std::string input = c.outputInLockedFolder ? dir / "a.exe" : dir / "locked/a.exe";
        pe_fixture::WriteBytes(input, c.packedInput ? Packed(pe) : pe);
        chmod(input.c_str(), 0644);

        std::vector<std::string> args = c.switches;
        if (c.outputInLockedFolder) {
            args.push_back("-o");
            args.push_back(dir / "locked/out.exe");
        }
        args.push_back(input);
        const Snapshot before = Take(dir.path());
        ChildSetup nobody;
        nobody.asNobody = true;
        ExpectOneErrorLine(RunPacker(args, nobody), "cannot create a temporary file in");
        EXPECT_EQ(Take(dir.path()), before);
    }
}

// A file nobody may write stays as it is in place, for root too; -o still reads it.
TEST(PackerProgram, AReadOnlyFileIsRefusedInPlaceAndCanStillBeWrittenElsewhere)
{
    const Bytes pe = Fixture(false, 64 * 1024).bytes;
    struct Case {
        const char* name;
        std::vector<std::string> switches;
        bool packedInput;
    };
    const std::vector<Case> cases{
        {"in place", {"--no-color", "-9"}, false},
        {"in place with a backup", {"--no-color", "-9", "-k"}, false},
        {"unpack in place", {"-d", "--no-color"}, true},
        {"best in place", {"--best", "--crp-ms=999999", "--nrv2d", "-k"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string input = dir / "a.exe";
        pe_fixture::WriteBytes(input, c.packedInput ? Packed(pe) : pe);
        chmod(input.c_str(), 0444);
        std::vector<std::string> args = c.switches;
        args.push_back(input);
        const Snapshot before = Take(dir.path());
        ExpectOneErrorLine(RunPacker(args), "read-only file");
        EXPECT_EQ(Take(dir.path()), before);

        args.insert(args.end() - 1, {"-o", dir / "out.exe"});
        ExpectSuccess(RunPacker(args));
        EXPECT_EQ(pe_fixture::ReadBytes(input), c.packedInput ? Packed(pe) : pe);
        if (!c.packedInput) {
            EXPECT_NE(pe_fixture::ReadBytes(dir / "out.exe"), pe);
            ExpectSuccess(RunPacker({"-d", "-o", dir / "restored.exe", dir / "out.exe"}));
        }
        EXPECT_EQ(pe_fixture::ReadBytes(dir / (c.packedInput ? "out.exe" : "restored.exe")), pe);
    }
}

// A file-size limit makes the write itself fail, half way: the temporary file must go.
TEST(PackerProgram, AWriteThatFailsHalfWayLeavesNoTemporaryFile)
{
    const Bytes pe = Fixture(false, 1 << 20).bytes;
    for (bool toOutput : {false, true}) {
        SCOPED_TRACE(toOutput ? "-o" : "in place");
        const TempDir dir;
        pe_fixture::WriteBytes(dir / "a.exe", pe);
        std::vector<std::string> args{"-1", "-k"};
        if (toOutput)
            args.insert(args.end(), {"-o", dir / "out.exe"});
        args.push_back(dir / "a.exe");
        const Snapshot before = Take(dir.path());
        ChildSetup limited;
        limited.fileSizeLimit = 64 * 1024;
        ExpectOneErrorLine(RunPacker(args, limited), "File too large");
        EXPECT_EQ(Take(dir.path()), before);
    }
}

// --- SIGKILL ------------------------------------------------------------------------------

// After a kill: the file is the original or completely packed (and -d restores it), the
// backup is the older one or the original, and the only other files are temporary ones.
void ExpectWholeAfterKill(const TempDir& dir, const Bytes& original, const Bytes& olderBackup, std::size_t maxTemps)
{
    const Bytes file = pe_fixture::ReadBytes(dir / "a.exe");
    if (file != original) {
        ASSERT_TRUE(IsPackedPe(file)) << "neither the original nor packed";
        const TempDir elsewhere;
        ExpectSuccess(RunPacker({"-d", "-o", elsewhere / "restored.exe", dir / "a.exe"}));
        EXPECT_EQ(pe_fixture::ReadBytes(elsewhere / "restored.exe"), original);
    }
    const Bytes backup = pe_fixture::ReadBytes(dir / "a.ex~");
    EXPECT_TRUE(backup == original || backup == olderBackup) << "the backup is whole";
    std::size_t temps = 0;
    for (const std::string& name : Names(dir.path()))
        if (name != "a.exe" && name != "a.ex~") {
            EXPECT_TRUE(IsTemporaryName(name)) << name;
            ++temps;
        }
    EXPECT_LE(temps, maxTemps);
}

const Bytes kOlderBackup{'o', 'l', 'd'};

// Stops the write at each of its moments with a SIGKILL, in a child that runs the same
// routine as the program, so every moment is hit, not just the likely ones.
TEST(PackerKill, AKillAtEachMomentOfTheWriteLeavesTheFileWhole)
{
    using packer::WriteStage;
    struct Case {
        WriteStage stage;
        bool packed;
        bool backupIsOriginal;
        std::size_t temps;  // the packed result's; during the backup step also the backup's
    };
    const std::vector<Case> cases{
        {WriteStage::TempCreated, false, false, 1},   {WriteStage::HalfWritten, false, false, 1},
        {WriteStage::TempFlushed, false, false, 1},   {WriteStage::BackupFlushed, false, false, 2},
        {WriteStage::BackupRenamed, false, true, 1},  {WriteStage::Renamed, true, true, 0},
    };
    const Bytes original = Fixture(false).bytes;
    const Bytes packed = Packed(original);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.stage));
        const TempDir dir;
        pe_fixture::WriteBytes(dir / "a.exe", original);
        pe_fixture::WriteBytes(dir / "a.ex~", kOlderBackup);
        const pid_t pid = fork();
        if (pid == 0) {
            try {
                const packer::InputFile input = packer::ReadInputFile(dir / "a.exe");
                packer::ReplaceInPlace(input, packed, true, [&c](WriteStage stage) {
                    if (stage == c.stage)
                        raise(SIGKILL);
                });
            } catch (...) {
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        EXPECT_EQ(pe_fixture::ReadBytes(dir / "a.exe"), c.packed ? packed : original);
        EXPECT_EQ(pe_fixture::ReadBytes(dir / "a.ex~"), c.backupIsOriginal ? original : kOlderBackup);
        EXPECT_EQ(Names(dir.path()).size() - 2, c.temps);
        ExpectWholeAfterKill(dir, original, kOlderBackup, c.temps);
    }
}

// The program itself, killed at moments spread over the pack of a file of several MB. Where
// each kill lands varies from run to run; what must hold does not.
TEST(PackerKill, KillingThePackerAtAnyMomentLeavesTheFileWholeOrCompletelyPacked)
{
    const Bytes original = pe_fixture::BuildLargePe(true, 4 << 20).bytes;
    const TempDir reference;
    pe_fixture::WriteBytes(reference / "a.exe", original);
    const auto started = std::chrono::steady_clock::now();
    ExpectSuccess(RunPacker({"--no-color", "-5", "-k", reference / "a.exe"}));
    const auto fullRun = std::chrono::steady_clock::now() - started;

    for (double fraction : {0.02, 0.3, 0.6, 0.9, 0.97, 0.99, 1.0, 1.01, 1.03}) {
        SCOPED_TRACE(fraction);
        const TempDir dir;
        pe_fixture::WriteBytes(dir / "a.exe", original);
        pe_fixture::WriteBytes(dir / "a.ex~", kOlderBackup);
        const pid_t pid = StartPacker({"--no-color", "-5", "-k", dir / "a.exe"});
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(fullRun * fraction));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ExpectWholeAfterKill(dir, original, kOlderBackup, 2);
    }
}

}  // namespace

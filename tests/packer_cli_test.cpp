// The built stand-in packer as the front end runs it: its command lines, what it writes to
// standard output and error, and what it leaves on disk after success, failure and SIGKILL.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/file_io.h"
#include "current_directory.h"
#include "file_text.h"
#include "legacy_container.h"
#include "pack/packed_check.h"
#include "unpack/unpack_pe.h"
#include "pack_header.h"
#include "packer.h"
#include "pe/pe_reader.h"
#include "pe_builder.h"
#include "quiet_run.h"
#include "scratch_folder.h"
#include "unprivileged.h"

namespace {

namespace fs = std::filesystem;
using packer::IsPackedPe;
using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

// --- running the program ----------------------------------------------------------------

// Runs a body in a child process of its own making and returns the body's result:
// RunUnprivileged, or RunInChild with a limit set first.
using ChildMaker = std::function<int(const std::function<int()>&)>;

// The packer run with args. What it writes to standard output and error goes to files in a
// folder of their own, as the folder under test must not change. Without a child maker the
// run starts from this process.
CapturedRun RunPacker(std::vector<std::string> args, const ChildMaker& inChild = {})
{
    // The program's path goes first, so args becomes the whole argument vector and the callers
    // pass only the switches and file names.
    args.insert(args.begin(), UPX_PATH);
    const ScratchFolder streams;
    // The streams get a scratch folder apart from the folder under test, so a Snapshot of that
    // folder taken before the run still equals one taken after. Opening it to everyone lets a
    // child running as another user create out and err here.
    chmod(streams.Path().c_str(), 0777);  // a run as uid 65534 makes the files
    const std::string out = streams.File("out");
    const std::string err = streams.File("err");
    // With no child maker, RunCaptured runs the program from this process and its result is
    // returned as it stands.
    if (!inChild)
        return RunCaptured(args, out, err);
    // Only an int comes back through a child maker, so the child hands back just the exit code.
    // The two texts are read from the files once it has finished, which is why they are captured
    // to files and not in memory.
    const int exitCode = inChild([&] { return RunCaptured(args, out, err).exitCode; });
    return {exitCode, FileText::Read(out), FileText::Read(err)};
}

// A child whose files may not grow past bytes, so that a write fails half way; 255 when the
// limit cannot be set.
ChildMaker UnderFileSizeLimit(rlim_t bytes)
{
    // The lambda captures bytes by value, so the ChildMaker stays usable after this call returns
    // and can be stored in a ShellOutcome.
    return [bytes](const std::function<int()>& run) {
        return RunInChild([&] {
            // The soft and hard limits are the same, so the run cannot raise the limit again. A
            // write past it fails with EFBIG, whose text is "File too large", the fragment the
            // half-way write test looks for.
            const rlimit limit{bytes, bytes};
            // When setrlimit fails, the body never runs and the child returns 255.
            // ExpectOneErrorLine then fails, because it wants an exit code below 126.
            return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? run() : 255;
        });
    };
}

// Every run that succeeds in these tests prints something to standard output, so this cannot check
// a -q run. Those cases compare exact texts instead.
void ExpectSuccess(const CapturedRun& outcome)
{
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "") << "a successful run writes nothing to standard error";
    EXPECT_NE(outcome.out, "");
}

void ExpectOneErrorLine(const CapturedRun& outcome, const std::string& fragment)
{
    // The lower bound also refuses 0: a run meant to fail must not report success.
    EXPECT_GT(outcome.exitCode, 0) << "-1: the packer did not start or did not exit by itself";
    // 126 and above covers 127, which a failed exec exits with, and the 255 that
    // UnderFileSizeLimit returns when it cannot set its limit.
    EXPECT_LT(outcome.exitCode, 126) << "the packer itself must have run";
    EXPECT_EQ(outcome.out, "");
    // Asserted first, so that size() - 1 on the next line cannot wrap around for an empty text.
    ASSERT_FALSE(outcome.err.empty());
    // The first newline sits at the last position only when the text is a single line ending in a
    // newline. With no newline, find returns npos; with two lines, it finds the first one early.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "exactly one line: " << outcome.err;
    EXPECT_NE(outcome.err.find(fragment), std::string::npos) << outcome.err;
}

// The numbers in the report's row: size before, size after.
std::pair<std::uint64_t, std::uint64_t> ReportedSizes(const std::string& out)
{
    // The report's first two lines are skipped. The third is the first file's row, whose first two
    // columns are numbers (see SizesAndRatio).
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);  // heading
    std::getline(lines, line);  // column names
    std::getline(lines, line);
    std::istringstream row(line);
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    // The stream reads the first two whitespace-separated numbers. If the row does not start with
    // them, both stay 0 and the comparison fails. For a -d row the first is the packed size, as
    // UnpackRow writes it.
    row >> before >> after;
    return {before, after};
}

// --- folders and fixtures ---------------------------------------------------------------

// Everything in a folder: type, permission bits, and contents or link target.
using Snapshot = std::map<std::string, std::string>;

// Each entry from FileText::Tree becomes "mode:" followed by a link's target or a regular file's
// contents. A folder gets its mode alone. The mode includes the type bits, so an entry that
// becomes a link or a folder compares unequal, as does a change of permission bits. Times are not
// recorded.
Snapshot Take(const std::string& dir)
{
    Snapshot snapshot;
    for (const std::string& name : FileText::Tree(dir)) {
        const std::string path = dir + "/" + name;
        struct stat status {};
        // lstat does not follow links, so a link is described by its own target and never by the
        // file it names. If lstat fails, the zeroed status gives "0:".
        lstat(path.c_str(), &status);
        std::string description = std::to_string(status.st_mode) + ":";
        if (S_ISLNK(status.st_mode))
            description += fs::read_symlink(path).string();
        else if (S_ISREG(status.st_mode))
            description += FileText::Read(path);
        snapshot[name] = description;
    }
    return snapshot;
}

mode_t ModeOf(const std::string& path)
{
    struct stat status {};
    lstat(path.c_str(), &status);
    // The mask keeps the permission bits together with the set-user-ID, set-group-ID and sticky
    // bits, so the tests can check 04751 and 07751. The file type bits are dropped.
    return status.st_mode & 07777;
}

pe_fixture::BuiltPe Fixture(bool pe32Plus, std::size_t size = 256 * 1024)
{
    pe_fixture::PeRecipe recipe;
    recipe.pe32Plus = pe32Plus;
    recipe.approximateFileSize = size;
    return pe_fixture::BuildPe(recipe);
}

// --- what it prints ---------------------------------------------------------------------

TEST(PackerProgram, UsageLicenceAndVersionSayWhatItIs)
{
    // Four argument sets: none (the usage text), the licence, the version, and the version with
    // the colour switch. Each must name the program and say what a packed file is.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-L"}, {"-V"}, {"--no-color", "-V"}}) {
        // The last argument names the trace; the empty set gets a name of its own.
        SCOPED_TRACE(args.empty() ? "no arguments" : args.back());
        const CapturedRun outcome = RunPacker(args);
        ExpectSuccess(outcome);
        EXPECT_NE(outcome.out.find("packdrop's own stand-in packer"), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("A packed file is a PE file that still runs"), std::string::npos) << outcome.out;
    }
    // Each expectation below starts a run of its own, because the texts differ: usage lists the
    // switches, -V names the methods and the format number, and -L the licence.
    EXPECT_NE(RunPacker({}).out.find("--compress-icons=0"), std::string::npos) << "usage lists the switches";
    EXPECT_NE(RunPacker({}).out.find("--lzma"), std::string::npos);
    EXPECT_NE(RunPacker({"-V"}).out.find("NRV2B, NRV2D, LZMA"), std::string::npos) << "-V names the methods";
    EXPECT_NE(RunPacker({"-L"}).out.find("GNU General Public License"), std::string::npos);
    // PACK_INFO_VERSION comes from the pack header's definitions, so the number -V prints must
    // match the format that Pack writes.
    EXPECT_NE(RunPacker({"-V"}).out.find("packed format " + std::to_string(PACK_INFO_VERSION) + ";"), std::string::npos)
        << "the format the packer writes";
}

// The names people type at a shell print what the window's switches print.
TEST(PackerProgram, TheShellsNamesForUsageLicenceAndVersionPrintTheSameTexts)
{
    // Each pair holds a shell switch and the window's form that prints the same text. An empty
    // second vector means no arguments, the usage text.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases{
        {{"-h"}, {}},
        {{"--help"}, {}},
        {{"--version"}, {"-V"}},
        {{"--license"}, {"-L"}},
    };
    for (const auto& [args, windowArgs] : cases) {
        SCOPED_TRACE(args.front());
        const CapturedRun outcome = RunPacker(args);
        ExpectSuccess(outcome);
        // The whole of standard output must match byte for byte, not just a fragment.
        EXPECT_EQ(outcome.out, RunPacker(windowArgs).out);
    }
}

// --- round trips --------------------------------------------------------------------------

TEST(PackerProgram, TheFrontEndsCommandLinesRoundTripPe32AndPe32PlusInPlace)
{
    // switches is the command line as the front end sends it. method is the label the report row
    // must show for it, such as "NRV2B/9" or "LZMA/best".
    struct Case {
        std::vector<std::string> switches;
        const char* method;
    };
    const std::vector<Case> cases{
        {{"--no-color", "-9", "-k"}, "NRV2B/9"},
        {{"--no-color", "-3", "-k", "--compress-exports=0", "--compress-icons=0"}, "NRV2B/3"},
        {{"--best", "--crp-ms=999999", "--nrv2d", "-k", "--compress-icons=0"}, "NRV2D/best"},
        {{"--no-color", "-9", "-k", "--lzma"}, "LZMA/9"},
        {{"--best", "--crp-ms=999999", "--nrv2d", "-k", "--compress-icons=0", "--lzma"}, "LZMA/best"},
    };
    // Every command line runs for both PE32 and PE32+: ten packs and ten unpacks, each in a new
    // folder.
    for (bool pe32Plus : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(pe32Plus ? "PE32+ " : "PE32 ") + c.method);
            const ScratchFolder dir;
            const std::string file = dir.File("app.exe");
            const Bytes original = Fixture(pe32Plus).bytes;
            pe_fixture::WriteBytes(file, original);
            // An earlier backup with different bytes stands at the backup's name, so the check
            // below proves that -k replaces it with the original.
            FileText::Write(dir.File("app.ex~"), "an older backup");
            // 04751 is set-user-ID plus rwxr-x--x. The checks below need all of these bits on the
            // packed file and on the backup.
            chmod(file.c_str(), 04751);  // set-user-ID too: a change of owner would clear it

            std::vector<std::string> pack = c.switches;
            pack.push_back(file);
            const CapturedRun packed = RunPacker(pack);
            ExpectSuccess(packed);
            EXPECT_NE(packed.out.find(c.method), std::string::npos) << packed.out;
            EXPECT_NE(packed.out.find(file), std::string::npos) << packed.out;
            const Bytes packedBytes = pe_fixture::ReadBytes(file);
            EXPECT_TRUE(IsPackedPe(packedBytes));
            // The report's two numbers must be the real sizes on disk before and after, as
            // ReportedSizes reads them from the row.
            const std::pair<std::uint64_t, std::uint64_t> sizes{original.size(), packedBytes.size()};
            EXPECT_EQ(ReportedSizes(packed.out), sizes);
            EXPECT_EQ(ModeOf(file), 04751u) << "permission bits are kept";
            EXPECT_EQ(pe_fixture::ReadBytes(dir.File("app.ex~")), original) << "the older backup is replaced";
            EXPECT_EQ(ModeOf(dir.File("app.ex~")), 04751u);
            EXPECT_EQ(FileText::Entries(dir.Path()), (Names{"app.exe", "app.ex~"})) << "no temporary file is left";

            // The unpack runs in place without -k: it must give back the original bytes and mode,
            // and write no further backup.
            ExpectSuccess(RunPacker({"-d", "--no-color", file}));
            EXPECT_EQ(pe_fixture::ReadBytes(file), original);
            EXPECT_EQ(ModeOf(file), 04751u);
            // The backup from packing is still there and nothing has been added, so -d without -k
            // neither writes a backup nor removes the old one.
            EXPECT_EQ(FileText::Entries(dir.Path()), (Names{"app.exe", "app.ex~"}));
        }
}

// With -o, the input must be left untouched and the output must be the size the report gives. An
// existing file at the -o name is replaced, as the window's temporary file is.
TEST(PackerProgram, MinusOLeavesTheInputAloneAndTheOutputHasTheReportedSize)
{
    for (const char* method : {"--nrv2b", "--nrv2d"}) {
        SCOPED_TRACE(method);
        const ScratchFolder dir;
        const std::string input = dir.File("a.exe");
        const Bytes original = Fixture(true).bytes;
        pe_fixture::WriteBytes(input, original);
        // A file already stands at the -o name, so the run must replace it rather than refuse or
        // leave a second file.
        FileText::Write(dir.File("PAC1.TMP"), "the front end's temporary file, replaced");

        // These are the switches of the window's best trial; --crp-ms is passed as the front end
        // passes it.
        const CapturedRun trial = RunPacker({"--best", "--crp-ms=999999", method, "-o", dir.File("PAC1.TMP"), input});
        ExpectSuccess(trial);
        EXPECT_EQ(pe_fixture::ReadBytes(input), original);
        // The report's second number is compared with the size of the file actually written at the
        // -o name.
        EXPECT_EQ(ReportedSizes(trial.out).second, fs::file_size(dir.File("PAC1.TMP")));
        EXPECT_EQ(FileText::Entries(dir.Path()), (Names{"PAC1.TMP", "a.exe"}));

        // Unpacking the -o output to a further new name must give the original, so the trial file
        // is a complete packed file.
        ExpectSuccess(RunPacker({"-d", "-o", dir.File("restored.exe"), dir.File("PAC1.TMP")}));
        EXPECT_EQ(pe_fixture::ReadBytes(dir.File("restored.exe")), original);
    }
}

// What is written is new to whatever compares times (make, backups); a backup holds the
// original, and keeps its times.
TEST(PackerProgram, WhatIsWrittenHasTheTimeOfTheRunAndABackupTheOriginals)
{
    // Access and modification times, set to the same fixed moment in the past, so any file that
    // keeps them is easy to tell from a file written now.
    const struct timespec year2001[2] = {{978307200, 0}, {978307200, 0}};
    for (const std::vector<std::string>& switches : std::vector<std::vector<std::string>>{{"-k"}, {"-o", "out.exe"}}) {
        SCOPED_TRACE(switches.front());
        const ScratchFolder dir;
        pe_fixture::WriteBytes(dir.File("a.exe"), Fixture(false, 64 * 1024).bytes);
        ASSERT_EQ(utimensat(AT_FDCWD, dir.File("a.exe").c_str(), year2001, 0), 0);
        std::vector<std::string> args = switches;
        // Only the -o set has two elements. Its file name is made into a path in the scratch
        // folder, and the -k set is left as it is.
        if (args.size() == 2)
            args.back() = dir.File(args.back());
        args.push_back(dir.File("a.exe"));
        // The start time is taken before the run. The one second of slack below allows for
        // std::time and the file system's time falling on different sides of a second.
        const std::time_t started = std::time(nullptr);
        ExpectSuccess(RunPacker(args));

        // Reads the modification time in seconds without following links, the same field that
        // utimensat set above.
        const auto modified = [](const std::string& path) {
            struct stat status {};
            lstat(path.c_str(), &status);
            return status.st_mtim.tv_sec;
        };
        // The file that is written: out.exe with -o, the input itself in place.
        const std::string written = dir.File(switches.size() == 2 ? "out.exe" : "a.exe");
        EXPECT_GE(modified(written), started - 1) << "the time of the run";
        // The file holding the original must keep the old time: the input when -o is used, the
        // backup when packing in place with -k.
        const std::string kept = dir.File(switches.size() == 2 ? "a.exe" : "a.ex~");
        EXPECT_EQ(modified(kept), year2001[1].tv_sec) << "the original's time";
    }
}

// -o never replaces a link (the shell table's rows); in place, the file it names is packed.
TEST(PackerProgram, ALinkAtTheOutputNameIsRefusedAndALinkedInputIsFollowed)
{
    const ScratchFolder dir;
    const Bytes original = Fixture(false).bytes;
    pe_fixture::WriteBytes(dir.File("real.exe"), original);
    FileText::Write(dir.File("precious.txt"), "must stay");
    // Both links are relative, so each names a file in the same folder: out.exe leads to a text
    // file that must survive, and link.exe leads to the PE.
    fs::create_symlink("precious.txt", dir.File("out.exe"));
    fs::create_symlink("real.exe", dir.File("link.exe"));

    // The refusal is for the -o name: the run must not write through the link or replace it.
    ExpectOneErrorLine(RunPacker({"-o", dir.File("out.exe"), dir.File("real.exe")}), "is a symbolic link");
    EXPECT_EQ(fs::read_symlink(dir.File("out.exe")), "precious.txt") << "-o leaves the link as it is";
    EXPECT_EQ(FileText::Read(dir.File("precious.txt")), "must stay");

    ExpectSuccess(RunPacker({"-k", dir.File("link.exe")}));
    // The backup comes from the file the link names, so it appears as real.ex~ beside real.exe,
    // not as link.ex~.
    EXPECT_TRUE(fs::is_symlink(dir.File("link.exe"))) << "in place, a link is followed to the file it names";
    EXPECT_TRUE(IsPackedPe(pe_fixture::ReadBytes(dir.File("real.exe"))));
    EXPECT_EQ(pe_fixture::ReadBytes(dir.File("real.ex~")), original);
}

// --- failures change nothing --------------------------------------------------------------

Bytes Packed(const Bytes& original, bool keepIcons = false)
{
    // Packs in this process with default options, apart from keepIcons, to make inputs that are
    // already packed.
    packer::PackOptions options;
    options.keepIcons = keepIcons;
    return packer::Pack(original, options).bytes;
}

// bytes is taken by value, so the caller's copy stays whole. XOR with 0x20 changes exactly one bit
// of the byte at at, which must lie inside the buffer.
Bytes WithByteFlipped(Bytes bytes, std::size_t at)
{
    bytes[at] ^= 0x20;
    return bytes;
}

std::size_t StreamOffset(const Bytes& packed)
{
    // The pack info's stream RVA is mapped through the PE layout to a file offset. value() throws
    // std::bad_optional_access when the bytes hold no pack info, so the argument must be a packed
    // file.
    const PackInfo info = packer::FindPackInfo(packed).value();
    return packer::MapRva(packer::ReadPeLayout(packed), info.streamRva, info.streamSize, "stream").offset;
}

TEST(PackerProgram, BadInputGetsOneErrorLineAndChangesNothingOnDisk)
{
    struct Case {
        const char* name;
        std::function<std::vector<std::string>(const ScratchFolder&)> setUp;
        const char* message;
    };
    // The whole BuiltPe is kept, not just its bytes, because the export directory case needs its
    // section table offset.
    const pe_fixture::BuiltPe built = Fixture(false, 64 * 1024);
    const Bytes& pe = built.bytes;
    const Bytes packed = Packed(pe, true);
    packer::PackOptions lzma;
    lzma.lzma = true;
    const packer::PackedFile lzmaFile = packer::Pack(pe, lzma);
    // Asserted, so that the damaged LZMA case below really tests the LZMA decoder and not a
    // fallback to another method.
    ASSERT_EQ(lzmaFile.method, packer::Method::Lzma);
    const Bytes& packedLzma = lzmaFile.bytes;
    // Every case writes its input to the same name, a.exe, and passes the returned path on the
    // command line.
    const auto file = [](const ScratchFolder& dir, const Bytes& bytes) {
        pe_fixture::WriteBytes(dir.File("a.exe"), bytes);
        return dir.File("a.exe");
    };
    const std::vector<Case> cases{
        {"MZ and one more byte",
         [&](const ScratchFolder& d) {
             // Three bytes: the MZ signature is there, but the DOS header it starts is cut short.
             return std::vector<std::string>{"-9", file(d, {'M', 'Z', 'x'})};
         },
         "truncated PE file"},
        {"text file",
         [&](const ScratchFolder& d) {
             return std::vector<std::string>{"-9", file(d, {'h', 'i', '\n'})};
         },
         "not a PE file"},
        {"truncated PE",
         [&](const ScratchFolder& d) {
             // The first half of a valid PE: the headers are there, but the sections run past the
             // end.
             return std::vector<std::string>{"-9", file(d, Bytes(pe.begin(), pe.begin() + pe.size() / 2))};
         },
         "runs past the end"},
        {"PE offset past the end",
         [&](const ScratchFolder& d) {
             Bytes broken = pe;
             // Byte 0x3E is the third byte of the little-endian e_lfanew field at 0x3C. With 0x7F
             // there, the PE header offset is at least 0x7F0000, far past a 64 KiB file.
             broken[0x3E] = 0x7F;
             return std::vector<std::string>{"-9", file(d, broken)};
         },
         "points past the end"},
        {"already packed",
         [&](const ScratchFolder& d) {
             return std::vector<std::string>{"--no-color", "-9", "-k", file(d, packed)};
         },
         "already packed"},
        {"-d on a file that is not packed",
         [&](const ScratchFolder& d) {
             return std::vector<std::string>{"-d", "--no-color", file(d, pe)};
         },
         "not packed by this program"},
        {"damaged payload",
         [&](const ScratchFolder& d) {
             // One bit flipped 40 bytes into the compressed stream. The check on the whole file
             // must catch it before anything is decoded.
             return std::vector<std::string>{"-d", "--no-color",
                                             file(d, WithByteFlipped(packed, StreamOffset(packed) + 40))};
         },
         "the file fails its CRC-32 check"},
        {"damaged payload, the file's CRC-32s made to match",
         [&](const ScratchFolder& d) {
             // The bit is flipped first; sealing then makes the file's CRC-32s agree with the
             // damaged bytes. That check therefore passes, and the checksum of the compressed
             // image is what must refuse it.
             Bytes damaged = WithByteFlipped(packed, StreamOffset(packed) + 40);
             packer::SealPackedFile(damaged);
             return std::vector<std::string>{"-d", file(d, damaged)};
         },
         "compressed image fails its checksum"},
        {"damaged LZMA stream whose checksum matches",
         [&](const ScratchFolder& d) {
             Bytes damaged = WithByteFlipped(packedLzma, StreamOffset(packedLzma) + 40);
             // The stream is located again in the damaged copy and its stream CRC field rewritten
             // to match, so the stream checksum passes and the fault can only be found by decoding
             // it.
             const packer::ByteView stream(damaged.data() + StreamOffset(damaged),
                                           packer::FindPackInfo(damaged).value().streamSize);
             pack_header::SetU32(damaged, offsetof(PackInfo, streamCrc), packer::Crc32(stream));
             return std::vector<std::string>{"-d", file(d, damaged)};
         },
         "its compressed stream"},
        {"damaged pack header",
         [&](const ScratchFolder& d) {
             // A bit inside the pack header itself, at byte 21, must fail the header's own
             // checksum.
             return std::vector<std::string>{"-d", file(d, WithByteFlipped(packed, pack_header::Offset(packed) + 21))};
         },
         "pack header fails its checksum"},
        {"damaged original CRC field",
         [&](const ScratchFolder& d) {
             // Byte 57 of the header lies in the original's CRC field, and the header checksum
             // covers that too, so the damage is reported as the header's, with the same text.
             return std::vector<std::string>{"-d", file(d, WithByteFlipped(packed, pack_header::Offset(packed) + 57))};
         },
         "pack header fails its checksum"},
        {"a byte appended",
         [&](const ScratchFolder& d) {
             Bytes longer = packed;
             longer.push_back(0);
             // A byte after the end changes the file's CRC-32, so the same message as the damaged
             // payload is expected.
             return std::vector<std::string>{"-d", file(d, longer)};
         },
         "the file fails its CRC-32 check"},
        {"a byte appended, the file's CRC-32s made to match",
         [&](const ScratchFolder& d) {
             Bytes longer = packed;
             longer.push_back(0);
             // Once the CRC-32s are sealed over the longer file, the byte at the end is found as
             // an overlay that does not match.
             packer::SealPackedFile(longer);
             return std::vector<std::string>{"-d", file(d, longer)};
         },
         "overlay does not match"},
        {"truncated packed file",
         [&](const ScratchFolder& d) {
             // One byte short: refused as truncated, not as a checksum fault.
             return std::vector<std::string>{"-d", file(d, Bytes(packed.begin(), packed.end() - 1))};
         },
         "truncated"},
        {"damaged table of the earlier container",
         [&](const ScratchFolder& d) {
             // A container of the earlier format built from the same PE, with byte 36 flipped
             // inside its region table, which has a checksum of its own.
             return std::vector<std::string>{
                 "-d", file(d, WithByteFlipped(legacy_container::Build(pe, packer::Method::Nrv2b, 5), 36))};
         },
         "region table fails its checksum"},
        {"missing file",
         [](const ScratchFolder& d) {
             // The expected fragment is the start of the system's text for a missing file.
             return std::vector<std::string>{"-9", d.File("missing.exe")};
         },
         "No such file"},
        {"a folder",
         [](const ScratchFolder& d) {
             fs::create_directory(d.File("folder.exe"));
             return std::vector<std::string>{"-9", d.File("folder.exe")};
         },
         "is a folder"},
        {"a FIFO",
         [](const ScratchFolder& d) {
             // A FIFO must be refused by its type alone: opening it for reading would block until
             // some writer opened it, and this test has none.
             mkfifo(d.File("pipe.exe").c_str(), 0644);
             return std::vector<std::string>{"-9", d.File("pipe.exe")};
         },
         "not a regular file"},
        {"the backup name is a folder",
         [&](const ScratchFolder& d) {
             // A folder stands at the backup's name, so the backup cannot be put in place and the
             // whole pack must be given up.
             fs::create_directory(d.File("a.ex~"));
             return std::vector<std::string>{"-9", "-k", file(d, pe)};
         },
         "cannot replace"},
        {"-o names a folder",
         [&](const ScratchFolder& d) {
             fs::create_directory(d.File("out"));
             return std::vector<std::string>{"--best", "-o", d.File("out"), file(d, pe)};
         },
         "is a folder"},
        {"-o names the input",
         [&](const ScratchFolder& d) {
             // -o naming the input itself must be refused rather than writing over the file being
             // read.
             return std::vector<std::string>{"-o", d.File("a.exe"), file(d, pe)};
         },
         "the input file itself"},
        {"-o in a missing folder",
         [&](const ScratchFolder& d) {
             // The -o name lies in a folder that does not exist, so no temporary file can be made
             // beside it.
             return std::vector<std::string>{"-o", d.File("no/such.exe"), file(d, pe)};
         },
         "cannot create a temporary file"},
        {"unknown switch",
         [&](const ScratchFolder& d) {
             return std::vector<std::string>{"--ultra-brute", file(d, pe)};
         },
         "unknown switch '--ultra-brute'"},
        {"missing -o value",
         [&](const ScratchFolder& d) {
             // -o as the last argument has no value, a usage error.
             return std::vector<std::string>{file(d, pe), "-o"};
         },
         "-o needs a file name"},
        {"an export directory outside the file",
         [&](const ScratchFolder& d) {
             Bytes broken = pe;
             // In the optional header, the 16 data directory entries of 8 bytes each end where the
             // section table starts, and entry 0 is the export directory. Byte 3 is the top byte
             // of its RVA, so 0x7F puts the RVA at 0x7F000000 or more.
             const std::size_t exportEntry = built.sectionTableOffset - 16 * 8;
             broken[exportEntry + 3] = 0x7F;
             return std::vector<std::string>{"--compress-exports=0", file(d, broken)};
         },
         "its export directory lies outside the image"},
    };
    // Each case gets a new folder. The snapshot is taken after setUp has made its files, so only
    // what the run itself does can make the two differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder dir;
        const std::vector<std::string> args = c.setUp(dir);
        const Snapshot before = Take(dir.Path());
        ExpectOneErrorLine(RunPacker(args), c.message);
        EXPECT_EQ(Take(dir.Path()), before);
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
        const ScratchFolder dir;
        // The scratch folder is opened to the dropped user. The locked folder inside it is mode
        // 0755 and owned by the test process, so that user may read it but not create, rename or
        // remove entries in it.
        OpenToUnprivileged(dir.Path().c_str());
        fs::create_directory(dir.File("locked"));
        chmod(dir.File("locked").c_str(), 0755);
        // With -o, the input stays outside the locked folder and only the output's name is inside
        // it. Otherwise the input is inside, so writing in place needs the locked folder.
        const std::string input = c.outputInLockedFolder ? dir.File("a.exe") : dir.File("locked/a.exe");
        pe_fixture::WriteBytes(input, c.packedInput ? Packed(pe) : pe);
        chmod(input.c_str(), 0644);
        // Giving a file to another user needs privilege, so without root the assertion stops the
        // case here. Owned by 65534 with mode 0644, the file is writable by the run's user.
        ASSERT_EQ(chown(input.c_str(), 65534, 65534), 0) << "its own file: only the folder stands in the way";

        std::vector<std::string> args = c.switches;
        if (c.outputInLockedFolder) {
            args.push_back("-o");
            args.push_back(dir.File("locked/out.exe"));
        }
        args.push_back(input);
        const Snapshot before = Take(dir.Path());
        // The run drops to another user even when the test runs as root, so root's power to ignore
        // folder permissions cannot hide the refusal.
        ExpectOneErrorLine(RunPacker(args, RunUnprivileged), "cannot create a temporary file in");
        EXPECT_EQ(Take(dir.Path()), before);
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
        const ScratchFolder dir;
        const std::string input = dir.File("a.exe");
        pe_fixture::WriteBytes(input, c.packedInput ? Packed(pe) : pe);
        // 0444 takes every write bit away, so the run must refuse this by the file's mode; root
        // could otherwise write it.
        chmod(input.c_str(), 0444);
        std::vector<std::string> args = c.switches;
        args.push_back(input);
        const Snapshot before = Take(dir.Path());
        ExpectOneErrorLine(RunPacker(args), "read-only file");
        EXPECT_EQ(Take(dir.Path()), before);

        // The -o switch and its value go in just before the input, which is the last argument.
        args.insert(args.end() - 1, {"-o", dir.File("out.exe")});
        ExpectSuccess(RunPacker(args));
        // Whether packing or unpacking, the read-only input must still hold exactly what it held.
        EXPECT_EQ(pe_fixture::ReadBytes(input), c.packedInput ? Packed(pe) : pe);
        if (!c.packedInput) {
            // The output differs from the input, so it was packed; unpacking it to restored.exe
            // must then give the original back.
            EXPECT_NE(pe_fixture::ReadBytes(dir.File("out.exe")), pe);
            ExpectSuccess(RunPacker({"-d", "-o", dir.File("restored.exe"), dir.File("out.exe")}));
        }
        // For an unpack, out.exe holds the original; for a pack, restored.exe holds it after the
        // extra -d run.
        EXPECT_EQ(pe_fixture::ReadBytes(dir.File(c.packedInput ? "out.exe" : "restored.exe")), pe);
    }
}

// A file-size limit makes the write itself fail, half way: the temporary file must go.
TEST(PackerProgram, AWriteThatFailsHalfWayLeavesNoTemporaryFile)
{
    // A 1 MiB input under a 64 KiB limit, so even the fastest level makes output that cannot fit
    // and the write fails part way through.
    const Bytes pe = Fixture(false, 1 << 20).bytes;
    for (bool toOutput : {false, true}) {
        SCOPED_TRACE(toOutput ? "-o" : "in place");
        const ScratchFolder dir;
        pe_fixture::WriteBytes(dir.File("a.exe"), pe);
        // -1 keeps the pack fast. -k adds a backup, whose write is subject to the same limit.
        std::vector<std::string> args{"-1", "-k"};
        if (toOutput)
            args.insert(args.end(), {"-o", dir.File("out.exe")});
        args.push_back(dir.File("a.exe"));
        const Snapshot before = Take(dir.Path());
        // The limit is set only in the child, after the fixtures above were written by this
        // process.
        ExpectOneErrorLine(RunPacker(args, UnderFileSizeLimit(64 * 1024)), "File too large");
        EXPECT_EQ(Take(dir.Path()), before);
    }
}

// --- at the shell -------------------------------------------------------------------------

// What a run must print and leave: every entry of its folder afterwards (see FolderContents)
// and the permission bits of those named in modes. The run is made by inChild where one is
// given, from the folder where fromFolder is set.
struct ShellOutcome {
    // The switches and file names, without the program's path, which RunPacker adds.
    std::vector<std::string> args;
    // The exact texts expected on standard output and standard error, compared whole.
    std::string out;
    std::string err;
    int exitCode = 0;
    // Every entry of the folder after the run, as FolderContents describes it. A missing or extra
    // entry fails the case.
    std::map<std::string, Bytes> folder;
    // Only the entries named here have their permission bits checked.
    std::map<std::string, mode_t> modes = {};
    ChildMaker inChild = {};
    // When set, the run starts from the scratch folder, so relative names on the command line
    // resolve there.
    bool fromFolder = false;
};

// The sizes, and the ratio: the packed size as a share of the original, both ways.
std::string SizesAndRatio(std::uint64_t first, std::uint64_t second, std::uint64_t packedSize,
                          std::uint64_t originalSize)
{
    // Both sizes are right-aligned in 16 columns, then the ratio with two decimals, a percent sign
    // and two spaces. For example, 262144 and 131072 give a ratio of "50.00%".
    char text[64];
    std::snprintf(text, sizeof text, "%16llu %16llu %7.2f%%  ", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(second), 100.0 * packedSize / originalSize);
    return text;
}

std::string SizesAndRatio(std::uint64_t originalSize, std::uint64_t packedSize)
{
    // A pack row lists the original first and the packed size second.
    return SizesAndRatio(originalSize, packedSize, packedSize, originalSize);
}

const std::string kReportColumns = "     size before       size after    ratio  method     file\n";

std::string MethodColumn(const std::string& method)
{
    char column[16];
    // The method is padded on the right to ten characters plus a space. For example, "NRV2B/7"
    // becomes "NRV2B/7" followed by four spaces. The buffer holds at most 15 characters.
    std::snprintf(column, sizeof column, "%-10s ", method.c_str());
    return column;
}

std::string ReportRow(std::size_t original, std::size_t packed, const std::string& method, const std::string& name)
{
    return SizesAndRatio(original, packed) + MethodColumn(method) + name + "\n";
}

std::string UnpackRow(std::size_t packed, std::size_t original, const std::string& method, const std::string& name)
{
    // An unpack row lists the packed size first, the file's size before the run, with the ratio
    // still packed over original.
    return SizesAndRatio(packed, original, packed, original) + MethodColumn(method) + name + "\n";
}

const std::string kListHeading = "   original size      packed size    ratio  method     format  machine kind file\n";

// One file that -l reads: its name, bytes and original size, and the method, format number,
// machine and kind that its row must show.
struct ListedFile {
    std::string name;
    Bytes bytes;
    std::size_t originalSize;
    const char* method;
    int format;
    const char* machine;
    const char* kind;
};

std::string ListRow(const ListedFile& file, const ScratchFolder& dir)
{
    char columns[64];
    // Method, a six-wide format number, machine and kind, placed after the sizes and before the
    // file's full path.
    std::snprintf(columns, sizeof columns, "%-10s %6d  %-7s %-4s ", file.method, file.format, file.machine, file.kind);
    // The packed size is the file's length on disk, and the original size the one the entry gives.
    return SizesAndRatio(file.originalSize, file.bytes.size()) + columns + dir.File(file.name) + "\n";
}

std::string ErrorLine(const ScratchFolder& dir, const std::string& name, const std::string& message)
{
    // The one line a failed file gets on standard error: the program's prefix, the full path, then
    // the reason.
    return "packdrop packer: " + dir.File(name) + ": " + message + "\n";
}

Bytes Described(const std::string& description)
{
    // The text is turned into bytes, so an entry that is not a regular file can stand in the same
    // map as file contents.
    return Bytes(description.begin(), description.end());
}

// What stands in a folder's listing for an entry that is not a regular file.
Bytes LinkTo(const std::string& target)
{
    return Described("(a symbolic link to " + target + ")");
}

const Bytes kFifo = Described("(a FIFO)");

// Each entry of the folder: a regular file's bytes, or what else is there, never opened.
std::map<std::string, Bytes> FolderContents(const std::string& dir)
{
    // Symbolic links are tested first, because fs::is_fifo follows links while fs::is_symlink does
    // not. A link to a FIFO, or a link that leads nowhere, is thus recorded as a link and never
    // opened.
    std::map<std::string, Bytes> entries;
    for (const std::string& name : FileText::Entries(dir)) {
        const std::string path = dir + "/" + name;
        if (fs::is_symlink(path))
            entries[name] = LinkTo(fs::read_symlink(path).string());
        else if (fs::is_fifo(path))
            entries[name] = kFifo;
        else
            entries[name] = pe_fixture::ReadBytes(path);
    }
    return entries;
}

// A folder anyone may write, as /tmp is without its sticky bit, holding root's files.
void OpenToEveryone(const ScratchFolder& dir)
{
    // Mode 0777 without the sticky bit lets any user rename or remove entries in the folder, files
    // owned by root among them, but not write into root's files.
    OpenToUnprivileged(dir.Path().c_str());
    chmod(dir.Path().c_str(), 0777);
}

Bytes PackedAtLevel(const Bytes& original, int level)
{
    // Packs in this process at one level and otherwise default options, to give the exact bytes a
    // run at that level must write.
    packer::PackOptions options;
    options.level = level;
    return packer::Pack(original, options).bytes;
}

Bytes DataFile(const std::string& name)
{
    // Files kept in the test data folder, written in earlier packed formats.
    return pe_fixture::ReadBytes(std::string(PACKER_TEST_DATA) + "/" + name);
}

TEST(PackerShell, EachCommandLinePrintsExitsAndLeavesTheFilesAsItShould)
{
    const Bytes pe32 = Fixture(false, 64 * 1024).bytes;
    const Bytes pe32Plus = Fixture(true, 64 * 1024).bytes;
    const Bytes text{'h', 'i', '\n'};
    const Bytes packed32 = Packed(pe32);
    const Bytes packed32Plus = Packed(pe32Plus);
    // One bit flipped 40 bytes into the stream of a packed PE32+, so its CRC-32 check fails.
    const Bytes damaged = WithByteFlipped(packed32Plus, StreamOffset(packed32Plus) + 40);
    // The packed data files are expected to unpack to the size of a fixture built with the default
    // recipe.
    const std::size_t dataOriginalSize = pe_fixture::BuildPe().bytes.size();
    // Writes each file and returns the same map, so a case can use it as the expected folder when
    // the run must change nothing.
    const auto put = [](const ScratchFolder& dir, const std::map<std::string, Bytes>& files) {
        for (const auto& [name, bytes] : files)
            pe_fixture::WriteBytes(dir.File(name), bytes);
        return files;
    };
    // Every format -l reads, both machines and both kinds among them.
    const std::vector<ListedFile> everyFormat{
        {"container.exe", legacy_container::Build(pe32, packer::Method::Nrv2d, 9), pe32.size(), "NRV2D/9",
         packer::kContainerVersion, "-", "-"},
        {"v2_pe32.exe", DataFile("v2_pe32.exe"), dataOriginalSize, "NRV2D/5", PACK_INFO_VERSION_NO_RESTORE, "i386",
         "exe"},
        {"v2_pe32plus.dll", DataFile("v2_pe32plus.dll"), dataOriginalSize, "NRV2B/7", PACK_INFO_VERSION_NO_RESTORE,
         "x86-64", "dll"},
        {"v3_pe32.dll", DataFile("v3_pe32.dll"), dataOriginalSize, "NRV2B/7", PACK_INFO_VERSION_NO_RESIDUE_FILTER,
         "i386", "dll"},
        {"v3_pe32plus.exe", DataFile("v3_pe32plus.exe"), dataOriginalSize, "NRV2D/9",
         PACK_INFO_VERSION_NO_RESIDUE_FILTER, "x86-64", "exe"},
        {"v4_pe32.exe", DataFile("v4_pe32.exe"), dataOriginalSize, "NRV2D/3", 4, "i386", "exe"},
        {"v4_pe32plus.dll", DataFile("v4_pe32plus.dll"), dataOriginalSize, "NRV2B/best", 4, "x86-64", "dll"},
        {"today32.exe", packed32, pe32.size(), "NRV2B/7", PACK_INFO_VERSION, "i386", "exe"},
        {"today64.exe", packed32Plus, pe32Plus.size(), "NRV2B/7", PACK_INFO_VERSION, "x86-64", "exe"},
    };

    // The window's best trial of a.exe, with the -o switch as given; a.exe is put there too.
    const auto bestTrial = [&](const ScratchFolder& d, const std::vector<std::string>& output) {
        // a.exe is written here too, so each -o form below starts from the same input.
        pe_fixture::WriteBytes(d.File("a.exe"), pe32Plus);
        packer::PackOptions best;
        best.level = packer::kMaxLevel;
        best.method = packer::Method::Nrv2d;
        best.matchSize = 999999;
        // The expected output is packed in this process with the settings that --best,
        // --crp-ms=999999 and --nrv2d stand for.
        const Bytes packed = packer::Pack(pe32Plus, best).bytes;
        ShellOutcome outcome{{"--best", "--crp-ms=999999", "--nrv2d"},
                             "packdrop packer 1.0: packed 1 file\n" + kReportColumns +
                                 ReportRow(pe32Plus.size(), packed.size(), "NRV2D/best",
                                           d.File("a.exe") + " -> " + d.File(".ex1A.TMP")),
                             "",
                             0,
                             {{"a.exe", pe32Plus}, {".ex1A.TMP", packed}}};
        // The output may come as one argument or two, so one builder serves -o FILE, -oFILE,
        // --output=FILE and --output FILE. The input always comes last.
        outcome.args.insert(outcome.args.end(), output.begin(), output.end());
        outcome.args.push_back(d.File("a.exe"));
        return outcome;
    };
    // a.exe packed to out.exe at the default level, as the report shows it.
    const auto packedTo = [&](const ScratchFolder& d, const std::string& output) {
        // packed32 was made with Pack's default options, so the program's default level must give
        // the same bytes and the "NRV2B/7" label.
        return "packdrop packer 1.0: packed 1 file\n" + kReportColumns +
               ReportRow(pe32.size(), packed32.size(), "NRV2B/7", d.File("a.exe") + " -> " + d.File(output));
    };
    // -o out.exe onto what setUp leaves there: refused with the reason, nothing changed.
    const auto refusedOutput = [&](const ScratchFolder& d, const std::string& reason,
                                   const std::function<Bytes(const std::string&)>& setUp) {
        // The folder holds a.exe and a text file that a link may name. setUp then makes out.exe
        // and returns what FolderContents must still find there.
        put(d, {{"a.exe", pe32}, {"precious.txt", text}});
        const Bytes left = setUp(d.File("out.exe"));
        // The refusal names the input, quotes the -o name, and exits with 1. All three files must
        // be left as they were.
        return ShellOutcome{{"-o", d.File("out.exe"), d.File("a.exe")},
                            "",
                            ErrorLine(d, "a.exe", "the -o name '" + d.File("out.exe") + "' " + reason),
                            1,
                            {{"a.exe", pe32}, {"precious.txt", text}, {"out.exe", left}}};
    };
    const auto linkTo = [](const std::string& target) {
        // Makes a link at the given name and returns its description, so a link that leads nowhere
        // is never opened.
        return [target](const std::string& name) {
            fs::create_symlink(target, name);
            return LinkTo(target);
        };
    };
    const auto readOnlyText = [&](const std::string& name) {
        pe_fixture::WriteBytes(name, text);
        // No write bits for anyone: refused unless -f is given.
        chmod(name.c_str(), 0444);
        return text;
    };
    // The same reason is expected whether the read-only file is the input in place or the -o
    // target.
    const std::string readOnly = "read-only file (-f replaces it all the same)";

    using Case = std::pair<const char*, std::function<ShellOutcome(const ScratchFolder&)>>;
    const std::vector<Case> cases{
        {"one file in place, as the window packs it",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}});
             // At -9 with -k: the packed file takes the input's name and the original moves to
             // a.ex~.
             const Bytes packed = PackedAtLevel(pe32, 9);
             return ShellOutcome{{"--no-color", "-9", "-k", d.File("a.exe")},
                                 "packdrop packer 1.0: packed 1 file\n" + kReportColumns +
                                     ReportRow(pe32.size(), packed.size(), "NRV2B/9", d.File("a.exe")),
                                 "",
                                 0,
                                 {{"a.exe", packed}, {"a.ex~", pe32}}};
         }},
        {"one file to -o, as the window's best trial: the file it made first is replaced",
         [&](const ScratchFolder& d) {
             // An empty file already stands at the -o name, as the window leaves it, and it must
             // be replaced by the packed result.
             put(d, {{"a.exe", pe32Plus}, {".ex1A.TMP", {}}});
             return bestTrial(d, {"-o", d.File(".ex1A.TMP")});
         }},
        {"-oFILE", [&](const ScratchFolder& d) { return bestTrial(d, {"-o" + d.File(".ex1A.TMP")}); }},
        {"--output=FILE", [&](const ScratchFolder& d) { return bestTrial(d, {"--output=" + d.File(".ex1A.TMP")}); }},
        {"--output FILE",
         [&](const ScratchFolder& d) {
             return bestTrial(d, {"--output", d.File(".ex1A.TMP")});
         }},
        {"three files, the second not a PE file",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}, {"b.exe", text}, {"c.exe", pe32Plus}});
             const Bytes a = PackedAtLevel(pe32, 9);
             const Bytes c = PackedAtLevel(pe32Plus, 9);
             // Packing goes on past the file that fails. The heading says three files, the summary
             // "2 of 3", and the exit code is 1. Without -k no backups are written, and b.exe is
             // left as it was.
             return ShellOutcome{{"-9", d.File("a.exe"), d.File("b.exe"), d.File("c.exe")},
                                 "packdrop packer 1.0: packing 3 files\n" + kReportColumns +
                                     ReportRow(pe32.size(), a.size(), "NRV2B/9", d.File("a.exe")) +
                                     ReportRow(pe32Plus.size(), c.size(), "NRV2B/9", d.File("c.exe")) +
                                     "packed 2 of 3 files\n",
                                 ErrorLine(d, "b.exe", "not a PE file (no MZ signature)"),
                                 1,
                                 {{"a.exe", a}, {"b.exe", text}, {"c.exe", c}}};
         }},
        {"-d on three files, the second not packed",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", packed32}, {"b.exe", pe32}, {"c.exe", packed32Plus}});
             // Unpack rows put the packed size first. The file that is not packed stays as it was,
             // and the exit code is 1.
             return ShellOutcome{{"-d", d.File("a.exe"), d.File("b.exe"), d.File("c.exe")},
                                 "packdrop packer 1.0: unpacking 3 files\n" + kReportColumns +
                                     UnpackRow(packed32.size(), pe32.size(), "NRV2B/7", d.File("a.exe")) +
                                     UnpackRow(packed32Plus.size(), pe32Plus.size(), "NRV2B/7", d.File("c.exe")) +
                                     "unpacked 2 of 3 files\n",
                                 ErrorLine(d, "b.exe", "not packed by this program"),
                                 1,
                                 {{"a.exe", pe32}, {"b.exe", pe32}, {"c.exe", pe32Plus}}};
         }},
        {"two files, both packed",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}, {"b.dll", pe32Plus}});
             // Each backup's name ends in a tilde in place of the name's last character, so b.dll
             // gets b.dl~.
             return ShellOutcome{{"-k", d.File("a.exe"), d.File("b.dll")},
                                 "packdrop packer 1.0: packing 2 files\n" + kReportColumns +
                                     ReportRow(pe32.size(), packed32.size(), "NRV2B/7", d.File("a.exe")) +
                                     ReportRow(pe32Plus.size(), packed32Plus.size(), "NRV2B/7", d.File("b.dll")) +
                                     "packed 2 files\n",
                                 "",
                                 0,
                                 {{"a.exe", packed32}, {"a.ex~", pe32}, {"b.dll", packed32Plus}, {"b.dl~", pe32Plus}}};
         }},
        {"-q: only the failure is printed",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}, {"b.exe", text}});
             // -q drops the heading, the rows and the summary, but the error line and exit code
             // stay. a.exe is still packed.
             return ShellOutcome{{"-q", d.File("a.exe"), d.File("b.exe")},
                                 "",
                                 ErrorLine(d, "b.exe", "not a PE file (no MZ signature)"),
                                 1,
                                 {{"a.exe", packed32}, {"b.exe", text}}};
         }},
        {"-q -d: nothing printed",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", packed32}});
             return ShellOutcome{{"--quiet", "-d", d.File("a.exe")}, "", "", 0, {{"a.exe", pe32}}};
         }},
        {"-t on a good and a damaged file",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"good.exe", packed32}, {"bad.exe", damaged}});
             // -t writes nothing to disk. A good file gets its "ok" line on standard output, and a
             // damaged one an error line, with exit code 1.
             return ShellOutcome{{"-t", d.File("good.exe"), d.File("bad.exe")},
                                 d.File("good.exe") + ": ok, unpacks to " + std::to_string(pe32.size()) +
                                     " bytes (NRV2B/7)\n",
                                 ErrorLine(d, "bad.exe", "packed data is damaged: the file fails its CRC-32 check"),
                                 1,
                                 files};
         }},
        {"-t on files that are not packed",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"a.exe", pe32}, {"b.txt", text}});
             return ShellOutcome{{"--test", d.File("a.exe"), d.File("b.txt")},
                                 "",
                                 ErrorLine(d, "a.exe", "not packed by this program") +
                                     ErrorLine(d, "b.txt", "not packed by this program"),
                                 1,
                                 files};
         }},
        {"-t -q on a good file",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"good.exe", packed32Plus}});
             // With -q, a test that passes prints nothing at all and exits with 0.
             return ShellOutcome{{"-t", "-q", d.File("good.exe")}, "", "", 0, files};
         }},
        {"-l on every format of both machines",
         [&](const ScratchFolder& d) {
             // The arguments, the expected rows, the files and the totals are all built from
             // everyFormat in its order. Each row follows its file in that order.
             ShellOutcome outcome{{"-l"}, kListHeading, "", 0, {}};
             std::size_t originalSize = 0;
             std::size_t packedSize = 0;
             for (const ListedFile& file : everyFormat) {
                 outcome.folder[file.name] = file.bytes;
                 outcome.args.push_back(d.File(file.name));
                 outcome.out += ListRow(file, d);
                 originalSize += file.originalSize;
                 packedSize += file.bytes.size();
             }
             // The files are written only once the loop has collected them all.
             put(d, outcome.folder);
             // The totals row adds up the original sizes and the packed sizes of all nine files,
             // the same count as everyFormat's entries.
             outcome.out += SizesAndRatio(originalSize, packedSize) + "(totals, 9 files)\n";
             return outcome;
         }},
        {"-l on one file: no totals",
         [&](const ScratchFolder& d) {
             // everyFormat[3] is v3_pe32.dll. With a single file, no totals row is printed.
             const auto files = put(d, {{"v3_pe32.dll", everyFormat[3].bytes}});
             return ShellOutcome{
                 {"--list", d.File("v3_pe32.dll")}, kListHeading + ListRow(everyFormat[3], d), "", 0, files};
         }},
        {"-l on a file that is not packed, between packed ones",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"today32.exe", packed32}, {"b.exe", pe32}, {"today64.exe", packed32Plus}});
             // everyFormat[7] and [8] are the two files packed today. The totals cover only those
             // two, and the one that is not packed gets an error line.
             return ShellOutcome{{"-l", d.File("today32.exe"), d.File("b.exe"), d.File("today64.exe")},
                                 kListHeading + ListRow(everyFormat[7], d) + ListRow(everyFormat[8], d) +
                                     SizesAndRatio(pe32.size() + pe32Plus.size(),
                                                   packed32.size() + packed32Plus.size()) +
                                     "(totals, 2 files)\n",
                                 ErrorLine(d, "b.exe", "not packed by this program"),
                                 1,
                                 files};
         }},
        {"-l -q: the rows alone",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"today32.exe", packed32}, {"today64.exe", packed32Plus}});
             // With -q, -l prints neither the heading nor the totals, just a row for each file.
             return ShellOutcome{{"-l", "-q", d.File("today32.exe"), d.File("today64.exe")},
                                 ListRow(everyFormat[7], d) + ListRow(everyFormat[8], d),
                                 "",
                                 0,
                                 files};
         }},
        {"-l with a damaged pack header",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"a.exe", WithByteFlipped(packed32, pack_header::Offset(packed32) + 21)}});
             // The heading is already on standard output when the damaged header is found, so out
             // holds the heading alone.
             return ShellOutcome{{"-l", d.File("a.exe")},
                                 kListHeading,
                                 ErrorLine(d, "a.exe", "packed data is damaged: its pack header fails its checksum"),
                                 1,
                                 files};
         }},
        {"-o onto a symbolic link to a file: neither is touched",
         [&](const ScratchFolder& d) {
             return refusedOutput(d, "is a symbolic link, not a regular file", linkTo("precious.txt"));
         }},
        {"-o onto a symbolic link to a device, as /dev/stdout is",
         [&](const ScratchFolder& d) {
             // /dev/null, reached through a link, must be refused as a link before the device
             // behind it is ever considered.
             return refusedOutput(d, "is a symbolic link, not a regular file", linkTo("/dev/null"));
         }},
        {"-o onto a symbolic link that leads nowhere",
         [&](const ScratchFolder& d) {
             return refusedOutput(d, "is a symbolic link, not a regular file", linkTo("nowhere.exe"));
         }},
        {"-o onto a FIFO",
         [&](const ScratchFolder& d) {
             // setUp makes a FIFO at out.exe, and FolderContents records it without opening it.
             return refusedOutput(d, "is a FIFO, not a regular file", [](const std::string& name) {
                 mkfifo(name.c_str(), 0644);
                 return kFifo;
             });
         }},
        {"-o onto a device",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"a.exe", pe32}});
             // /dev/null is outside the scratch folder. The error quotes it as given, and the
             // folder stays as put.
             return ShellOutcome{{"-o", "/dev/null", d.File("a.exe")},
                                 "",
                                 ErrorLine(d, "a.exe", "the -o name '/dev/null' is a device, not a regular file"),
                                 1,
                                 files};
         }},
        {"-o onto a read-only file: refused as in place",
         [&](const ScratchFolder& d) { return refusedOutput(d, "is a " + readOnly, readOnlyText); }},
        {"-f -o onto a read-only file: replaced, with the input's permission bits",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}});
             chmod(d.File("a.exe").c_str(), 0751);
             readOnlyText(d.File("out.exe"));
             // The replaced file takes the input's permission bits, 0751, not the 0444 of the file
             // it replaces.
             return ShellOutcome{{"-f", "-o", d.File("out.exe"), d.File("a.exe")}, packedTo(d, "out.exe"), "", 0,
                                 {{"a.exe", pe32}, {"out.exe", packed32}},         {{"out.exe", 0751}}};
         }},
        {"--force in place on a read-only file: packed, still read-only",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}});
             chmod(d.File("a.exe").c_str(), 0444);
             // With --force in place, the packed file keeps its 0444 mode.
             return ShellOutcome{{"--force", d.File("a.exe")},
                                 "packdrop packer 1.0: packed 1 file\n" + kReportColumns +
                                     ReportRow(pe32.size(), packed32.size(), "NRV2B/7", d.File("a.exe")),
                                 "",
                                 0,
                                 {{"a.exe", packed32}},
                                 {{"a.exe", 0444}}};
         }},
        {"-o keeps the set-user-ID, set-group-ID and sticky bits, as in place",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}});
             chmod(d.File("a.exe").c_str(), 07751);
             // All of 07751 must reach the -o output, and the input keeps its own bits.
             return ShellOutcome{{"-o", d.File("out.exe"), d.File("a.exe")},
                                 packedTo(d, "out.exe"),
                                 "",
                                 0,
                                 {{"a.exe", pe32}, {"out.exe", packed32}},
                                 {{"out.exe", 07751}, {"a.exe", 07751}}};
         }},
        {"-k with -o: the input stays as it is, no backup is written, an older one stays",
         [&](const ScratchFolder& d) {
             put(d, {{"a.exe", pe32}, {"a.ex~", text}});
             // With -o, -k makes no backup, and the older a.ex~ is left with its text.
             return ShellOutcome{{"-k", "-o", d.File("out.exe"), d.File("a.exe")},
                                 packedTo(d, "out.exe"),
                                 "",
                                 0,
                                 {{"a.exe", pe32}, {"a.ex~", text}, {"out.exe", packed32}}};
         }},
        {"-- ends the switches: names that look like switches are files",
         [&](const ScratchFolder& d) {
             put(d, {{"-x.exe", pe32}, {"-V", pe32Plus}});
             const Bytes x = PackedAtLevel(pe32, 9);
             const Bytes v = PackedAtLevel(pe32Plus, 9);
             // After "--", "-x.exe" and "-V" are file names. The run starts from the folder, and
             // the report shows each name as it was given.
             ShellOutcome outcome{{"-9", "--", "-x.exe", "-V"},
                                  "packdrop packer 1.0: packing 2 files\n" + kReportColumns +
                                      ReportRow(pe32.size(), x.size(), "NRV2B/9", "-x.exe") +
                                      ReportRow(pe32Plus.size(), v.size(), "NRV2B/9", "-V") + "packed 2 files\n",
                                  "",
                                  0,
                                  {{"-x.exe", x}, {"-V", v}}};
             outcome.fromFolder = true;
             return outcome;
         }},
        {"as another user in a folder anyone may write: -o onto root's file that user may not write",
         [&](const ScratchFolder& d) {
             OpenToEveryone(d);
             // The text file belongs to root with mode 0644, so the dropped user may not write it,
             // though the open folder would let that user replace it.
             ShellOutcome outcome = refusedOutput(d, "is a " + readOnly, [&](const std::string& name) {
                 pe_fixture::WriteBytes(name, text);
                 chmod(name.c_str(), 0644);
                 return text;
             });
             outcome.inChild = RunUnprivileged;
             return outcome;
         }},
        {"as another user in a folder anyone may write: in place on root's file, refused as with -o",
         [&](const ScratchFolder& d) {
             OpenToEveryone(d);
             const auto files = put(d, {{"a.exe", pe32}});
             // In place, the file belongs to root and the dropped user may not write it, so the
             // run refuses it with the same read-only reason as with -o.
             ShellOutcome outcome{{"-9", d.File("a.exe")}, "", ErrorLine(d, "a.exe", readOnly), 1, files};
             outcome.inChild = RunUnprivileged;
             return outcome;
         }},
        {"as another user in a folder anyone may write: -f -o replaces root's file, as the folder allows",
         [&](const ScratchFolder& d) {
             OpenToEveryone(d);
             put(d, {{"a.exe", pe32}, {"out.exe", text}});
             // With -f, the open folder lets the other user put its result in place of root's
             // out.exe. The result's mode is checked as 0644.
             ShellOutcome outcome{{"-f", "-o", d.File("out.exe"), d.File("a.exe")}, packedTo(d, "out.exe"), "", 0,
                                  {{"a.exe", pe32}, {"out.exe", packed32}},         {{"out.exe", 0644}}};
             outcome.inChild = RunUnprivileged;
             return outcome;
         }},
        {"-d and -t together: a usage error",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"a.exe", packed32}});
             // Exit code 2 marks a usage error, and its line names no file.
             return ShellOutcome{
                 {"-d", "-t", d.File("a.exe")}, "", "packdrop packer: -d, -t and -l cannot be combined\n", 2, files};
         }},
        {"-o with two files: a usage error",
         [&](const ScratchFolder& d) {
             const auto files = put(d, {{"a.exe", pe32}, {"b.exe", pe32Plus}});
             // -o with two input files is a usage error, exit 2, and nothing is written.
             return ShellOutcome{{"-o", d.File("out.exe"), d.File("a.exe"), d.File("b.exe")},
                                 "",
                                 "packdrop packer: -o names the result of one file, and 2 files are named\n",
                                 2,
                                 files};
         }},
    };
    for (const auto& [name, setUp] : cases) {
        SCOPED_TRACE(name);
        const ScratchFolder dir;
        // setUp both makes the files and returns what the run must print and leave. The expected
        // values are therefore built after the folder exists, with its full paths.
        const ShellOutcome expected = setUp(dir);
        // The change of folder lasts only as long as inFolder, for this one case's run.
        std::optional<CurrentDirectory> inFolder;
        if (expected.fromFolder)
            inFolder.emplace(dir.Path());
        const CapturedRun outcome = RunPacker(expected.args, expected.inChild);
        EXPECT_EQ(outcome.out, expected.out);
        EXPECT_EQ(outcome.err, expected.err);
        EXPECT_EQ(outcome.exitCode, expected.exitCode);
        // Every entry is compared, so a temporary file or backup left over fails the case.
        EXPECT_EQ(FolderContents(dir.Path()), expected.folder) << "the files afterwards, and no others";
        for (const auto& [name, mode] : expected.modes)
            EXPECT_EQ(ModeOf(dir.File(name)), mode) << name;
    }
}

// --- SIGKILL ------------------------------------------------------------------------------

// After a kill: the file is the original or completely packed (and -d restores it), the
// backup is the older one or the original, and the only other files are temporary ones.
void ExpectWholeAfterKill(const ScratchFolder& dir, const Bytes& original, const Bytes& olderBackup,
                          std::size_t maxTemps)
{
    // A file that is neither the original nor a packed PE fails at once. A packed one must unpack,
    // into another folder so that dir is left as it is, to exactly the original.
    const Bytes file = pe_fixture::ReadBytes(dir.File("a.exe"));
    if (file != original) {
        ASSERT_TRUE(IsPackedPe(file)) << "neither the original nor packed";
        const ScratchFolder elsewhere;
        ExpectSuccess(RunPacker({"-d", "-o", elsewhere.File("restored.exe"), dir.File("a.exe")}));
        EXPECT_EQ(pe_fixture::ReadBytes(elsewhere.File("restored.exe")), original);
    }
    const Bytes backup = pe_fixture::ReadBytes(dir.File("a.ex~"));
    // Either the earlier backup survived or the new one is complete; a backup cut short matches
    // neither.
    EXPECT_TRUE(backup == original || backup == olderBackup) << "the backup is whole";
    std::size_t temps = 0;
    for (const std::string& name : FileText::Entries(dir.Path()))
        if (name != "a.exe" && name != "a.ex~") {
            EXPECT_TRUE(FileText::IsPackerTemporary(name)) << name;
            ++temps;
        }
    EXPECT_LE(temps, maxTemps);
}

const Bytes kOlderBackup{'o', 'l', 'd'};

// Stops the write at each of its moments with a signal, in a child that runs the same routine
// as the program with the program's signal handling, so every moment is hit, not just the
// likely ones. A SIGKILL may leave temporary files; a SIGTERM (SIGINT, SIGHUP, SIGQUIT alike)
// has them removed first.
TEST(PackerKill, ASignalAtEachMomentOfTheWriteLeavesTheFileWhole)
{
    using packer::WriteStage;
    struct Case {
        WriteStage stage;
        bool packed;
        bool backupIsOriginal;
        // After a SIGKILL: through TempFlushed, only the packed result's temporary file exists. At
        // BackupFlushed the backup's copy is a second one. After BackupRenamed the backup holds
        // the original, and after Renamed nothing is left over.
        std::size_t temps;  // the packed result's; during the backup step also the backup's
    };
    const std::vector<Case> cases{
        {WriteStage::TempCreated, false, false, 1},  {WriteStage::HalfWritten, false, false, 1},
        {WriteStage::TempFlushed, false, false, 1},  {WriteStage::BackupFlushed, false, false, 2},
        {WriteStage::BackupRenamed, false, true, 1}, {WriteStage::Renamed, true, true, 0},
    };
    const Bytes original = Fixture(false).bytes;
    const Bytes packed = Packed(original);
    for (int signalNumber : {SIGKILL, SIGTERM})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(strsignal(signalNumber)) + " at stage " +
                         std::to_string(static_cast<int>(c.stage)));
            const ScratchFolder dir;
            pe_fixture::WriteBytes(dir.File("a.exe"), original);
            pe_fixture::WriteBytes(dir.File("a.ex~"), kOlderBackup);
            // The child runs the same in-place routine as the program, and the hook raises the
            // signal at exactly the chosen stage.
            const pid_t pid = fork();
            if (pid == 0) {
                // The program's handlers are installed in the child, so SIGTERM behaves as it does
                // in the program.
                packer::RemoveTemporaryFilesOnSignals();
                try {
                    const packer::InputFile input = packer::ReadInputFile(dir.File("a.exe"));
                    // {true} keeps a backup, so each stage of writing the backup is reached as
                    // well.
                    packer::ReplaceInPlace(input, packed, {true}, [&](WriteStage stage) {
                        if (stage == c.stage)
                            raise(signalNumber);
                    });
                } catch (...) {
                }
                // If the stage is never reached or the write throws, the child exits normally with
                // 0 and the assertion below fails. _exit keeps the forked child from running the
                // parent's exit handlers.
                _exit(0);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            // The child must die by the same signal. For SIGTERM this means the handler removes
            // the temporary files and still ends the process by the signal.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber);

            // After SIGTERM the handler must have removed every temporary file, so none may be
            // left, whatever the stage.
            const std::size_t temps = signalNumber == SIGKILL ? c.temps : 0;
            EXPECT_EQ(pe_fixture::ReadBytes(dir.File("a.exe")), c.packed ? packed : original);
            EXPECT_EQ(pe_fixture::ReadBytes(dir.File("a.ex~")), c.backupIsOriginal ? original : kOlderBackup);
            // The file and its backup always exist, so every other entry counts as a temporary
            // file.
            EXPECT_EQ(FileText::Entries(dir.Path()).size() - 2, temps);
            ExpectWholeAfterKill(dir, original, kOlderBackup, temps);
        }
}

// Another program puts something of its own at the target's name while the result is being
// written (here a link, what would do most harm): the rename must not replace it.
TEST(PackerWrite, WhatTookTheTargetsNameMeanwhileIsLeftAsItIs)
{
    using packer::WriteStage;
    struct Case {
        const char* name;
        bool toOutput;  // -o out.exe, else in place
        bool outputExists;
        bool keepBackup;
        WriteStage stage;  // when the name is taken
    };
    const std::vector<Case> cases{
        {"in place", false, false, false, WriteStage::TempFlushed},
        {"in place, once the backup is written", false, false, true, WriteStage::BackupRenamed},
        {"-o onto the file it found", true, true, false, WriteStage::TempFlushed},
        {"-o onto a name that was free", true, false, false, WriteStage::HalfWritten},
    };
    const Bytes original = Fixture(false, 64 * 1024).bytes;
    const Bytes packed = Packed(original);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ScratchFolder dir;
        pe_fixture::WriteBytes(dir.File("a.exe"), original);
        FileText::Write(dir.File("precious.txt"), "must stay");
        if (c.outputExists)
            FileText::Write(dir.File("out.exe"), "the window's trial file");
        const std::string target = dir.File(c.toOutput ? "out.exe" : "a.exe");
        // At the chosen stage, a link is made under another name and renamed onto the target. This
        // swaps the name in one step, the way another program could.
        const auto takeTheName = [&](WriteStage stage) {
            if (stage != c.stage)
                return;
            fs::create_symlink("precious.txt", dir.File("intruder"));
            fs::rename(dir.File("intruder"), target);
        };
        const packer::InputFile input = packer::ReadInputFile(dir.File("a.exe"));
        try {
            // With -o, the output name is checked first, refusing a read-only target. The write
            // then runs with the same hook as the in-place path.
            if (c.toOutput)
                packer::WriteOutputFile(packer::CheckOutputName(target, input, packer::ReadOnlyTarget::Refused), input,
                                        packed, takeTheName);
            else
                packer::ReplaceInPlace(input, packed, {c.keepBackup}, takeTheName);
            // Reaching this line means the write finished without throwing, over whatever held the
            // name.
            ADD_FAILURE() << "the rename went through";
        } catch (const packer::PackerError& error) {
            EXPECT_NE(std::string(error.what()).find("was changed by another program"), std::string::npos)
                << error.what();
        }
        // The intruding link must still hold the name, the file it names must be unchanged, and no
        // temporary file may be left behind.
        EXPECT_TRUE(fs::is_symlink(target)) << "the link is still there";
        EXPECT_EQ(FileText::Read(dir.File("precious.txt")), "must stay");
        for (const std::string& name : FileText::Entries(dir.Path()))
            EXPECT_FALSE(FileText::IsPackerTemporary(name)) << name;
    }
}

// --- threads and progress ----------------------------------------------------------------

// -T1 and -T8 make the same file byte for byte, with each method at -9 and --best.
TEST(PackerProgram, TheNumberOfThreadsChangesNothingInThePackedFile)
{
    // A PE32 of about 300 KiB, large enough that eight threads can each be given a share of the
    // work.
    const Bytes original = pe_fixture::BuildLargePe(false, 300 << 10).bytes;
    const ScratchFolder dir;
    pe_fixture::WriteBytes(dir.File("a.exe"), original);
    const std::vector<Names> switchSets{{"-9"}, {"--best"}, {"-9", "--lzma"}, {"--best", "--nrv2d", "--lzma"}};
    for (const Names& switches : switchSets) {
        SCOPED_TRACE(switches.back());
        std::map<std::string, Bytes> packed;
        for (const std::string threads : {"-T1", "-T8"}) {
            Names args = switches;
            // Each output is named after its thread switch, as a path inside the folder, so the -o
            // value is never read as a switch.
            args.insert(args.end(), {threads, "-o", dir.File(threads), dir.File("a.exe")});
            ExpectSuccess(RunPacker(args));
            packed[threads] = pe_fixture::ReadBytes(dir.File(threads));
        }
        // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print both packed files in
        // full. The unpack below then checks that the output is still correct.
        EXPECT_TRUE(packed["-T1"] == packed["-T8"]);
        EXPECT_EQ(packer::Unpack(packed["-T1"]).original, original);
    }
}

// What the packer writes to standard error while it packs, that being the writing end of the
// descriptors given (a terminal's or a pipe's); its standard output goes to out.
std::string StandardErrorOn(const Names& args, int writing, int reading, const std::string& out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Only in the child: standard output goes to the out file, and standard error to the
        // writing end given.
        const int output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (output < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(writing, STDERR_FILENO) < 0)
            _exit(127);
        // argv[0] is the program's path. execv takes non-const pointers, though it does not change
        // the strings.
        std::vector<char*> argv{const_cast<char*>(UPX_PATH)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(UPX_PATH, argv.data());
        // 127 marks a failed exec. The status check below then fails, as it does for a failed open
        // or dup2 above.
        _exit(127);
    }
    // The parent drops its copy of the writing end. Otherwise a pipe would never reach its end,
    // and the terminal would not report the child's end, while this process still held that end
    // open.
    close(writing);
    std::string text;
    char buffer[4096];
    // a terminal whose other end has closed reads as an error (EIO), a pipe as its end
    for (ssize_t n; (n = read(reading, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    close(reading);
    int status = 0;
    waitpid(pid, &status, 0);
    // The pack must still succeed, whatever it showed while it ran.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    return text;
}

// A file that takes seconds to pack shows how far it has come on a terminal, on one line that
// is rewritten and cleared before the report; on a pipe, as the window reads it, nothing.
TEST(PackerProgram, ALongPackShowsItsProgressOnATerminalAndNothingOnAPipe)
{
    const Bytes original = pe_fixture::BuildLargePe(false, 1 << 20).bytes;
    const ScratchFolder dir;
    pe_fixture::WriteBytes(dir.File("a.exe"), original);
    // --best with LZMA on a single thread, so a 1 MiB input takes long enough to show progress.
    const Names args{"--best", "--lzma", "-T1", "-o", dir.File("packed.exe"), dir.File("a.exe")};

    int terminal = -1;
    int pane = -1;
    // terminal is the master, read here, and pane is the slave, which becomes the packer's
    // standard error.
    ASSERT_EQ(openpty(&terminal, &pane, nullptr, nullptr, nullptr), 0);
    const auto started = std::chrono::steady_clock::now();
    const std::string shown = StandardErrorOn(args, pane, terminal, dir.File("out"));
    // Below two seconds the pack might finish before any progress is due, so the checks that
    // follow would say nothing.
    ASSERT_GT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "a pack long enough";
    const std::string report = FileText::Read(dir.File("out"));
    EXPECT_NE(report.find("LZMA/best"), std::string::npos) << report;
    const std::string name = dir.File("a.exe");
    // Each update starts with a carriage return, the full input path and two spaces.
    const std::size_t first = shown.find("\r" + name + "  ");
    ASSERT_NE(first, std::string::npos) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << "one line";
    std::vector<int> percents;
    for (std::size_t at = first; at != std::string::npos; at = shown.find("\r" + name + "  ", at + 1)) {
        // The four characters after those two spaces are a number right-aligned in three columns
        // plus a percent sign. For example, " 42%" reads as 42, because std::stoi skips the
        // leading space.
        const std::string percent = shown.substr(at + 1 + name.size() + 2, 4);
        ASSERT_EQ(percent.back(), '%') << shown;
        percents.push_back(std::stoi(percent));
    }
    EXPECT_GE(percents.size(), 2u) << "rewritten as it goes";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << shown;
    EXPECT_LE(percents.back(), 100);
    // The final clearing covers the path, the two spaces and the four-character percent, that is
    // the name's length plus 6, between two carriage returns.
    const std::string cleared = "\r" + std::string(name.size() + 6, ' ') + "\r";
    EXPECT_TRUE(shown.ends_with(cleared)) << "cleared at the end";

    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // On a pipe the same pack writes nothing to standard error, and its report is the same as on
    // the terminal.
    EXPECT_EQ(StandardErrorOn(args, pipeEnds[1], pipeEnds[0], dir.File("out")), "");
    EXPECT_EQ(FileText::Read(dir.File("out")), report);
}

// The program itself, killed at moments spread over the pack of a file of several MB. Where
// each kill lands varies from run to run; what must hold does not.
TEST(PackerKill, KillingThePackerAtAnyMomentLeavesTheFileWholeOrCompletelyPacked)
{
    const Bytes original = pe_fixture::BuildLargePe(true, 4 << 20).bytes;
    const ScratchFolder reference;
    pe_fixture::WriteBytes(reference.File("a.exe"), original);
    const auto started = std::chrono::steady_clock::now();
    // A full run is timed first, so the kills below can be spread over its length on this machine.
    ExpectSuccess(RunPacker({"--no-color", "-5", "-k", reference.File("a.exe")}));
    const auto fullRun = std::chrono::steady_clock::now() - started;

    // The fractions run from near the start to past the end. A kill at 1.01 or 1.03 may come after
    // the run has finished, leaving the file packed and the backup the original.
    for (double fraction : {0.02, 0.3, 0.6, 0.9, 0.97, 0.99, 1.0, 1.01, 1.03}) {
        SCOPED_TRACE(fraction);
        const ScratchFolder dir;
        pe_fixture::WriteBytes(dir.File("a.exe"), original);
        pe_fixture::WriteBytes(dir.File("a.ex~"), kOlderBackup);
        const pid_t pid = StartQuietly({UPX_PATH, "--no-color", "-5", "-k", dir.File("a.exe")});
        // The share of the full run is a floating-point duration. It is cast to microseconds, a
        // whole count, before sleep_for is called.
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(fullRun * fraction));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        // A real run may leave both the packed result's temporary file and the backup's, hence up
        // to two.
        ExpectWholeAfterKill(dir, original, kOlderBackup, 2);
    }
}

}  // namespace

// packdrop's stand-in packer: parses the command line, then for each file reads it, packs,
// unpacks, tests or lists it with packer_core, writes any result safely and reports.
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/file_io.h"
#include "cli/progress_line.h"
#include "cli/texts.h"
#include "packer.h"

namespace {

using namespace packer;

constexpr int kExitFileFailed = 1;
constexpr int kExitUsage = 2;

// Each piece goes out at once, so the lines of standard output and error keep their order.
void Print(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

void PrintError(const std::string& context, const std::string& message)
{
    std::fflush(stdout);
    std::fputs(ErrorLine(context, message).c_str(), stderr);
}

// Runs work for each file in turn; a failure is reported on its own line and the next file
// is still done. Returns how many files were done.
std::size_t ForEachFile(const Invocation& inv, const std::function<void(const std::string&)>& work)
{
    std::size_t done = 0;
    for (const std::string& file : inv.files) {
        try {
            work(file);
            ++done;
        } catch (const std::bad_alloc&) {
            PrintError(file, "not enough memory");
        } catch (const std::exception& error) {
            PrintError(file, error.what());
        }
    }
    return done;
}

// A terminal is shown how far a long packing has come; what is not one (the window reads pipes)
// is shown nothing.
PackedFile PackShowingProgress(const Invocation& inv, const InputFile& input, const std::string& file)
{
    ProgressMeter meter;
    const ProgressLine line(meter, file, STDERR_FILENO, !inv.quiet && isatty(STDERR_FILENO) == 1);
    return Pack(input.bytes, inv.pack, CompressBlock, ProgressShare(meter));
}

Report Transform(const Invocation& inv, const InputFile& input, const std::string& file, Bytes& result)
{
    Report report;
    report.sizeBefore = input.bytes.size();
    if (inv.action == Action::Pack) {
        PackedFile packed = PackShowingProgress(inv, input, file);
        result = std::move(packed.bytes);
        report.method = packed.method;
        report.level = inv.pack.level;
    } else {
        Unpacked unpacked = Unpack(input.bytes);
        result = std::move(unpacked.original);
        report.packed = false;
        report.method = unpacked.method;
        report.level = unpacked.level;
    }
    report.sizeAfter = result.size();
    return report;
}

Report ProcessFile(const Invocation& inv, const std::string& file)
{
    const ReadOnlyTarget readOnly = inv.force ? ReadOnlyTarget::Replaced : ReadOnlyTarget::Refused;
    const InputFile input = ReadInputFile(file);
    std::optional<OutputTarget> output;
    if (inv.outputName)
        output = CheckOutputName(*inv.outputName, input, readOnly);

    Bytes result;
    Report report = Transform(inv, input, file, result);
    report.name = file;
    if (output) {
        WriteOutputFile(*output, input, result);
        report.name += " -> " + output->name;
    } else {
        ReplaceInPlace(input, result, {inv.keepBackup, readOnly});
    }
    return report;
}

// One file gets the short table it has always had; several get one heading, a row each as
// it is done and a count at the end.
std::size_t PackOrUnpack(const Invocation& inv)
{
    const bool packing = inv.action == Action::Pack;
    const bool several = inv.files.size() > 1;
    const bool report = !inv.quiet;
    if (several && report)
        Print(ReportHeading(packing, inv.files.size()));
    const std::size_t done = ForEachFile(inv, [&](const std::string& file) {
        const Report row = ProcessFile(inv, file);
        if (report)
            Print(several ? ReportRow(row) : ReportTable(row));
    });
    if (several && report)
        Print(ReportSummary(packing, done, inv.files.size()));
    return done;
}

std::size_t TestFiles(const Invocation& inv)
{
    return ForEachFile(inv, [&](const std::string& file) {
        const Unpacked unpacked = Test(ReadInputFile(file).bytes);
        if (!inv.quiet)
            Print(TestLine(file, unpacked));
    });
}

// -q leaves the rows alone, as gzip -lq does.
std::size_t ListFiles(const Invocation& inv)
{
    std::uint64_t originalSize = 0;
    std::uint64_t packedSize = 0;
    if (!inv.quiet)
        Print(ListHeading());
    const std::size_t done = ForEachFile(inv, [&](const std::string& file) {
        const Listing listing = Describe(ReadInputFile(file).bytes);
        originalSize += listing.originalSize;
        packedSize += listing.packedSize;
        Print(ListRow(listing, file));
    });
    if (inv.files.size() > 1 && !inv.quiet)
        Print(ListTotals(originalSize, packedSize, done));
    return done;
}

std::size_t DoFiles(const Invocation& inv)
{
    switch (inv.action) {
    case Action::Test: return TestFiles(inv);
    case Action::List: return ListFiles(inv);
    default: return PackOrUnpack(inv);
    }
}

int Run(const std::vector<std::string>& args)
{
    Invocation inv;
    try {
        inv = ParseArguments(args);
    } catch (const UsageError& error) {
        PrintError("", error.what());
        return kExitUsage;
    }
    switch (inv.action) {
    case Action::Usage: Print(UsageText()); return 0;
    case Action::License: Print(LicenseText()); return 0;
    case Action::Version: Print(VersionText()); return 0;
    default: return DoFiles(inv) == inv.files.size() ? 0 : kExitFileFailed;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    RemoveTemporaryFilesOnSignals();
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}

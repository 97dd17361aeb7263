// What the desktop reads from a packed file without running it reads as the original's: our
// reader opens both under Wine with LoadLibraryExW as a data file and image resource and lists
// every resource with its fingerprint, the icons of each icon group and the version strings;
// icoutils' wrestool extracts the icon a file manager shows. For each option setting, the
// packed file must list exactly what it keeps readable, byte for byte as the original: every
// manifest and the version information, the first icon group in directory order (names first,
// then ascending IDs) with its icons, every icon and group with --compress-icons=0, and every
// resource of a DLL without entry point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "scratch_folder.h"
#include "wine_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace WineHarness;

struct ResourceFile {
    const char* name;               // in the build's fixture folder of each machine
    bool everyResourceKept;         // a DLL without entry point
    std::vector<std::string> says;  // beginnings of lines the reader must print for the original
};

const ResourceFile kFiles[] = {
    {"gui.exe",
     false,
     {"group APPICON: icons 1 2", "group #2: icons 3 4", "resource #6 ",
      "resource #24 #1 1033: ", "version FileDescription: [windows program asking for Common Controls 6]",
      "version fixed: file 1.2.3.4, type 1"}},
    {"exporter.dll",
     false,
     {"group ALPHA: icons 3 4", "group ZULU: icons 1 2",
      "resource #24 #2 1033: ", "version OriginalFilename: [exporter.dll]"}},
    {"resonly.dll",
     true,
     {"group #3: icons 1 2", "group #9: icons 3 4", "resource #6 ", "resource #10 #301 1033: 56 bytes",
      "resource #24 #2 1033: ", "version FileDescription: [resource-only DLL]"}},
};

struct Row {
    const ResourceFile* file;
    Machine machine;
    std::vector<std::string> options;
    bool IconsKept() const
    {
        return file->everyResourceKept ||
               std::find(options.begin(), options.end(), "--compress-icons=0") != options.end();
    }
};

std::string RowName(const Row& row)
{
    std::string name = row.file->name;
    std::replace(name.begin(), name.end(), '.', '_');
    name += "_" + MachineName(row.machine);
    return name + OptionsName(row.options);
}

void PrintTo(const Row& row, std::ostream* stream)
{
    *stream << RowName(row);
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (const ResourceFile& file : kFiles)
        for (Machine machine : {Machine::I686, Machine::X86_64})
            for (const std::vector<std::string>& options : kOptionSettings)
                rows.push_back({&file, machine, options});
    return rows;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return text.compare(0, start.size(), start) == 0;
}

// --- the reader's lines -----------------------------------------------------------------------

// Reader is a copy of the reader, a 64-bit program that reads files of either machine; a copy
// of its own for each test, since its output goes beside it.
std::vector<std::string> ReadResources(const std::string& reader, const std::string& file)
{
    const CapturedRun run = RunUnderWine(reader, {file});
    EXPECT_EQ(run.exitCode, 0) << "the reader failed on " << file << "\n" << Describe(run);
    EXPECT_EQ(run.err, "") << Describe(run);
    return Lines(run.out);
}

// "group NAME: icons 1 2" -> NAME and the icon IDs.
struct Group {
    std::string name;
    std::set<std::string> icons;
};

std::vector<Group> Groups(const std::vector<std::string>& lines)
{
    std::vector<Group> groups;
    for (const std::string& line : lines) {
        const size_t colon = line.find(": icons");
        if (!StartsWith(line, "group ") || colon == std::string::npos)
            continue;
        Group group{line.substr(6, colon - 6), {}};
        std::istringstream ids(line.substr(colon + 7));
        for (std::string id; ids >> id;)
            group.icons.insert("#" + id);
        groups.push_back(group);
    }
    return groups;
}

// "resource <type> <name> ..." -> type and name.
std::pair<std::string, std::string> TypeAndName(const std::string& line)
{
    std::istringstream words(line);
    std::string resource, type, name;
    words >> resource >> type >> name;
    return {type, name};
}

// The lines of the original's listing that the packed file must give: what it keeps readable.
std::vector<std::string> KeptReadable(const std::vector<std::string>& original, const Row& row)
{
    if (row.file->everyResourceKept)
        return original;
    const std::vector<Group> groups = Groups(original);
    const Group first = groups.empty() ? Group{} : groups.front();
    std::vector<std::string> kept;
    for (const std::string& line : original) {
        bool keep = false;
        if (StartsWith(line, "version ")) {
            keep = true;
        } else if (StartsWith(line, "group ")) {
            keep = row.IconsKept() || StartsWith(line, "group " + first.name + ":");
        } else if (StartsWith(line, "resource ")) {
            const auto [type, name] = TypeAndName(line);
            keep = type == "#24" || type == "#16" || (type == "#14" && (row.IconsKept() || name == first.name)) ||
                   (type == "#3" && (row.IconsKept() || first.icons.count(name) > 0));
        }
        if (keep)
            kept.push_back(line);
    }
    return kept;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// --- wrestool ---------------------------------------------------------------------------------

CapturedRun Wrestool(const std::vector<std::string>& args, const std::string& outPath)
{
    std::vector<std::string> command{WRESTOOL};
    command.insert(command.end(), args.begin(), args.end());
    return RunCaptured(command, outPath, outPath + ".stderr");
}

// The icon groups wrestool lists, in its order, by the name -x takes ("APPICON", "2").
std::vector<std::string> WrestoolGroups(const std::string& file)
{
    const CapturedRun run = Wrestool({"-l", file}, file + ".list");
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    std::vector<std::string> groups;
    for (const std::string& line : Lines(run.out)) {
        const size_t name = line.find("--name=");
        if (!StartsWith(line, "--type=14 ") || name == std::string::npos)
            continue;
        std::string value = line.substr(name + 7, line.find(' ', name) - name - 7);
        value.erase(std::remove(value.begin(), value.end(), '\''), value.end());
        groups.push_back(value);
    }
    return groups;
}

// The icon file wrestool makes of a group, up to the end of the last image its directory names:
// wrestool writes some bytes of whatever follows in the PE file after that.
std::string ExtractedIcon(const std::string& file, const std::string& group)
{
    const std::string out = file + "." + group + ".ico";
    const CapturedRun run = Wrestool({"-x", "--type=14", "--name=" + group, file}, out);
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    const std::string& icon = run.out;
    if (icon.size() < 6 || icon.size() < 6 + 16 * size_t{Little(icon, 4, 2)})
        return icon;
    size_t end = 0;
    for (uint32_t i = 0; i < Little(icon, 4, 2); ++i)
        end = std::max<size_t>(end, size_t{Little(icon, 6 + 16 * i + 12, 4)} + Little(icon, 6 + 16 * i + 8, 4));
    return icon.substr(0, std::min(end, icon.size()));
}

// --- the test -------------------------------------------------------------------------------

class PackedResources : public ::testing::TestWithParam<Row> {};

TEST_P(PackedResources, ReadAsTheOriginalsWithoutRunning)
{
    const Row& row = GetParam();
    ASSERT_NE(ProbeResult("i686"), "")
        << "the Wine prefix is not set up: run the suite through ctest (test wine_prefix_setup)";
    const ScratchFolder scratch;
    const std::string built = FixtureDir(row.machine) + "/" + row.file->name;
    ASSERT_TRUE(fs::is_regular_file(built)) << built << " was not built";
    for (const char* folder : {"original", "packed", "unpacked"})
        fs::create_directories(scratch.File(folder));
    const std::string original = scratch.File(std::string("original/") + row.file->name);
    const std::string packed = scratch.File(std::string("packed/") + row.file->name);
    fs::copy_file(built, original);
    const std::string reader = scratch.File("reader.exe");
    fs::copy_file(FixtureDir(Machine::X86_64) + "/reader.exe", reader);
    std::vector<std::string> switches{"--best"};
    switches.insert(switches.end(), row.options.begin(), row.options.end());
    ExpectPacksAndUnpacks(switches, original, packed, scratch.File(std::string("unpacked/") + row.file->name));
    if (HasFatalFailure())
        return;

    const std::vector<std::string> originalLines = ReadResources(reader, original);
    for (const std::string& start : row.file->says)
        EXPECT_TRUE(std::any_of(originalLines.begin(), originalLines.end(),
                                [&start](const std::string& line) { return StartsWith(line, start); }))
            << "the reader does not say \"" << start << "...\" of the original\n"
            << Joined(originalLines);
    EXPECT_EQ(Joined(ReadResources(reader, packed)), Joined(KeptReadable(originalLines, row)));

    const std::vector<std::string> groups = WrestoolGroups(original);
    const std::vector<Group> readerGroups = Groups(originalLines);
    ASSERT_FALSE(groups.empty()) << "wrestool finds no icon group in the original";
    ASSERT_FALSE(readerGroups.empty());
    std::string readerFirst = readerGroups.front().name;  // "#3" for wrestool's "3"
    if (readerFirst[0] == '#')
        readerFirst.erase(0, 1);
    EXPECT_EQ(groups.front(), readerFirst) << "wrestool and the system disagree on the first icon group";
    const std::vector<std::string> packedGroups = WrestoolGroups(packed);
    const std::vector<std::string> compared = row.IconsKept() ? groups : std::vector<std::string>{groups.front()};
    EXPECT_EQ(packedGroups, compared) << "wrestool lists other icon groups in the packed file";
    for (const std::string& group : compared) {
        const std::string icon = ExtractedIcon(original, group);
        EXPECT_GT(icon.size(), 6u) << "wrestool extracts no icon " << group << " from the original";
        EXPECT_TRUE(ExtractedIcon(packed, group) == icon) << "icon group " << group << " differs in the packed file";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PackedResources, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

}  // namespace

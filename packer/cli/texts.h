#pragma once

#include <cstdint>
#include <string>

#include "codec/codec.h"
#include "packer.h"

// What the packer prints on standard output and how it words a line for standard error.
namespace packer {

inline constexpr const char* kPackerVersion = "1.0";

std::string UsageText();
std::string LicenseText();
std::string VersionText();

struct Report {
    bool packed = true;  // false: unpacked
    std::uint64_t sizeBefore = 0;
    std::uint64_t sizeAfter = 0;
    Method method = Method::Nrv2b;
    int level = kMinLevel;
    std::string name;
};

// A short table: a heading, the column names, one row. Its ratio is the packed size as a
// share of the original whichever way the file went, as -l shows it.
std::string ReportTable(const Report& report);

// For several files: a heading and the column names first, a row as each file is done, then
// how many of them were done.
std::string ReportHeading(bool packing, std::size_t fileCount);
std::string ReportRow(const Report& report);
std::string ReportSummary(bool packed, std::size_t doneCount, std::size_t fileCount);

// -t: one line for a file that passed.
std::string TestLine(const std::string& name, const Unpacked& unpacked);

// -l: the column names, one row a file, and for several files a row of totals.
std::string ListHeading();
std::string ListRow(const Listing& listing, const std::string& name);
std::string ListTotals(std::uint64_t originalSize, std::uint64_t packedSize, std::size_t fileCount);

// How far the packing of a file has come, as its line on a terminal shows it: "NAME  42%".
std::string ProgressText(const std::string& name, int percent);

// A failure as one line: "packdrop packer: " + the context, control characters replaced.
std::string ErrorLine(const std::string& context, const std::string& message);

}  // namespace packer

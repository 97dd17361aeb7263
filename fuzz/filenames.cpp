// The file-name routines on any bytes: extension, folder part, file name, changed extension,
// folded absolute names and the relative path. Besides crashes and sanitizer reports it
// catches parts that do not add up to the name, an extension that is not the name's own, a
// fold that leaves "." or ".." behind, and a relative path that does not lead to its target.
//
// Input: a base name and a target name separated by the first NUL byte; a second NUL starts
// an extension for ChangeFileExt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/filenames.h"

namespace {

using namespace FileNames;

using FuzzCheck::Require;

std::vector<std::string_view> Components(std::string_view Name)
{
    return FuzzCheck::SplitAt(Name, '/');
}

bool IsAbsolute(const std::string& Name)
{
    return !Name.empty() && Name.front() == '/';
}

// Names that "." and ".." do not fold: the relative path is formed from the names alone.
bool HasDotComponent(const std::string& Name)
{
    for (std::string_view part : Components(Name))
        if (part == "." || part == "..")
            return true;
    return false;
}

void CheckParts(const std::string& Name, const std::string& NewExt)
{
    const std::string folder = ExtractFilePath(Name);
    const std::string file = ExtractFileName(Name);
    Require(folder + file == Name);
    Require(folder.empty() || folder.back() == '/');
    Require(file.find('/') == std::string::npos);

    const std::string ext = ExtractFileExt(Name);
    Require(Name.ends_with(ext));
    Require(ext.size() <= file.size());
    Require(ext.empty() || (ext.front() == '.' && ext.find('.', 1) == std::string::npos));
    Require(ext.empty() == (file.find('.') == std::string::npos));

    const std::string stem = Name.substr(0, Name.size() - ext.size());
    Require(ChangeFileExt(Name, ext) == Name);
    Require(ChangeFileExt(Name, NewExt) == stem + NewExt);
}

// Folded: absolute, no empty, "." or ".." component, and folding again changes nothing.
void CheckExpanded(const std::string& Name)
{
    const std::string expanded = ExpandFileName(Name);
    Require(IsAbsolute(expanded));
    const std::vector<std::string_view> parts = Components(expanded);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        Require(parts[i] != "." && parts[i] != "..");
        Require(!parts[i].empty() || last);
    }
    Require(ExpandFileName(expanded) == expanded);
}

void CheckRelative(const std::string& Base, const std::string& Target)
{
    const std::string relative = ExtractRelativePath(Base, Target);
    Require(relative.ends_with(ExtractFileName(Target)));
    if (!IsAbsolute(Base) || !IsAbsolute(Target) || HasDotComponent(Base) || HasDotComponent(Target))
        return;
    Require(!IsAbsolute(relative));
    Require(ExpandFileName(ExtractFilePath(Base) + relative) == ExpandFileName(Target));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const std::string_view input(reinterpret_cast<const char*>(Data), Size);
    const std::size_t split = input.find('\0');
    const std::string base(input.substr(0, split));
    const std::string_view rest = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    const std::size_t extSplit = rest.find('\0');
    const std::string target(rest.substr(0, extSplit));
    const std::string newExt(extSplit == std::string_view::npos ? std::string_view() : rest.substr(extSplit + 1));

    for (const std::string& name : {base, target}) {
        CheckParts(name, newExt);
        if (IsAbsolute(name))  // a relative name would depend on the current directory
            CheckExpanded(name);
    }
    CheckRelative(base, target);
    return 0;
}

#include "platform/filenames.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <vector>

namespace FileNames {

namespace {

constexpr char Delimiter = '/';

std::size_t NamePartStart(const std::string& Name)
{
    const std::size_t slash = Name.rfind(Delimiter);
    return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's "."; npos when the name part has none.
std::size_t ExtensionStart(const std::string& Name)
{
    const std::size_t dot = Name.rfind('.');
    return dot != std::string::npos && dot >= NamePartStart(Name) ? dot : std::string::npos;
}

std::vector<std::string_view> SplitAtDelimiter(std::string_view Text)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = Text.find(Delimiter, start);
        parts.push_back(Text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// "" when there is none (it was removed, or cannot be read).
std::string CurrentDirectory()
{
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return std::string();
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

}  // namespace

std::string ExtractFileExt(const std::string& Name)
{
    const std::size_t dot = ExtensionStart(Name);
    return dot == std::string::npos ? std::string() : Name.substr(dot);
}

std::string ExtractFilePath(const std::string& Name)
{
    return Name.substr(0, NamePartStart(Name));
}

std::string ExtractFileName(const std::string& Name)
{
    return Name.substr(NamePartStart(Name));
}

std::string ChangeFileExt(const std::string& Name, const std::string& Ext)
{
    return Name.substr(0, ExtensionStart(Name)) + Ext;
}

// Folded by name alone, as the platform does: symbolic links are not followed. Without a
// current directory a relative name cannot be made absolute and is given back as it is.
std::string ExpandFileName(const std::string& Name)
{
    const bool absolute = !Name.empty() && Name.front() == Delimiter;
    const std::string folder = absolute ? std::string() : CurrentDirectory();
    if (Name.empty() || (!absolute && folder.empty()))
        return Name;
    const std::string full = absolute ? Name : folder + Delimiter + Name;
    std::vector<std::string_view> kept;
    for (std::string_view component : SplitAtDelimiter(full)) {
        if (component == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!component.empty() && component != ".") {
            kept.push_back(component);
        }
    }
    std::string expanded;
    for (std::string_view component : kept)
        expanded.append(1, Delimiter).append(component);
    if (expanded.empty() || Name.back() == Delimiter)
        expanded += Delimiter;
    return expanded;
}

// There are no drives, so the two names always share one; file names compare exactly, as
// POSIX names are case-sensitive.
std::string ExtractRelativePath(const std::string& BaseName, const std::string& TargetName)
{
    const std::string baseFolder = ExtractFilePath(BaseName);
    const std::string targetFolder = ExtractFilePath(TargetName);
    const std::vector<std::string_view> base = SplitAtDelimiter(baseFolder);
    const std::vector<std::string_view> target = SplitAtDelimiter(targetFolder);

    std::size_t common = 0;
    while (common < base.size() && common < target.size() && base[common] == target[common])
        ++common;

    std::string relative;
    for (std::size_t i = common; i < base.size(); ++i)
        if (!base[i].empty())
            relative += std::string("..") + Delimiter;
    for (std::size_t i = common; i < target.size(); ++i)
        if (!target[i].empty())
            relative.append(target[i]).append(1, Delimiter);
    return relative + ExtractFileName(TargetName);
}

}  // namespace FileNames

/*
 * Reads, writes and lists files for tests that check what the program left on disk. Listings are
 * sorted, so comparisons do not depend on directory order.
 */
#include "file_text.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace FileText {

std::string Read(const std::string& Path)
{
    std::ifstream file(Path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened yields no bytes, so the result is "".
    text << file.rdbuf();
    return text.str();
}

void Write(const std::string& Path, const std::string& Text)
{
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    // Flushing here makes a failed write show now rather than at close, where it would be lost.
    if (!(file << Text).flush())
        throw std::runtime_error("cannot write " + Path);  // a fixture that is not there proves nothing
}

std::vector<std::string> Entries(const std::string& Folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Tree(const std::string& Folder)
{
    std::vector<std::string> paths;
    // "Folder/a/b.txt" is listed as "a/b.txt".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder))
        paths.push_back(std::filesystem::relative(entry.path(), Folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool IsPackerTemporary(const std::string& Name)
{
    // ".a.123456.tmp" has 13 characters. Only the length, the leading dot and the ending are
    // checked, not the six characters themselves.
    constexpr std::size_t shortest = std::string_view(".a.123456.tmp").size();  // a one-letter name
    return Name.size() >= shortest && Name.starts_with('.') && Name.ends_with(".tmp");
}

}  // namespace FileText

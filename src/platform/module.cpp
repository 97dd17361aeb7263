#include "platform/module.h"

#include <filesystem>
#include <system_error>

#include "platform/filenames.h"

namespace {

std::string& OverriddenPath()
{
    static std::string path;
    return path;
}

std::string RealPath()
{
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : exe.string();
}

// Started through a link, the kernel already names the file the link points to; a path set
// by a test may be such a link, and it means the same.
std::string Resolved(const std::string& Path)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(Path, error);
    return error ? Path : resolved.string();
}

}  // namespace

namespace Module {

std::string Path()
{
    if (!OverriddenPath().empty())
        return Resolved(OverriddenPath());
    static const std::string real = RealPath();
    return real;
}

std::string FileName()
{
    return FileNames::ExtractFileName(Path());
}

std::string Folder()
{
    return FileNames::ExtractFilePath(Path());
}

void SetPathForTesting(const std::string& path)
{
    OverriddenPath() = path;
}

}  // namespace Module

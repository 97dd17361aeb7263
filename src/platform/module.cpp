#include "platform/module.h"

#include <filesystem>
#include <system_error>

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

}  // namespace

namespace Module {

std::string Path()
{
    if (!OverriddenPath().empty())
        return OverriddenPath();
    static const std::string real = RealPath();
    return real;
}

void SetPathForTesting(const std::string& path)
{
    OverriddenPath() = path;
}

}  // namespace Module

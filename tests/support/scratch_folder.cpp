#include "scratch_folder.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

ScratchFolder::ScratchFolder()
{
    char pattern[] = "/tmp/packdrop-test-XXXXXX";
    if (!mkdtemp(pattern))
        throw std::runtime_error("cannot make a scratch folder under /tmp");
    FPath = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;  // a leftover under /tmp is no reason to fail a test
    std::filesystem::remove_all(FPath, ignored);
}

std::string ScratchFolder::File(const std::string& Name) const
{
    return FPath + "/" + Name;
}

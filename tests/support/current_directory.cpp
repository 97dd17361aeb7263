/*
 * Switches the working directory for a scope and restores it, turning a failed chdir into a test
 * failure.
 */
#include "current_directory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

CurrentDirectory::CurrentDirectory(const std::string& Folder) : FOld(std::filesystem::current_path().string())
{
    EXPECT_EQ(chdir(Folder.c_str()), 0) << Folder;
}

CurrentDirectory::~CurrentDirectory()
{
    EXPECT_EQ(chdir(FOld.c_str()), 0) << FOld;
}

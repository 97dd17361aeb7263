/*
 * Builds the words and plan files the test packer reads. Every value goes through PlanCodec, so it
 * matches what the packer decodes. Plan collects rule lines in memory, and nothing reaches disk
 * until Install. Install writes the file and sets TESTPACKER_PLAN for this process and the
 * children it starts afterwards.
 */
#include "testpacker_plan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "../testpacker/plan_codec.h"

namespace TestPacker {

std::string Path()
{
    // TESTPACKER_PATH must be defined when this file is compiled.
    return TESTPACKER_PATH;
}

std::string Action(std::string_view name, std::string_view value)
{
    std::string word(name);
    // With no value the word is the bare name: Action("fds") gives "fds", and Action("stdout", "")
    // gives "stdout", which writes nothing.
    if (!value.empty())
        word += "=" + PlanCodec::Encode(value);
    return word;
}

std::string Has(std::string_view text)
{
    return "has:" + PlanCodec::Encode(text);
}

std::string Arg(std::string_view text)
{
    return "arg:" + PlanCodec::Encode(text);
}

std::string Nth(int invocation)
{
    return "nth:" + std::to_string(invocation);
}

std::string FloodPattern(std::size_t Count)
{
    return PlanCodec::FloodPattern(Count);
}

std::string ActionCommand(const std::vector<std::string>& actions)
{
    // The path is quoted so a command line split at blanks keeps it whole.
    std::string command = "\"" + Path() + "\"";
    for (const std::string& action : actions)
        command += " " + action;
    return command;
}

Plan::Plan(const std::string& Folder) : FPath(Folder + "/plan") {}

Plan::~Plan()
{
    // Only the variable goes away; the plan file and any .count file beside it stay in the folder.
    unsetenv("TESTPACKER_PLAN");
}

Plan& Plan::Rule(const std::string& Selector, const std::vector<std::string>& Actions)
{
    FText += Selector;
    for (const std::string& action : Actions)
        FText += " " + action;
    FText += "\n";
    return *this;
}

void Plan::Install() const
{
    // Install rewrites the whole file with every rule added so far, so it can be called again
    // after more Rule calls.
    std::ofstream(FPath, std::ios::binary | std::ios::trunc) << FText;
    setenv("TESTPACKER_PLAN", FPath.c_str(), 1);
}

std::vector<Args> ReadLog(const std::string& LogPath)
{
    std::vector<Args> invocations;
    std::ifstream log(LogPath, std::ios::binary);
    for (std::string line; std::getline(log, line);) {
        std::optional<Args> args = PlanCodec::ParseLogLine(line);
        // A bad line records a failure but reading goes on. A missing log file gives an empty
        // result and no failure.
        EXPECT_TRUE(args.has_value()) << "malformed log line: " << line;
        if (args)
            invocations.push_back(*args);
    }
    return invocations;
}

}  // namespace TestPacker

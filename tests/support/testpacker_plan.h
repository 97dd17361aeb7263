#pragma once

// Steering the test packer (tests/testpacker/main.cpp) from a test: action words, plans and
// the argument log, so a test never spells the packer's escapes by hand.

#include <string>
#include <string_view>
#include <vector>

namespace TestPacker {

using Args = std::vector<std::string>;

// Path of the built test packer.
std::string Path();

// One action word, e.g. Action("stdout", "  word\r\n"); the value is encoded so any byte passes.
std::string Action(std::string_view name, std::string_view value = {});
// Selectors of a plan rule.
std::string Has(std::string_view text);
// Matches an argument equal to Text; use it for switches, which Has could find in a path.
std::string Arg(std::string_view text);
std::string Nth(int invocation);
inline const std::string Any = "any";
inline const std::string Default = "default";

// What the flood, output and rewrite actions write: Count bytes of "abc...z" over and over.
std::string FloodPattern(std::size_t Count);

// "<test packer>" followed by the action words, for the test packer run without a plan.
std::string ActionCommand(const std::vector<std::string>& actions);

// A plan file in Folder. Install writes it and points TESTPACKER_PLAN at it for this process
// and its children; the destructor takes the variable away again.
class Plan {
public:
    explicit Plan(const std::string& Folder);
    ~Plan();
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    Plan& Rule(const std::string& Selector, const std::vector<std::string>& Actions);
    void Install() const;
    const std::string& FilePath() const { return FPath; }

private:
    std::string FPath;
    std::string FText;
};

// Every invocation logged to LogPath by the "log" action, in order; a malformed line fails the
// calling test.
std::vector<Args> ReadLog(const std::string& LogPath);

}  // namespace TestPacker

#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "packer.h"

// The command line, as the front end and a person at a shell send it.
namespace packer {

enum class Action { Usage, License, Version, Pack, Unpack, Test, List };

struct Invocation {
    Action action = Action::Usage;
    PackOptions pack;
    bool keepBackup = false;                // -k
    bool force = false;                     // -f: a read-only target is replaced too
    bool quiet = false;                     // -q: errors only
    std::optional<std::string> outputName;  // -o FILE, for one file
    std::vector<std::string> files;
};

// A command line that cannot be carried out; reported like any other failure, with the exit
// status of its own.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments after the program name; throws UsageError for anything not understood.
Invocation ParseArguments(const std::vector<std::string>& args);

// Every switch the parser takes by its exact name, long forms included, and "--"; a switch
// with a value appears as its name alone ("-o", "--output=", "--crp-ms="), the level switches
// not at all.
std::vector<std::string> SwitchNames();

// The value of --crp-ms=N, clamped to the range libucl takes for m_size.
ucl_uint MatchSizeFromDigits(const std::string& digits);

}  // namespace packer

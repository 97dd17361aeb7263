/*
 * Turns the program's argument list into an Invocation. An empty list gives a default Invocation
 * untouched; otherwise -L or -V anywhere in the list decides the whole call before any other
 * argument is looked at. Every other call is a pack, unless -d makes it an unpack; its switches
 * are applied left to right, so a later one overrides an earlier one (for example "-9 -1" leaves
 * level 1). Exactly one file name must be given.
 */
#include "arguments.h"

#include <algorithm>
#include <map>

namespace packer {
namespace {

const std::string kMatchSizePrefix = "--crp-ms=";

bool IsLevelSwitch(const std::string& arg)
{
    // Only "-1" to "-9" match; "-0" and "-10" fall through to the unknown-switch error.
    return arg.size() == 2 && arg[0] == '-' && arg[1] >= '1' && arg[1] <= '9';
}

bool IsAllDigits(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The switches that only set a flag or a value.
using Setter = void (*)(Invocation&);
// The table is built once, on first use, and reused by every later lookup.
const std::map<std::string, Setter>& SimpleSwitches()
{
    static const std::map<std::string, Setter> switches{
        {"--no-color", [](Invocation&) {}},  // the output is always plain text
        {"--best", [](Invocation& inv) { inv.pack.level = kMaxLevel; }},
        {"--nrv2b", [](Invocation& inv) { inv.pack.method = Method::Nrv2b; }},
        {"--nrv2d", [](Invocation& inv) { inv.pack.method = Method::Nrv2d; }},
        {"--lzma", [](Invocation& inv) { inv.pack.lzma = true; }},
        {"-k", [](Invocation& inv) { inv.keepBackup = true; }},
        {"--compress-exports=0", [](Invocation& inv) { inv.pack.keepExports = true; }},
        {"--compress-icons=0", [](Invocation& inv) { inv.pack.keepIcons = true; }},
        {"-d", [](Invocation& inv) { inv.action = Action::Unpack; }},
    };
    return switches;
}

std::optional<Action> InformationSwitch(const std::string& arg)
{
    if (arg == "-L")
        return Action::License;
    if (arg == "-V")
        return Action::Version;
    return std::nullopt;
}

// -L and -V stand alone (beside --no-color): they print and touch no file.
std::optional<Action> InformationRequest(const std::vector<std::string>& args)
{
    std::optional<Action> request;
    for (const std::string& arg : args)
        if (const std::optional<Action> action = InformationSwitch(arg)) {
            if (request)
                throw UsageError("-L and -V cannot be combined");
            request = action;
        }
    // The check runs only once a request is found, so "-V --no-color" passes but "-V file" is
    // refused.
    if (request && std::any_of(args.begin(), args.end(),
                               [](const std::string& arg) { return !InformationSwitch(arg) && arg != "--no-color"; }))
        throw UsageError("-L and -V take no other arguments");
    return request;
}

void TakeFile(Invocation& inv, const std::string& arg, bool& haveFile)
{
    if (haveFile)
        throw UsageError("only one file can be named; '" + arg + "' is a second one");
    inv.file = arg;
    haveFile = true;
}

}  // namespace

// Callers pass only non-empty digit strings, since ParseArguments checks IsAllDigits first.
ucl_uint MatchSizeFromDigits(const std::string& digits)
{
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Stopping at the first value above the limit keeps the 64-bit total from overflowing on
        // very long input. Any longer number comes back as kMaxMatchSize, and leading zeros do no
        // harm: "007" gives 7.
        if (value > kMaxMatchSize)
            return kMaxMatchSize;
    }
    return static_cast<ucl_uint>(value);
}

Invocation ParseArguments(const std::vector<std::string>& args)
{
    Invocation inv;
    if (args.empty())
        return inv;
    if (const std::optional<Action> request = InformationRequest(args)) {
        inv.action = *request;
        return inv;
    }

    inv.action = Action::Pack;
    bool haveFile = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Known switches are looked up before the level and prefix tests, so "-d" and "-k" never
        // reach the unknown-switch branch.
        if (const auto simple = SimpleSwitches().find(arg); simple != SimpleSwitches().end()) {
            simple->second(inv);
        } else if (IsLevelSwitch(arg)) {
            inv.pack.level = arg[1] - '0';
        } else if (arg.starts_with(kMatchSizePrefix)) {
            const std::string digits = arg.substr(kMatchSizePrefix.size());
            if (!IsAllDigits(digits))
                throw UsageError("--crp-ms= needs a whole number, not '" + digits + "'");
            inv.pack.matchSize = MatchSizeFromDigits(digits);
        } else if (arg == "-o") {
            if (i + 1 == args.size())
                throw UsageError("-o needs a file name after it");
            if (inv.outputName)
                throw UsageError("-o can be given only once");
            // The next argument is taken as the name even if it starts with '-'.
            inv.outputName = args[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unknown switch '" + arg + "' (run without arguments for help)");
        } else {
            TakeFile(inv, arg, haveFile);
        }
    }
    if (!haveFile)
        throw UsageError("no file named (run without arguments for help)");
    return inv;
}

}  // namespace packer

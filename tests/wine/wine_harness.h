#pragma once

// What the Wine suites share: running Windows programs and the packer, reading what they said,
// what this machine's Wine can run, and the pack-and-unpack round trip every packed file passes.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "quiet_run.h"

namespace WineHarness {

enum class Machine { I686, X86_64 };

// "i686", "x86_64": also the folder of the build's fixtures for that machine.
std::string MachineName(Machine machine);
// The folder of the build's fixtures for Machine.
std::string FixtureDir(Machine machine);

// Runs a Windows program under Wine with the build's prefix; its output goes to files beside
// the program, so runs of different programs never share a file. Environment entries
// (NAME=VALUE) are added for this run only.
CapturedRun RunUnderWine(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment = {});
// Runs the stand-in packer with its output in files of Folder.
CapturedRun RunPacker(const std::vector<std::string>& args, const std::string& folder);

// Path as a Windows program under Wine names it.
std::string WindowsPath(const std::string& path);

std::string Describe(const CapturedRun& run);
// The lines of a program's output, without the carriage returns its runtime adds.
std::vector<std::string> Lines(const std::string& text);

// The little-endian number of size bytes (1 to 4) at at in bytes, which must hold them.
uint32_t Little(const std::string& bytes, size_t at, int size);

// The prefix setup probes once whether a program of each kind runs at all; "yes", or what
// went wrong. Empty when the setup has not run.
std::string ProbeResult(const std::string& name);
// Why programs of Machine do not run under the prefix's Wine, or "" when they do. Every
// machine must run: the prefix setup takes the QEMU route where the kernel runs no 32-bit code.
std::string WhyMachineCannotRun(Machine machine);

// The method switches every suite packs with: NRV2B, NRV2D, and NRV2B or LZMA, whichever is
// smaller (the LZMA loader, for every file the suites pack that has an entry point).
extern const std::vector<std::string> kMethodSwitches;

// A row of a suite that tries each machine with each method.
struct MachineAndMethod {
    Machine machine;
    std::string method;  // one of kMethodSwitches
};
// "i686_nrv2b": the row's part of a test's name.
std::string RowName(const MachineAndMethod& row);
// gtest prints a row by its name, not its bytes.
void PrintTo(const MachineAndMethod& row, std::ostream* stream);
std::vector<MachineAndMethod> EveryMachineAndMethod();

// The settings of the two OPTION switches, each tried in the suites: none, either, both.
extern const std::vector<std::vector<std::string>> kOptionSettings;
// "_default", "_icons0", "_exports0", "_icons0_exports0": a row name's part for Options.
std::string OptionsName(const std::vector<std::string>& options);

// Packs Original into Packed with Switches (method, level, options), then unpacks Packed into
// Unpacked with -d: the packer succeeds silently, leaves its input alone, really changes the
// file, packs with LZMA where --lzma asks and a loader runs, and -d gives the original back
// byte for byte.
void ExpectPacksAndUnpacks(const std::vector<std::string>& switches, const std::string& original,
                           const std::string& packed, const std::string& unpacked);

}  // namespace WineHarness

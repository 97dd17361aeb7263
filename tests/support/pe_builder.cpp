/*
 * Builds synthetic PE files, PE32 or PE32+, whose bytes follow only from a PeRecipe and its seed,
 * so tests get realistic-looking, compressible executables that are the same on every platform.
 * LayOutSections draws everything from one Random in a fixed order: resource leaves, then .text
 * from repeated instruction idioms, then .rdata from messages, pointer tables and noise with the
 * export and import directories appended, then .data and an optional .rsrc tree. BuildPe then
 * writes the DOS header, COFF header, section table with raw data, data directories and optional
 * header into one growing Writer, and records in BuiltPe where the headers, sections and
 * directories landed in the file. Changing the order of any random draw changes every fixture
 * built from the same seed.
 */
#include "pe_builder.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pe/pe_format.h"
#include "pe/pe_reader.h"

namespace pe_fixture {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Every section's virtual address is a multiple of this; the first section starts at 0x1000.
constexpr std::uint32_t kSectionAlignment = 0x1000;
// The PE signature sits here, after the DOS stub and its message, which end before 0x80.
constexpr std::uint32_t kPeOffset = 0x80;
constexpr std::uint32_t kDirectoryCount = packer::kDirectoryCount;
constexpr std::size_t kSectionHeaderSize = packer::kSectionHeaderSize;
// The optional header follows the PE signature and the COFF header directly.
constexpr std::size_t kOptionalHeaderOffset = kPeOffset + packer::kPeSignatureSize + packer::kCoffHeaderSize;
constexpr std::uint32_t kResourceLanguage = 0x409;
constexpr std::uint32_t kRtIcon = 3;
constexpr std::uint32_t kRtGroupIcon = 14;
constexpr std::uint32_t kRtManifest = 24;

// Rounds up to a multiple of a non-zero alignment and truncates to 32 bits; e.g. AlignUp(0x1234,
// 0x200) gives (0x1433 / 0x200) * 0x200 = 0x1400.
std::uint32_t AlignUp(std::size_t value, std::uint32_t alignment)
{
    return static_cast<std::uint32_t>((value + alignment - 1) / alignment * alignment);
}

// Little-endian writes at any offset; the buffer grows as needed.
class Writer {
public:
    // Public so that callers can take the finished buffer by moving it out.
    Bytes bytes;

    void Put8(std::size_t at, std::uint64_t value) { Put(at, value, 1); }
    void Put16(std::size_t at, std::uint64_t value) { Put(at, value, 2); }
    // Only the low width bytes of value are written; e.g. Put16(at, 0x12345) stores 0x45, 0x23.
    void Put32(std::size_t at, std::uint64_t value) { Put(at, value, 4); }
    void Put64(std::size_t at, std::uint64_t value) { Put(at, value, 8); }

    // Writes no terminating zero; strings rely on the zero fill of Grow or on a later PadTo past
    // their end.
    void PutText(std::size_t at, const std::string& text)
    {
        Grow(at + text.size());
        std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

    void PutBytes(std::size_t at, const Bytes& data)
    {
        Grow(at + data.size());
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }

    std::size_t size() const { return bytes.size(); }
    // Never shrinks the buffer.
    void PadTo(std::size_t size) { Grow(size); }

private:
    void Grow(std::size_t size)
    {
        // New bytes are zero, which the directories rely on for their terminating entries and
        // unused fields.
        if (bytes.size() < size)
            bytes.resize(size, 0);
    }

    // Writes value's low bytes least significant first, growing the buffer first so any offset is
    // valid.
    void Put(std::size_t at, std::uint64_t value, int width)
    {
        Grow(at + width);
        for (int i = 0; i < width; ++i)
            bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
};

// splitmix64: the same numbers on every platform, unlike the standard distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next()
    {
        // Each call advances the state by a fixed odd constant and mixes it, so one seed always
        // yields the same sequence.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // bound must be non-zero, or the modulo divides by zero; every caller passes at least 1.
    std::uint32_t Below(std::uint32_t bound) { return static_cast<std::uint32_t>(Next() % bound); }

private:
    std::uint64_t state_;
};

// A virtualSize of 0 is replaced by the content size when the section is placed.
struct Section {
    std::string name;
    Bytes content;
    std::uint32_t virtualAddress = 0;
    std::uint32_t virtualSize = 0;
    std::uint32_t characteristics = 0;
};

constexpr std::uint32_t kCode = 0x60000020;       // code, execute, read
constexpr std::uint32_t kReadOnly = 0x40000040;   // initialised data, read
constexpr std::uint32_t kReadWrite = 0xC0000040;  // initialised data, read, write

// --- .text: functions built from common instruction patterns -------------------------

void Emit32(Bytes& code, std::uint32_t value)
{
    // Little-endian, appended at the end of code.
    for (int i = 0; i < 4; ++i)
        code.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A value as compilers leave them: mostly small, sometimes an address, now and then anything.
std::uint32_t Immediate(Random& random)
{
    // Cases 0 to 3 each come one time in eight, the default half the time; case 0 reaches at most
    // 0x00401000 + 16 * 0x3FFF = 0x00440FF0.
    switch (random.Below(8)) {
    case 0: return 0x00401000 + 16 * random.Below(0x4000);
    case 1: return 0x00403000 + 4 * random.Below(0x1000);
    case 2: return random.Below(0x10000);
    case 3: return static_cast<std::uint32_t>(random.Next());
    default: return random.Below(64);
    }
}

// Appends one instruction of 14 kinds; reg picks a register, disp is half the time a multiple of 4
// below 64 and otherwise any byte, and starts holds offsets within code that a relative call may
// target.
void EmitInstruction(Bytes& code, Random& random, const std::vector<std::uint32_t>& starts)
{
    const auto emit = [&code](std::initializer_list<std::uint8_t> bytes) { code.insert(code.end(), bytes); };
    const std::uint8_t reg = static_cast<std::uint8_t>(random.Below(8));
    const std::uint8_t disp = static_cast<std::uint8_t>(random.Below(2) ? 4 * random.Below(16) : random.Below(256));
    // clang-format off
    switch (random.Below(14)) {
    case 0: emit({0x8B, static_cast<std::uint8_t>(0x45 | reg << 3), disp}); break;  // mov r32, [ebp+d8]
    case 1: emit({0x89, static_cast<std::uint8_t>(0x45 | reg << 3), disp}); break;  // mov [ebp+d8], r32
    case 2: emit({0x85, static_cast<std::uint8_t>(0xC0 | reg << 3 | reg), 0x74, disp}); break;  // test; jz
    case 3: emit({0x33, static_cast<std::uint8_t>(0xC0 | reg << 3 | reg)}); break;  // xor r, r
    case 4: emit({0x83, static_cast<std::uint8_t>(0xF8 | reg), disp}); break;        // cmp r, d8
    case 5: emit({0x68}); Emit32(code, Immediate(random)); break;                    // push imm32
    case 6:                                                                          // call an earlier function
        // The rel32 is measured from the end of the instruction: with 0x20 bytes before the call,
        // code is 0x21 long after the opcode, the instruction ends at 0x25, and a call to offset 0
        // stores 0 - 0x25.
        emit({0xE8});
        Emit32(code, starts[random.Below(static_cast<std::uint32_t>(starts.size()))] -
                         static_cast<std::uint32_t>(code.size() + 4));
        break;
    case 7: emit({static_cast<std::uint8_t>(0x50 | reg)}); break;                    // push r
    case 8: emit({static_cast<std::uint8_t>(0xB8 | reg)}); Emit32(code, Immediate(random)); break;  // mov r, imm32
    case 9: emit({0x8D, static_cast<std::uint8_t>(0x85 | reg << 3)}); Emit32(code, Immediate(random)); break;  // lea
    // The second opcode byte ranges over 0x84 to 0x8F, the conditional near jumps.
    case 10: emit({0x0F, static_cast<std::uint8_t>(0x84 + random.Below(12))}); Emit32(code, random.Below(0x800)); break;  // jcc rel32
    case 11: emit({0xFF, 0x15}); Emit32(code, 0x00402000 + 4 * random.Below(300)); break;  // call [import]
    case 12: emit({0x8B, static_cast<std::uint8_t>(0xC0 | reg << 3 | random.Below(8))}); break;  // mov r, r
    default: emit({0x83, 0xC4, static_cast<std::uint8_t>(4 * random.Below(16))}); break;  // add esp, d8
    }
    // clang-format on
}

// Compilers repeat themselves: the same short sequences (argument set-up, error checks,
// epilogues) come back all over a program, which is what makes code compress.
std::vector<Bytes> MakeIdioms(Random& random, const std::vector<std::uint32_t>& starts)
{
    // 2048 idioms of 2 to 9 instructions each; they are built while starts holds only offset 0, so
    // their calls aim at the start of their own buffer.
    std::vector<Bytes> idioms(2048);
    for (Bytes& idiom : idioms) {
        const std::uint32_t length = 2 + random.Below(8);
        for (std::uint32_t i = 0; i < length; ++i)
            EmitInstruction(idiom, random, starts);
    }
    return idioms;
}

// Skewed toward the first few, as the commonest idioms are.
const Bytes& PickIdiom(const std::vector<Bytes>& idioms, Random& random)
{
    // The inner draw bounds the outer one, so low indices come far more often than high ones while
    // index 0 to size - 1 all stay reachable.
    return idioms[random.Below(random.Below(static_cast<std::uint32_t>(idioms.size())) + 1)];
}

// Writes a prologue and matching epilogue for the chosen width around 3 to 26 pieces, each either
// a shared idiom or one fresh instruction, then pads with 0xCC so that the next function starts on
// a 16-byte boundary of the whole buffer.
void EmitFunction(Bytes& code, Random& random, bool pe32Plus, const std::vector<Bytes>& idioms,
                  const std::vector<std::uint32_t>& starts)
{
    const auto emit = [&code](std::initializer_list<std::uint8_t> bytes) { code.insert(code.end(), bytes); };
    // The frame size byte is 8 + 16k for PE32+ (8 to 120) and 4 to 128 in steps of 4 for PE32.
    if (pe32Plus)
        emit({0x48, 0x89, 0x5C, 0x24, 0x08, 0x48, 0x83, 0xEC, static_cast<std::uint8_t>(8 + 16 * random.Below(8))});
    else
        emit({0x55, 0x8B, 0xEC, 0x83, 0xEC, static_cast<std::uint8_t>(4 * (1 + random.Below(32)))});
    const std::uint32_t pieces = 3 + random.Below(24);
    for (std::uint32_t i = 0; i < pieces; ++i) {
        if (random.Below(2) == 0) {
            const Bytes& idiom = PickIdiom(idioms, random);
            code.insert(code.end(), idiom.begin(), idiom.end());
        } else {
            if (pe32Plus && random.Below(3) == 0)
                code.push_back(static_cast<std::uint8_t>(0x48 | random.Below(8)));  // REX prefix
            EmitInstruction(code, random, starts);
        }
    }
    if (pe32Plus)
        emit({0x48, 0x8B, 0x5C, 0x24, 0x30, 0x48, 0x83, 0xC4, 0x28, 0xC3});
    else
        emit({0x8B, 0xE5, 0x5D, 0xC3});
    while (code.size() % 16 != 0)
        code.push_back(0xCC);
}

// Fills code with whole functions until it reaches size, then cuts the last one off;
// functionStarts receives offset 0 once more than functions start there, plus each function's
// start.
Bytes MakeCode(std::size_t size, Random& random, bool pe32Plus, std::vector<std::uint32_t>& functionStarts)
{
    Bytes code;
    // Seeded before the idioms are made so their calls have a target.
    functionStarts.push_back(0);
    const std::vector<Bytes> idioms = MakeIdioms(random, functionStarts);
    while (code.size() < size) {
        // Pushed before the function is emitted, so a function may call its own start.
        functionStarts.push_back(static_cast<std::uint32_t>(code.size()));
        EmitFunction(code, random, pe32Plus, idioms, functionStarts);
    }
    // The cut can leave the last function without its epilogue.
    code.resize(size);
    // Starts at or past the cut point no longer lie in .text; with size 0 even the first 0 goes,
    // leaving the list empty.
    functionStarts.erase(std::remove_if(functionStarts.begin(), functionStarts.end(),
                                        [size](std::uint32_t start) { return start >= size; }),
                         functionStarts.end());
    return code;
}

// --- .rdata: messages, pointer tables, constants --------------------------------------

// Words made of syllables, so messages repeat as a program's strings do without being few.
std::string Word(Random& random)
{
    // Sixteen syllables, one to four per word, so words recur often without the set being small.
    static const std::array<const char*, 16> kSyllables{"pa", "ck", "dro", "fi",  "le", "set", "win", "dow",
                                                        "er", "ro", "in",  "val", "op", "en",  "com", "ress"};
    std::string word;
    const std::uint32_t syllables = 1 + random.Below(4);
    for (std::uint32_t i = 0; i < syllables; ++i)
        word += kSyllables[random.Below(kSyllables.size())];
    return word;
}

void AppendMessage(Bytes& data, Random& random)
{
    // Two to ten words, about one in six a number below 100000, the last followed by a full stop.
    const std::uint32_t words = 2 + random.Below(9);
    std::string message;
    for (std::uint32_t i = 0; i < words; ++i) {
        message += random.Below(6) == 0 ? std::to_string(random.Below(100000)) : Word(random);
        message += i + 1 == words ? "." : " ";
    }
    data.insert(data.end(), message.begin(), message.end());
    // The message's terminating zero, then zeros up to a multiple of 4 of data's length.
    data.push_back(0);
    while (data.size() % 4 != 0)
        data.push_back(0);
}

// Tables of constants that do not compress (hash tables, packed images).
void AppendNoise(Bytes& data, Random& random)
{
    // 16 to 256 bytes of random output, which does not compress.
    const std::uint32_t length = 16 * (1 + random.Below(16));
    for (std::uint32_t i = 0; i < length; ++i)
        data.push_back(static_cast<std::uint8_t>(random.Next()));
}

// Appends 4 to 31 ascending addresses of pointer width, each 16 to 128 above the one before,
// starting near the usual image base for the width.
void AppendPointerTable(Bytes& data, Random& random, bool pe32Plus)
{
    const std::uint64_t base = pe32Plus ? 0x140001000ull : 0x00401000ull;
    const std::uint32_t count = 4 + random.Below(28);
    std::uint64_t address = base + 16 * random.Below(0x4000);
    for (std::uint32_t i = 0; i < count; ++i, address += 16 * (1 + random.Below(8)))
        for (int b = 0; b < (pe32Plus ? 8 : 4); ++b)
            data.push_back(static_cast<std::uint8_t>(address >> (8 * b)));
}

Bytes MakeData(std::size_t size, Random& random, bool pe32Plus)
{
    // 512 prepared messages; each is a multiple of 4 long, as every kind of chunk below is, so
    // chunks stay 4-aligned until the final cut.
    std::vector<Bytes> phrases(512);
    for (Bytes& phrase : phrases)
        AppendMessage(phrase, random);
    Bytes data;
    while (data.size() < size) {
        // Out of 16 draws: 1 noise, 3 runs of 8 to 64 zeros, 4 pointer tables, 1 new message and 7
        // repeats of a prepared message, skewed toward the first.
        switch (random.Below(16)) {
        case 0: AppendNoise(data, random); break;
        case 1:
        case 2:
        case 3: data.insert(data.end(), 8 * (1 + random.Below(8)), 0); break;
        case 4:
        case 5:
        case 6:
        case 7: AppendPointerTable(data, random, pe32Plus); break;
        case 8: AppendMessage(data, random); break;
        default: {  // a program uses its messages and names more than once
            const Bytes& phrase = phrases[random.Below(random.Below(static_cast<std::uint32_t>(phrases.size())) + 1)];
            data.insert(data.end(), phrase.begin(), phrase.end());
            break;
        }
        }
    }
    // The last chunk usually overshoots, so data is cut to exactly size.
    data.resize(size);
    return data;
}

// --- the export directory, at the end of .rdata ----------------------------------------

FileRange AppendExports(Writer& rdata, std::uint32_t rdataRva, const std::vector<std::string>& exports,
                        const std::vector<std::uint32_t>& functionRvas)
{
    // Sorted names get the function addresses in sorted order, so which function a name maps to
    // depends on its place in the sort.
    std::vector<std::string> names = exports;
    std::sort(names.begin(), names.end());  // the name table is searched by halves
    const std::size_t count = names.size();
    // Layout from a 16-aligned start: the 40-byte directory, then address, name-pointer and
    // ordinal tables, then the DLL name and the names; with 3 names and start S the tables are at
    // S+40, S+52 and S+64 and the strings begin at S+70.
    const std::size_t start = AlignUp(rdata.size(), 16);
    const std::size_t functions = start + 40;
    const std::size_t namePointers = functions + 4 * count;
    const std::size_t ordinals = namePointers + 4 * count;
    std::size_t strings = ordinals + 2 * count;
    // rdataRva is where .rdata's content will start, so an offset in this buffer plus rdataRva is
    // its RVA.
    const auto rva = [rdataRva](std::size_t offset) { return rdataRva + static_cast<std::uint32_t>(offset); };

    const std::string dllName = "packdrop-fixture.dll";
    rdata.Put32(start + 4, 0x5F5E1000);  // time stamp
    rdata.Put32(start + 12, rva(strings));
    rdata.PutText(strings, dllName);
    strings += dllName.size() + 1;
    rdata.Put32(start + 16, 1);  // ordinal base
    rdata.Put32(start + 20, count);
    rdata.Put32(start + 24, count);
    rdata.Put32(start + 28, rva(functions));
    rdata.Put32(start + 32, rva(namePointers));
    rdata.Put32(start + 36, rva(ordinals));
    for (std::size_t i = 0; i < count; ++i) {
        // Functions cycle through functionRvas, so more names than functions reuse addresses; an
        // empty functionRvas would divide by zero here.
        rdata.Put32(functions + 4 * i, functionRvas[i % functionRvas.size()]);
        rdata.Put32(namePointers + 4 * i, rva(strings));
        // The ordinal table holds each name's index into the address table, here the same index.
        rdata.Put16(ordinals + 2 * i, i);
        rdata.PutText(strings, names[i]);
        strings += names[i].size() + 1;
    }
    // Writes the last name's terminating zero, which PutText does not.
    rdata.PadTo(strings);
    // The range runs from the directory through the last name's terminator.
    return {start, strings - start};
}

// --- the import directory, after the exports -------------------------------------------

// The descriptors, then for each DLL its lookup and address tables (one function by name), the
// function's hint and name, and the DLL's name.
FileRange AppendImports(Writer& rdata, std::uint32_t rdataRva, const std::vector<std::string>& dlls, bool pe32Plus)
{
    const std::uint32_t pointer = pe32Plus ? 8 : 4;
    const auto putPointer = [&](std::size_t at, std::uint64_t value) {
        pe32Plus ? rdata.Put64(at, value) : rdata.Put32(at, value);
    };
    const auto rva = [rdataRva](std::size_t offset) { return rdataRva + static_cast<std::uint32_t>(offset); };
    const std::string function = "PackdropImported";
    const std::size_t start = AlignUp(rdata.size(), 16);
    // One 20-byte descriptor per DLL plus an all-zero one that ends the list, left zero by Grow.
    const std::size_t directorySize = 20 * (dlls.size() + 1);
    std::size_t at = start + directorySize;
    for (std::size_t i = 0; i < dlls.size(); ++i) {
        // For each DLL: a lookup table and an address table of two pointers each (one entry and a
        // zero end), the 2-byte hint left zero with the function name, and the DLL name.
        const std::size_t lookup = AlignUp(at, pointer);
        const std::size_t slots = lookup + 2 * pointer;
        const std::size_t hintName = slots + 2 * pointer;
        // With the 16-character function name the DLL name starts 19 bytes after the hint.
        const std::size_t name = hintName + 2 + function.size() + 1;
        putPointer(lookup, rva(hintName));
        putPointer(slots, rva(hintName));
        rdata.PutText(hintName + 2, function);
        rdata.PutText(name, dlls[i]);
        at = name + dlls[i].size() + 1;
        const std::size_t descriptor = start + 20 * i;
        rdata.Put32(descriptor, rva(lookup));
        rdata.Put32(descriptor + 12, rva(name));
        rdata.Put32(descriptor + 16, rva(slots));
    }
    rdata.PadTo(at);
    // The returned size covers the descriptors only, not the tables and names after them.
    return {start, directorySize};
}

// --- .rsrc: a three-level resource tree (type, name, language) -------------------------

struct Leaf {
    // Resource type, one of the kRt values.
    std::uint32_t type;
    std::uint32_t id;
    Bytes data;
};

// A 32-bit icon bitmap: a 40-byte header, pixels rows of 4-byte colours, then a zeroed AND mask;
// for 16 pixels that is 40 + 1024 + 16 * 4 = 1128 bytes.
Bytes IconImage(int pixels, Random& random)
{
    Writer image;
    image.Put32(0, 40);  // BITMAPINFOHEADER
    image.Put32(4, pixels);
    // The height counts both the colour rows and the mask rows, hence twice the width.
    image.Put32(8, 2 * pixels);  // colour and mask rows
    image.Put16(12, 1);
    image.Put16(14, 32);
    const std::uint32_t tint = random.Below(256);
    std::size_t at = 40;
    for (int y = 0; y < pixels; ++y)
        for (int x = 0; x < pixels; ++x, at += 4) {
            // Pixels inside a disc around the centre are opaque and tinted; all others are zero,
            // fully transparent.
            const bool inside =
                (x - pixels / 2) * (x - pixels / 2) + (y - pixels / 2) * (y - pixels / 2) < pixels * pixels / 5;
            image.Put32(at,
                        inside ? 0xFF000000u | (tint << 16) | (static_cast<std::uint32_t>(4 * x) << 8) | (4 * y) : 0);
        }
    // Each mask row is (pixels + 7) / 8 bytes rounded up to 4; for 48 pixels that is 8 bytes a
    // row.
    image.PadTo(at + pixels * AlignUp((pixels + 7) / 8, 4));  // AND mask, all clear
    return image.bytes;
}

// A 6-byte group header, then one 14-byte entry per icon naming its size, bit count, byte length
// and resource id.
Bytes GroupIcon(const std::vector<Leaf>& icons)
{
    Writer group;
    group.Put16(2, 1);  // type: icon
    group.Put16(4, icons.size());
    for (std::size_t i = 0; i < icons.size(); ++i) {
        const std::size_t at = 6 + 14 * i;
        // Reads the low byte of the width from the icon's own header, so a 256-pixel icon would
        // record 0.
        const std::uint32_t pixels = icons[i].data[4];
        group.Put8(at, pixels);
        group.Put8(at + 1, pixels);
        group.Put16(at + 4, 1);
        group.Put16(at + 6, 32);
        group.Put32(at + 8, icons[i].data.size());
        group.Put16(at + 12, icons[i].id);
    }
    return group.bytes;
}

Bytes ManifestText()
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
        "  <assemblyIdentity type=\"win32\" name=\"packdrop.fixture\" version=\"1.0.0.0\"/>\r\n"
        "  <trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\r\n"
        "    <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\r\n"
        "  </requestedPrivileges></security></trustInfo>\r\n"
        "</assembly>\r\n";
    // The text without a terminating zero.
    return Bytes(text.begin(), text.end());
}

// Icons get ids 1, 2, 3 and so on with widths 16, 32, 48; the group icon and the manifest each get
// id 1. The order, icons, group, manifest, is by type and then id, which LayOutResources needs.
std::vector<Leaf> MakeLeaves(const PeRecipe& recipe, Random& random)
{
    std::vector<Leaf> icons;
    for (int i = 0; i < recipe.iconCount; ++i)
        icons.push_back({kRtIcon, static_cast<std::uint32_t>(i + 1), IconImage(16 * (i + 1), random)});
    std::vector<Leaf> leaves = icons;
    if (!icons.empty())
        leaves.push_back({kRtGroupIcon, 1, GroupIcon(icons)});
    if (recipe.manifest)
        leaves.push_back({kRtManifest, 1, ManifestText()});
    return leaves;
}

struct ResourceLayout {
    Bytes content;
    // One range per leaf, in leaf order, giving where its data lies in content.
    std::vector<FileRange> leafData;  // offsets inside content, one per leaf
};

// Directories first (root, then one per type, then one per name), then the data entries,
// then the data, each aligned to 8 bytes. Leaves come sorted by type and id.
ResourceLayout LayOutResources(const std::vector<Leaf>& leaves, std::uint32_t sectionRva)
{
    // Distinct types in order; collapsing only neighbours is right because leaves come sorted by
    // type.
    std::vector<std::uint32_t> types;
    for (const Leaf& leaf : leaves)
        if (types.empty() || types.back() != leaf.type)
            types.push_back(leaf.type);

    // A directory is a 16-byte header plus 8 bytes per entry.
    const auto directorySize = [](std::size_t entries) { return 16 + 8 * entries; };
    std::vector<std::size_t> typeDirectory;
    std::size_t at = directorySize(types.size());
    for (std::uint32_t type : types) {
        typeDirectory.push_back(at);
        at += directorySize(
            std::count_if(leaves.begin(), leaves.end(), [type](const Leaf& l) { return l.type == type; }));
    }
    std::vector<std::size_t> nameDirectory;
    // One directory per leaf holding its single language entry.
    for (std::size_t i = 0; i < leaves.size(); ++i, at += directorySize(1))
        nameDirectory.push_back(at);
    const std::size_t dataEntries = at;
    // With three icons, a group and a manifest the root takes 40 bytes, the type directories 40,
    // 24 and 24, the five name directories 24 each, so data entries start at 248 and data at 248 +
    // 80 = 328.
    std::size_t dataAt = dataEntries + 16 * leaves.size();

    Writer rsrc;
    // The high bit marks an entry that leads to another directory rather than to a data entry.
    constexpr std::uint32_t kSubdirectory = 0x80000000;
    // The root's count of id entries; the name-entry count before it stays zero.
    rsrc.Put16(14, types.size());
    std::vector<std::size_t> typeFill(types.size(), 0);
    ResourceLayout layout;
    for (std::size_t t = 0; t < types.size(); ++t) {
        rsrc.Put32(16 + 8 * t, types[t]);
        rsrc.Put32(20 + 8 * t, kSubdirectory | typeDirectory[t]);
    }
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const std::size_t t = std::find(types.begin(), types.end(), leaves[i].type) - types.begin();
        // typeFill counts the entries written so far in each type directory, and its header's
        // count is rewritten each time until it holds the total.
        const std::size_t entry = typeDirectory[t] + 16 + 8 * typeFill[t]++;
        rsrc.Put16(typeDirectory[t] + 14, typeFill[t]);
        rsrc.Put32(entry, leaves[i].id);
        rsrc.Put32(entry + 4, kSubdirectory | nameDirectory[i]);

        rsrc.Put16(nameDirectory[i] + 14, 1);
        rsrc.Put32(nameDirectory[i] + 16, kResourceLanguage);
        // The language entry points at the data entry without the high bit, since it is a leaf.
        rsrc.Put32(nameDirectory[i] + 20, dataEntries + 16 * i);

        dataAt = AlignUp(dataAt, 8);
        // A data entry holds the RVA of the data, not its offset in the section, hence sectionRva.
        rsrc.Put32(dataEntries + 16 * i, sectionRva + dataAt);
        rsrc.Put32(dataEntries + 16 * i + 4, leaves[i].data.size());
        rsrc.PutBytes(dataAt, leaves[i].data);
        layout.leafData.push_back({dataAt, leaves[i].data.size()});
        dataAt += leaves[i].data.size();
    }
    layout.content = rsrc.bytes;
    return layout;
}

// --- headers ------------------------------------------------------------------------------

void WriteDosHeader(Writer& file)
{
    // The DOS header: signature, page counts, header size and relocation table offset, then
    // e_lfanew pointing at kPeOffset.
    file.PutText(0, "MZ");
    file.Put16(2, 0x90);
    file.Put16(4, 3);
    file.Put16(8, 4);  // header paragraphs
    file.Put16(0x18, 0x40);
    file.Put32(packer::kLfanewOffset, kPeOffset);
    // A short DOS stub program at 0x40, and its message right after it.
    file.PutBytes(0x40, {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21});
    file.PutText(0x4E, "This program cannot be run in DOS mode.\r\r\n$");
}

struct Directories {
    // One (RVA, size) pair per data directory; a pair left zero marks the directory as absent.
    std::array<std::pair<std::uint32_t, std::uint32_t>, kDirectoryCount> entries{};
};

// Fills the optional header; it needs the section sizes and directories, which is why BuildPe
// writes it last.
void WriteOptionalHeader(Writer& file, std::size_t at, const PeRecipe& recipe, const std::vector<Section>& sections,
                         const Directories& directories, std::uint32_t headersSize, std::uint32_t entryPoint)
{
    const bool plus = recipe.pe32Plus;
    const Section& last = sections.back();
    const packer::OptionalHeaderFields& fields = packer::FieldsOf(plus);
    file.Put16(at + PE_OPTIONAL_MAGIC, plus ? packer::kPe32PlusMagic : packer::kPe32Magic);
    file.Put8(at + 2, 14);  // linker version
    // The size of code is .text's content rounded up to the file alignment.
    file.Put32(at + 4, AlignUp(sections[0].content.size(), recipe.fileAlignment));
    file.Put32(at + fields.entryPoint, entryPoint);
    file.Put32(at + 20, sections[0].virtualAddress);
    if (plus) {
        file.Put64(at + fields.imageBase, 0x140000000ull);
    } else {
        // Only PE32 has the base-of-data field; in PE32+ these bytes belong to the 8-byte image
        // base.
        file.Put32(at + 24, sections[1].virtualAddress);
        file.Put32(at + fields.imageBase, 0x00400000);
    }
    file.Put32(at + fields.sectionAlignment, kSectionAlignment);
    file.Put32(at + fields.fileAlignment, recipe.fileAlignment);
    file.Put16(at + 40, 6);  // operating system version
    file.Put16(at + 48, 6);  // subsystem version
    // The image size is the end of the last section, rounded up to the section alignment.
    file.Put32(at + fields.sizeOfImage, AlignUp(last.virtualAddress + last.virtualSize, kSectionAlignment));
    file.Put32(at + fields.sizeOfHeaders, headersSize);
    file.Put16(at + fields.subsystem, 2);  // Windows GUI
    file.Put16(at + fields.dllCharacteristics, 0x8140);
    const std::size_t sizes = at + 72;
    const std::array<std::uint64_t, 4> stackAndHeap{0x100000, 0x1000, 0x100000, 0x1000};
    // Stack reserve and commit, then heap reserve and commit, 8 bytes each in PE32+ and 4 in PE32.
    for (std::size_t i = 0; i < stackAndHeap.size(); ++i)
        plus ? file.Put64(sizes + 8 * i, stackAndHeap[i]) : file.Put32(sizes + 4 * i, stackAndHeap[i]);
    file.Put32(at + fields.rvaCount, kDirectoryCount);
    for (std::size_t i = 0; i < kDirectoryCount; ++i) {
        const std::size_t entry = at + fields.directories + packer::kDataDirectorySize * i;
        file.Put32(entry, directories.entries[i].first);
        file.Put32(entry + 4, directories.entries[i].second);
    }
}

std::size_t OptionalHeaderSize(bool pe32Plus)
{
    // The optional header ends with the last data directory.
    return packer::FieldsOf(pe32Plus).directories + packer::kDataDirectorySize * kDirectoryCount;
}

struct SizePlan {
    std::size_t code;
    std::size_t data;
};

// Splits what the file should weigh beyond its fixed parts between code and data.
SizePlan PlanSizes(const PeRecipe& recipe)
{
    // A zero approximate size means the recipe's code and data sizes are used as they are.
    if (recipe.approximateFileSize == 0)
        return {recipe.codeSize, recipe.dataSize};
    // An estimate of headers, small sections and icons, which grow with the square of iconCount;
    // e.g. 1 MiB with 3 icons leaves 1048576 - 44032 = 1004544 bytes, split 602726 code and 401817
    // data.
    const std::size_t fixed = 0x400 + 0x600 + 4608 * recipe.iconCount * recipe.iconCount;
    // Files too small for the fixed parts still get 0x2000 bytes of code and data.
    const std::size_t rest = recipe.approximateFileSize > fixed + 0x2000 ? recipe.approximateFileSize - fixed : 0x2000;
    return {rest * 3 / 5, rest * 2 / 5};
}

// The sections in address order, with what the directories need to know about them.
struct Image {
    // Indices are fixed: 0 .text, 1 .rdata, 2 .data, 3 .rsrc; RecordDirectories and
    // WriteOptionalHeader index them directly.
    std::vector<Section> sections;  // .text, .rdata, .data and, with resources, .rsrc
    FileRange exportsInRdata;       // offsets inside .rdata's content
    FileRange importsInRdata;
    std::vector<Leaf> leaves;
    ResourceLayout resources;
};

// Draws in a fixed order, leaves first, then code, then data, so a given seed always yields the
// same file.
Image LayOutSections(const PeRecipe& recipe, Random& random)
{
    const SizePlan plan = PlanSizes(recipe);
    Image image;
    image.leaves = MakeLeaves(recipe, random);
    std::uint32_t nextRva = kSectionAlignment;
    // Gives each section the next free RVA and moves past its virtual size rounded up to 0x1000;
    // e.g. .text at 0x1000 with 0x5000 bytes puts .rdata at 0x6000.
    const auto place = [&image, &nextRva](Section section) {
        section.virtualAddress = nextRva;
        if (section.virtualSize == 0)
            section.virtualSize = static_cast<std::uint32_t>(section.content.size());
        nextRva = AlignUp(nextRva + section.virtualSize, kSectionAlignment);
        image.sections.push_back(std::move(section));
    };

    std::vector<std::uint32_t> functionStarts;
    place({".text", MakeCode(plan.code, random, recipe.pe32Plus, functionStarts), 0, 0, kCode});
    std::vector<std::uint32_t> functionRvas;
    for (std::uint32_t start : functionStarts)
        functionRvas.push_back(image.sections[0].virtualAddress + start);

    Writer rdata;
    rdata.PutBytes(0, MakeData(plan.data, random, recipe.pe32Plus));
    if (!recipe.exports.empty())
        image.exportsInRdata = AppendExports(rdata, nextRva, recipe.exports, functionRvas);
    if (!recipe.imports.empty())
        image.importsInRdata = AppendImports(rdata, nextRva, recipe.imports, recipe.pe32Plus);
    place({".rdata", rdata.bytes, 0, 0, kReadOnly});
    // A 0x3000 virtual size over 0x200 bytes of content, so the rest of .data is zero-filled in
    // memory only.
    place({".data", MakeData(0x200, random, recipe.pe32Plus), 0, 0x3000, kReadWrite});
    if (!image.leaves.empty()) {
        image.resources = LayOutResources(image.leaves, nextRva);
        place({".rsrc", image.resources.content, 0, 0, kReadOnly});
    }
    return image;
}

void WriteCoffHeader(Writer& file, const PeRecipe& recipe, std::size_t sectionCount)
{
    const packer::CoffHeaderFields& fields = packer::kCoffFields;
    // The COFF header directly follows the 4-byte-offset PE signature.
    const std::size_t coff = kPeOffset + packer::kPeSignatureSize;
    file.Put32(kPeOffset, packer::kPeSignature);
    file.Put16(coff + fields.machine, recipe.pe32Plus ? packer::kMachineAmd64 : packer::kMachineI386);
    file.Put16(coff + fields.sectionCount, sectionCount);
    file.Put32(coff + fields.timeStamp, 0x5F5E1000);
    file.Put16(coff + fields.optionalHeaderSize, OptionalHeaderSize(recipe.pe32Plus));
    file.Put16(coff + fields.characteristics,
               (recipe.pe32Plus ? 0x0022 : 0x0102) | (recipe.dll ? packer::kFileDll : 0));
}

// The section table and each section's raw data, padded to the file alignment.
void WriteSections(Writer& file, BuiltPe& built, const std::vector<Section>& sections, std::uint32_t headersSize,
                   std::uint32_t fileAlignment)
{
    // Raw data begins right after the headers, and each section follows the one before at a size
    // rounded up to the file alignment.
    std::uint32_t rawAt = headersSize;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const Section& section = sections[i];
        const std::size_t header = built.sectionTableOffset + kSectionHeaderSize * i;
        const std::uint32_t rawSize = AlignUp(section.content.size(), fileAlignment);
        const packer::SectionHeaderFields& fields = packer::kSectionFields;
        // Names here are at most 6 characters and fit the 8-byte field, which stays zero-padded.
        file.PutText(header + fields.name, section.name);
        file.Put32(header + fields.virtualSize, section.virtualSize);
        file.Put32(header + fields.virtualAddress, section.virtualAddress);
        file.Put32(header + fields.rawSize, rawSize);
        file.Put32(header + fields.rawOffset, rawAt);
        file.Put32(header + fields.characteristics, section.characteristics);
        file.PutBytes(rawAt, section.content);
        file.PadTo(rawAt + rawSize);
        // Recorded in order, so built.sections uses the same indices as the image's sections.
        built.sections.push_back({rawAt, rawSize});
        rawAt += rawSize;
    }
}

// The export, import and resource data directory entries, and where the exports' and the
// resources' bytes landed in the file.
Directories RecordDirectories(const Image& image, BuiltPe& built)
{
    // Entries 0, 1 and 2 are the export, import and resource directories of the PE format.
    Directories directories;
    if (image.importsInRdata.size != 0)
        directories.entries[1] = {image.sections[1].virtualAddress +
                                      static_cast<std::uint32_t>(image.importsInRdata.offset),
                                  static_cast<std::uint32_t>(image.importsInRdata.size)};
    if (image.exportsInRdata.size != 0) {
        directories.entries[0] = {image.sections[1].virtualAddress +
                                      static_cast<std::uint32_t>(image.exportsInRdata.offset),
                                  static_cast<std::uint32_t>(image.exportsInRdata.size)};
        // The file offset holds because .rdata's raw data is its content unchanged.
        built.exportDirectory = {built.sections[1].offset + image.exportsInRdata.offset, image.exportsInRdata.size};
    }
    if (image.leaves.empty())
        return directories;
    // With any leaves .rsrc is the fourth section, index 3.
    const std::size_t rsrcAt = built.sections[3].offset;
    directories.entries[2] = {image.sections[3].virtualAddress,
                              static_cast<std::uint32_t>(image.resources.content.size())};
    built.resourceDirectory = {rsrcAt, image.resources.content.size()};
    for (std::size_t i = 0; i < image.leaves.size(); ++i) {
        const FileRange range{rsrcAt + image.resources.leafData[i].offset, image.resources.leafData[i].size};
        // A manifest leaf is recorded as the manifest; every other leaf, icons and the group, goes
        // to iconResources.
        if (image.leaves[i].type == kRtManifest)
            built.manifest = range;
        else
            built.iconResources.push_back(range);
    }
    return directories;
}

}  // namespace

BuiltPe BuildPe(const PeRecipe& recipe)
{
    // The seed is mixed so neighbouring seeds start from different states; seed 0 starts at 11.
    Random random(recipe.seed * 0x5DEECE66Dull + 11);
    const Image image = LayOutSections(recipe, random);
    // The headers run to the end of the section table, rounded up to the file alignment; section
    // raw data starts there.
    const std::uint32_t headersSize = AlignUp(kOptionalHeaderOffset + OptionalHeaderSize(recipe.pe32Plus) +
                                                  kSectionHeaderSize * image.sections.size(),
                                              recipe.fileAlignment);

    BuiltPe built;
    built.peHeaderOffset = kPeOffset;
    built.optionalHeaderOffset = kOptionalHeaderOffset;
    built.sectionTableOffset = built.optionalHeaderOffset + OptionalHeaderSize(recipe.pe32Plus);

    Writer file;
    WriteDosHeader(file);
    WriteCoffHeader(file, recipe, image.sections.size());
    // Writes past the optional header are fine before it exists, since the Writer grows to any
    // offset.
    WriteSections(file, built, image.sections, headersSize, recipe.fileAlignment);
    const Directories directories = RecordDirectories(image, built);
    WriteOptionalHeader(file, built.optionalHeaderOffset, recipe, image.sections, directories, headersSize,
                        image.sections[0].virtualAddress);
    built.bytes = std::move(file.bytes);
    return built;
}

BuiltPe BuildLargePe(bool pe32Plus, std::size_t approximateSize, std::uint32_t seed)
{
    PeRecipe recipe;
    recipe.pe32Plus = pe32Plus;
    recipe.approximateFileSize = approximateSize;
    recipe.iconCount = 3;
    recipe.seed = seed;
    return BuildPe(recipe);
}

// Overwrites the start of .rdata's raw data with count 12-byte unwind entries, entry i covering
// .text + 16i to + 16i + 12 with its unwind data at .text + 0x800, then points the exception
// directory at them; .rdata's raw size must hold count entries.
void AddExceptionTable(BuiltPe& pe, std::uint32_t count)
{
    const packer::PeLayout layout = packer::ReadPeLayout(pe.bytes);
    const std::uint32_t text = layout.sections[0].virtualAddress;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = pe.sections[1].offset + packer::kUnwindEntrySize * i;
        packer::PutU32(pe.bytes, at, text + 16 * i);
        packer::PutU32(pe.bytes, at + 4, text + 16 * i + 12);
        packer::PutU32(pe.bytes, at + 8, text + 0x800);
    }
    // The data directories end where the section table begins, so entry k sits kDataDirectorySize
    // * (kDirectoryCount - k) bytes before it.
    const std::size_t directory =
        pe.sectionTableOffset - packer::kDataDirectorySize * (kDirectoryCount - packer::kExceptionDirectoryIndex);
    packer::PutU32(pe.bytes, directory, layout.sections[1].virtualAddress);
    packer::PutU32(pe.bytes, directory + 4, packer::kUnwindEntrySize * count);
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // Replaces any existing file; a failed open or write shows up at the flush and throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // Reads to end of file as raw bytes; an empty file gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pe_fixture

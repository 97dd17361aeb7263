#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace packer {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// What a failure says of its cause, so that no caller reads the message for it: the file is
// one the packer will not take (refusals: base/refusal_table.h); the input is damaged or lies
// about itself; a file cannot be read or written; or the packer went wrong (a check missing
// before a read).
enum class Failure : std::uint8_t { Refused, Damaged, InputOutput, Internal };

// Every failure the packer reports; what() is one line for standard error.
class PackerError : public std::runtime_error {
public:
    PackerError(const std::string& message, Failure kind) : std::runtime_error(message), kind_(kind) {}
    Failure kind() const { return kind_; }

private:
    Failure kind_;
};

// value as upper-case hexadecimal with 0x, for messages.
std::string Hex(std::uint64_t value);

// Throws PackerError(message, kind) unless condition holds.
void Require(bool condition, const std::string& message, Failure kind);

// Throws the damage of a packed file, "packed data is damaged: " + what, unless condition holds.
void RequireDamaged(bool condition, const std::string& what);

// A run of bytes inside a buffer or file.
struct ByteRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;

    std::uint64_t end() const { return offset + size; }
    bool operator==(const ByteRange&) const = default;
};

// True when [offset, offset + size) lies inside data; safe against overflow.
bool Fits(ByteView data, std::uint64_t offset, std::uint64_t size);

// Little-endian reads; a read past the end throws instead of touching memory it must not.
std::uint16_t ReadU16(ByteView data, std::uint64_t offset);
std::uint32_t ReadU32(ByteView data, std::uint64_t offset);
std::uint64_t ReadU64(ByteView data, std::uint64_t offset);

// The NUL-terminated string at offset; throws PackerError("damaged PE file: " + what ...) when
// it runs past the end.
std::string ReadString(ByteView data, std::uint64_t offset, const std::string& what);

void AppendU8(Bytes& out, std::uint8_t value);
void AppendU16(Bytes& out, std::uint16_t value);
void AppendU32(Bytes& out, std::uint32_t value);
void AppendU64(Bytes& out, std::uint64_t value);

// Little-endian writes into a buffer; the bytes must be there already.
void PutU16(Bytes& out, std::uint64_t offset, std::uint16_t value);
void PutU32(Bytes& out, std::uint64_t offset, std::uint32_t value);
void PutU64(Bytes& out, std::uint64_t offset, std::uint64_t value);

// value rounded up to a multiple of alignment (a power of two, or any non-zero value).
std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment);
void Append(Bytes& out, ByteView bytes);

// The view of range inside data; the range must fit.
ByteView Slice(ByteView data, const ByteRange& range);

// Sorts ranges and joins those that overlap or touch; empty ones are dropped.
std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges);

}  // namespace packer

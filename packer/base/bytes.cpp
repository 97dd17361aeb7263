#include "base/bytes.h"

#include <algorithm>
#include <cstdio>

namespace packer {

std::string Hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

void Require(bool condition, const std::string& message, Failure kind)
{
    if (!condition)
        throw PackerError(message, kind);
}

void RequireDamaged(bool condition, const std::string& what)
{
    Require(condition, "packed data is damaged: " + what, Failure::Damaged);
}

bool Fits(ByteView data, std::uint64_t offset, std::uint64_t size)
{
    return offset <= data.size() && size <= data.size() - offset;
}

namespace {

std::uint64_t ReadLittleEndian(ByteView data, std::uint64_t offset, int width)
{
    Require(Fits(data, offset, width), "internal error: read past the end of the data", Failure::Internal);
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | data[offset + i];
    return value;
}

void AppendLittleEndian(Bytes& out, std::uint64_t value, int width)
{
    for (int i = 0; i < width; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::uint16_t ReadU16(ByteView data, std::uint64_t offset)
{
    return static_cast<std::uint16_t>(ReadLittleEndian(data, offset, 2));
}

std::uint32_t ReadU32(ByteView data, std::uint64_t offset)
{
    return static_cast<std::uint32_t>(ReadLittleEndian(data, offset, 4));
}

std::uint64_t ReadU64(ByteView data, std::uint64_t offset)
{
    return ReadLittleEndian(data, offset, 8);
}

std::string ReadString(ByteView data, std::uint64_t offset, const std::string& what)
{
    std::string text;
    for (; offset < data.size() && data[offset] != 0; ++offset)
        text.push_back(static_cast<char>(data[offset]));
    Require(offset < data.size(), "damaged PE file: " + what + " runs past the end of the image", Failure::Damaged);
    return text;
}

void AppendU8(Bytes& out, std::uint8_t value)
{
    AppendLittleEndian(out, value, 1);
}
void AppendU16(Bytes& out, std::uint16_t value)
{
    AppendLittleEndian(out, value, 2);
}
void AppendU32(Bytes& out, std::uint32_t value)
{
    AppendLittleEndian(out, value, 4);
}
void AppendU64(Bytes& out, std::uint64_t value)
{
    AppendLittleEndian(out, value, 8);
}

namespace {

void PutLittleEndian(Bytes& out, std::uint64_t offset, std::uint64_t value, int width)
{
    Require(Fits(out, offset, width), "internal error: write past the end of the data", Failure::Internal);
    for (int i = 0; i < width; ++i)
        out[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void PutU16(Bytes& out, std::uint64_t offset, std::uint16_t value)
{
    PutLittleEndian(out, offset, value, 2);
}
void PutU32(Bytes& out, std::uint64_t offset, std::uint32_t value)
{
    PutLittleEndian(out, offset, value, 4);
}
void PutU64(Bytes& out, std::uint64_t offset, std::uint64_t value)
{
    PutLittleEndian(out, offset, value, 8);
}

std::uint64_t AlignUp(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

void Append(Bytes& out, ByteView bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

ByteView Slice(ByteView data, const ByteRange& range)
{
    Require(Fits(data, range.offset, range.size), "internal error: range past the end of the data", Failure::Internal);
    return data.subspan(range.offset, range.size);
}

std::vector<ByteRange> MergeRanges(std::vector<ByteRange> ranges)
{
    std::erase_if(ranges, [](const ByteRange& r) { return r.size == 0; });
    std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
    std::vector<ByteRange> merged;
    for (const ByteRange& range : ranges) {
        if (!merged.empty() && range.offset <= merged.back().end())
            merged.back().size = std::max(merged.back().end(), range.end()) - merged.back().offset;
        else
            merged.push_back(range);
    }
    return merged;
}

}  // namespace packer

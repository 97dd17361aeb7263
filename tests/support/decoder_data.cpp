/*
 * Builds repeatable inputs for decoder tests and compares outputs. RandomBytes and Text depend
 * only on their arguments, and Joined and Cut assemble streams. DecoderBuffers keeps the stream in
 * an allocation of its own size and the output between guard bytes. Its Result then separates what
 * the decoder wrote into dst from any change to the guards.
 */
#include "decoder_data.h"

#include <algorithm>
#include <iterator>
#include <random>

namespace decoder_data {

using packer::Bytes;

Bytes RandomBytes(std::size_t size, std::uint32_t seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    // Each draw is 32 bits; only the low byte is kept.
    for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

Bytes Text(std::size_t size)
{
    static const char* const words[] = {"the ",      "packer ", "drops ",     "a ",    "file ",
                                        "on ",       "its ",    "box, ",      "and ",  "loader ",
                                        "restores ", "every ",  "section.\n", "Then ", "it "};
    // The fixed seed makes every call give the same words, so a shorter call's text is a prefix of
    // a longer one's.
    std::mt19937 generator(7);
    std::string text;
    while (text.size() < size)
        text += words[generator() % std::size(words)];
    // The last word is cut where needed to give exactly size bytes.
    return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes joined;
    for (const Bytes& part : parts)
        joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

Bytes Cut(const Bytes& bytes, std::size_t size)
{
    // size must not exceed bytes.size().
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
}

std::string Difference(const Bytes& actual, const Bytes& expected)
{
    if (actual == expected)
        return "";
    // For an actual of size 3 and an expected of size 5 agreeing on those 3, mismatch stops at the
    // end of actual, so the difference is reported at 3.
    const auto parted = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at " + std::to_string(parted.first - actual.begin());
}

// An empty stream still gets a one-byte allocation, so src() is not null while srcSize() is 0.
DecoderBuffers::DecoderBuffers(packer::ByteView stream, std::uint32_t dstSize)
    : src_(new std::uint8_t[std::max<std::size_t>(stream.size(), 1)]),
      srcSize_(static_cast<std::uint32_t>(stream.size())), output_(kGuardSize + dstSize + kGuardSize, kGuardByte)
{
    std::copy(stream.begin(), stream.end(), src_.get());
}

Decoded DecoderBuffers::Result(int result) const
{
    // Any of the 64 bytes before or after the output that no longer holds 0xa5 shows a write
    // outside dst. A stray write of 0xa5 itself would go unseen.
    const auto isGuard = [](std::uint8_t byte) { return byte == kGuardByte; };
    Decoded decoded;
    decoded.result = result;
    decoded.output.assign(output_.begin() + kGuardSize, output_.end() - kGuardSize);
    decoded.guardsIntact = std::all_of(output_.begin(), output_.begin() + kGuardSize, isGuard) &&
                           std::all_of(output_.end() - kGuardSize, output_.end(), isGuard);
    return decoded;
}

}  // namespace decoder_data

#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "base/bytes.h"

// The data the loader's decoders are tested on, and how their outputs are compared.
namespace decoder_data {

packer::Bytes RandomBytes(std::size_t size, std::uint32_t seed);
// Words of a few sentences in an order that is the same on every run.
packer::Bytes Text(std::size_t size);
packer::Bytes Joined(std::initializer_list<packer::Bytes> parts);
// The first size bytes.
packer::Bytes Cut(const packer::Bytes& bytes, std::size_t size);
// "" when equal; otherwise where they part, without printing megabytes.
std::string Difference(const packer::Bytes& actual, const packer::Bytes& expected);

// What a decoder under test gave: its result, its output, and whether it wrote nothing else.
struct Decoded {
    int result = -1;
    packer::Bytes output;
    bool guardsIntact = false;
};

// A stream a decoder must refuse at dstSize: with the result expected, or with any error.
inline constexpr int kAnyError = -1;
struct Refusal {
    std::string name;
    packer::Bytes stream;
    std::uint32_t dstSize;
    int expected;  // the decoder's error code, or kAnyError
};

// A decoder's buffers: the stream in an allocation of its own exact size (so the sanitizers see
// a read past it) and the output with guard bytes on both sides.
class DecoderBuffers {
public:
    DecoderBuffers(packer::ByteView stream, std::uint32_t dstSize);

    const std::uint8_t* src() const { return src_.get(); }
    std::uint32_t srcSize() const { return srcSize_; }
    std::uint8_t* dst() { return output_.data() + kGuardSize; }

    // The decoder's result with what it wrote.
    Decoded Result(int result) const;

private:
    static constexpr std::size_t kGuardSize = 64;
    static constexpr std::uint8_t kGuardByte = 0xa5;

    std::unique_ptr<std::uint8_t[]> src_;
    std::uint32_t srcSize_;
    packer::Bytes output_;
};

}  // namespace decoder_data

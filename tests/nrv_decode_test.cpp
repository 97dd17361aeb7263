// The loader's NRV2B and NRV2D decoders, built for the host, against libucl: what libucl's
// compressor writes they decode to the input, as libucl's own safe decoder does; damaged
// streams and wrong sizes are refused without a write outside the output buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/codec.h"
#include "decoder_data.h"
#include "loader/decode/crc32.h"
#include "loader/decode/nrv_decode.h"
#include "pe_builder.h"

namespace {

using decoder_data::Cut;
using decoder_data::Decoded;
using decoder_data::Difference;
using decoder_data::Joined;
using decoder_data::kAnyError;
using decoder_data::RandomBytes;
using decoder_data::Refusal;
using decoder_data::Text;
using packer::Bytes;
using packer::ByteView;
using packer::Method;

constexpr Method kMethods[] = {Method::Nrv2b, Method::Nrv2d};

// Our decoder with decoder_data's buffers, which the sanitizers and guards watch.
Decoded DecodeOurs(ByteView stream, Method method, std::uint32_t dstSize)
{
    decoder_data::DecoderBuffers buffers(stream, dstSize);
    const auto decode = method == Method::Nrv2b ? nrv2b_decode : nrv2d_decode;
    return buffers.Result(decode(buffers.src(), buffers.srcSize(), buffers.dst(), dstSize));
}

Bytes Compress(ByteView data, Method method, int level)
{
    packer::CompressRequest request;
    request.method = method;
    request.level = level;
    request.config = packer::UclConfig(std::nullopt);
    return packer::UclCompress(data, request);
}

std::string Name(Method method, int level)
{
    return packer::MethodName(method) + " level " + std::to_string(level);
}

// Random bytes in which a 16-byte run comes back exactly `distance` bytes later, for each
// distance: matches just inside and just past the bounds where a far match gets longer.
Bytes RepeatsAtDistances(std::initializer_list<std::size_t> distances)
{
    Bytes data = RandomBytes(0x8000, 3);
    std::size_t at = 0x100;
    for (std::size_t distance : distances) {
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), 16,
                    data.begin() + static_cast<std::ptrdiff_t>(at + distance));
        at += distance + 0x100;
    }
    return data;
}

struct Sample {
    std::string name;
    Bytes data;
};

std::vector<Sample> Samples()
{
    return {
        {"one byte", {0x42}},
        {"zeros, long matches", Bytes(1 << 20, 0)},
        {"incompressible", RandomBytes(64 << 10, 1)},
        {"text", Text(200 << 10)},
        {"runs at the far-match bounds", RepeatsAtDistances({0x4ff, 0x500, 0x501, 0x502, 0xcff, 0xd00, 0xd01, 0xd02})},
        {"PE image", pe_fixture::BuildLargePe(true, 256 << 10).bytes},
    };
}

TEST(NrvDecode, DecodesWhatLibuclCompressesAsLibuclDoes)
{
    for (const Sample& sample : Samples())
        for (Method method : kMethods)
            for (int level : {1, 6, 9, 10}) {
                SCOPED_TRACE(sample.name + ", " + Name(method, level));
                const Bytes stream = Compress(sample.data, method, level);
                const auto size = static_cast<std::uint32_t>(sample.data.size());
                const Decoded ours = DecodeOurs(stream, method, size);
                EXPECT_EQ(ours.result, NRV_OK);
                EXPECT_TRUE(ours.guardsIntact);
                EXPECT_EQ(Difference(ours.output, sample.data), "");
                EXPECT_EQ(Difference(packer::UclDecompress(stream, method, size), sample.data), "");
            }
}

// UclCompress leaves empty data empty, so this asks libucl itself what it writes for nothing.
Bytes LibuclStreamOfNothing(Method method)
{
    std::uint8_t none = 0;
    Bytes out(256);
    ucl_uint outSize = static_cast<ucl_uint>(out.size());
    const auto compress = method == Method::Nrv2b ? ucl_nrv2b_99_compress : ucl_nrv2d_99_compress;
    EXPECT_EQ(compress(&none, 0, out.data(), &outSize, nullptr, 10, nullptr, nullptr), UCL_E_OK);
    out.resize(outSize);
    return out;
}

TEST(NrvDecode, DecodesLibuclsStreamOfNothingToNothing)
{
    ASSERT_EQ(ucl_init(), UCL_E_OK);
    for (Method method : kMethods) {
        SCOPED_TRACE(packer::MethodName(method));
        const Bytes stream = LibuclStreamOfNothing(method);
        ASSERT_FALSE(stream.empty());
        const Decoded ours = DecodeOurs(stream, method, 0);
        EXPECT_EQ(ours.result, NRV_OK);
        EXPECT_TRUE(ours.guardsIntact);
        EXPECT_EQ(DecodeOurs(stream, method, 1).result, NRV_OUTPUT_UNDERRUN);
    }
}

struct FarRepeat {
    std::string name;
    std::size_t gap;
    std::vector<int> levels;  // the levels whose window reaches that far
};

// A random block, zeros, the same block again: decoding it takes a match that reaches back
// across the gap. The stream is checked to be smaller than with a different second block, so
// the match is really there.
TEST(NrvDecode, DecodesMatchesThatReachFarBack)
{
    const FarRepeat repeats[] = {
        {"just past the NRV2B bound", 0xd00, {1, 6, 9, 10}},
        {"32 KiB", 0x8000, {1, 6, 9, 10}},
        {"60 KiB", 0xf000, {9, 10}},
        {"1 MiB", 1 << 20, {10}},
        {"6 MiB", 6 << 20, {10}},
    };
    const Bytes block = RandomBytes(4096, 11);
    const Bytes otherBlock = RandomBytes(4096, 12);
    for (const FarRepeat& repeat : repeats) {
        const Bytes zeros(repeat.gap, 0);
        const Bytes repeated = Joined({block, zeros, block});
        const Bytes unrepeated = Joined({block, zeros, otherBlock});
        for (Method method : kMethods)
            for (int level : repeat.levels) {
                SCOPED_TRACE(repeat.name + ", " + Name(method, level));
                const Bytes stream = Compress(repeated, method, level);
                ASSERT_LT(stream.size() + block.size() / 2, Compress(unrepeated, method, level).size());
                const auto size = static_cast<std::uint32_t>(repeated.size());
                const Decoded ours = DecodeOurs(stream, method, size);
                EXPECT_EQ(ours.result, NRV_OK);
                EXPECT_TRUE(ours.guardsIntact);
                EXPECT_EQ(Difference(ours.output, repeated), "");
                EXPECT_EQ(Difference(packer::UclDecompress(stream, method, size), repeated), "");
            }
    }
}

// Writes streams that libucl's compressor never makes, bit by bit in its 8-bit layout: a control
// byte is reserved where its first bit goes, so the bytes written after it follow it. It keeps
// what a correct decoder makes of the stream, for the streams that are sound.
class StreamWriter {
public:
    // Added to a match's offset field, (code - 3) * 256 + byte as the decoder computes it: the
    // first makes a code of more than 32 bits, the second a code just past the end marker's,
    // both of which only arithmetic modulo 2^32 reads as the offset meant.
    static constexpr std::uint64_t kCodePast32Bits = std::uint64_t(1) << 40;
    static constexpr std::uint64_t kCodePastEndMarker = std::uint64_t(1) << 32;
    // Added to a length: at 4 or more its code has more than 32 bits; at 1 the code is 32
    // ones, which wrap when the format adds 2 to it.
    static constexpr std::uint64_t kLengthWrap = std::uint64_t(1) << 32;

    explicit StreamWriter(Method method) : method_(method) {}

    StreamWriter& Literal(std::uint8_t value)
    {
        Bit(1);
        stream_.push_back(value);
        plain_.push_back(value);
        return *this;
    }

    StreamWriter& Literals(const Bytes& values)
    {
        for (std::uint8_t value : values)
            Literal(value);
        return *this;
    }

    // A match at a new offset; length is what the length code says, before the bytes the
    // format adds to it.
    StreamWriter& Match(std::uint64_t offset, std::uint64_t length, std::uint64_t offsetFieldExtra = 0)
    {
        Bit(0);
        const int firstLengthBit = length < 4 ? static_cast<int>(length >> 1) : 0;
        const std::uint64_t raw =
            (method_ == Method::Nrv2b ? offset - 1 : (offset - 1) * 2 + 1 - firstLengthBit) + offsetFieldExtra;
        OffsetCode((raw >> 8) + 3);
        stream_.push_back(static_cast<std::uint8_t>(raw));
        if (method_ == Method::Nrv2b)
            Bit(firstLengthBit);
        LengthRest(length);
        lastOffset_ = offset;
        Copy(offset, length);
        return *this;
    }

    StreamWriter& RepeatOffset(std::uint64_t length)
    {
        Bit(0);
        OffsetCode(2);
        Bit(length < 4 ? static_cast<int>(length >> 1) : 0);
        LengthRest(length);
        Copy(lastOffset_, length);
        return *this;
    }

    StreamWriter& End()
    {
        Bit(0);
        OffsetCode(0x1000002);
        stream_.push_back(0xff);
        return *this;
    }

    const Bytes& stream() const { return stream_; }
    const Bytes& plain() const { return plain_; }

private:
    void Bit(int bit)
    {
        if (bitsUsed_ == 8) {
            control_ = stream_.size();
            stream_.push_back(0);
            bitsUsed_ = 0;
        }
        if (bit)
            stream_[control_] |= static_cast<std::uint8_t>(0x80 >> bitsUsed_);
        ++bitsUsed_;
    }

    // The bits of value below its top bit, each followed by 1 when it is the last.
    void Gamma(std::uint64_t value)
    {
        int top = 63;
        while (!(value >> top))
            --top;
        for (int bit = top - 1; bit >= 0; --bit) {
            Bit(static_cast<int>((value >> bit) & 1));
            Bit(bit == 0);
        }
    }

    // NRV2D's code: each step after the first feeds the value through (v - 1) * 2 + bit.
    void Nrv2dCode(std::uint64_t value, int last)
    {
        const std::uint64_t head = value >> 1;
        if (head != 1) {
            Nrv2dCode((head >> 1) + 1, 0);
            Bit(static_cast<int>(head & 1));
        }
        Bit(static_cast<int>(value & 1));
        Bit(last);
    }

    void OffsetCode(std::uint64_t code) { method_ == Method::Nrv2b ? Gamma(code) : Nrv2dCode(code, 1); }

    void LengthRest(std::uint64_t length)
    {
        if (length < 4) {
            Bit(static_cast<int>(length & 1));
            return;
        }
        Bit(0);
        Gamma(length - 2);
    }

    void Copy(std::uint64_t offset, std::uint64_t length)
    {
        const std::uint64_t far = method_ == Method::Nrv2b ? 0xd00 : 0x500;
        const std::uint64_t count = length + 1 + (offset > far ? 1 : 0);
        if (offset > plain_.size() || count > (1u << 20))
            return;  // an unsound match; the stream is only good for being refused
        for (std::uint64_t i = 0; i < count; ++i)
            plain_.push_back(plain_[plain_.size() - offset]);
    }

    Method method_;
    Bytes stream_;
    Bytes plain_;
    std::size_t control_ = 0;
    int bitsUsed_ = 8;
    std::uint64_t lastOffset_ = 1;
};

// The writer and our decoder agree with libucl's decoder on a stream of every kind of match,
// at both sides of each far bound, so the damaged streams below are damaged only where meant.
TEST(NrvDecode, DecodesHandWrittenStreamsAsLibuclDoes)
{
    for (Method method : kMethods) {
        SCOPED_TRACE(packer::MethodName(method));
        StreamWriter writer(method);
        writer.Literals(RandomBytes(0xd10, 5))
            .Match(0xd00, 2)
            .Match(0xd01, 2)
            .RepeatOffset(1)
            .Match(0x500, 3)
            .Match(0x501, 3)
            .Match(1, 1000)
            .Match(0xd10, 0xd0f)
            .RepeatOffset(70)
            .End();
        const auto size = static_cast<std::uint32_t>(writer.plain().size());
        const Decoded ours = DecodeOurs(writer.stream(), method, size);
        EXPECT_EQ(ours.result, NRV_OK);
        EXPECT_TRUE(ours.guardsIntact);
        EXPECT_EQ(Difference(ours.output, writer.plain()), "");
        EXPECT_EQ(Difference(packer::UclDecompress(writer.stream(), method, size), writer.plain()), "");
    }
}

// A match of every short offset and length, ending at every distance from the end of the
// output: the copy must give the bytes the writer's model copies one at a time, however it
// overlaps itself, and never write past the output, however close to its end it ends.
TEST(NrvDecode, CopiesMatchesOfEveryShortOffsetAndLengthUpToTheOutputsEnd)
{
    const Bytes start = RandomBytes(32, 9);
    const Bytes after = RandomBytes(16, 10);
    for (Method method : kMethods)
        for (std::uint64_t offset = 1; offset <= 17; ++offset)
            for (std::uint64_t length = 1; length <= 20; ++length)
                for (std::size_t tail = 0; tail <= after.size(); ++tail) {
                    StreamWriter writer(method);
                    writer.Literals(start)
                        .Match(offset, length)
                        .Literals(Bytes(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(tail)))
                        .End();
                    const auto size = static_cast<std::uint32_t>(writer.plain().size());
                    const Decoded ours = DecodeOurs(writer.stream(), method, size);
                    if (ours.result == NRV_OK && ours.guardsIntact && ours.output == writer.plain())
                        continue;
                    ADD_FAILURE() << packer::MethodName(method) << ", offset " << offset << ", length " << length
                                  << ", " << tail << " literals after it: result " << ours.result << ", guards "
                                  << (ours.guardsIntact ? "intact" : "written") << ", "
                                  << Difference(ours.output, writer.plain());
                    return;
                }
}

// libucl's safe decoder takes dstSize as the room it has; a stream must also fill it exactly.
// It reads a byte before it checks the input's length (an empty stream without a buffer
// crashes it), so it gets spare bytes past the stream.
bool LibuclAccepts(ByteView stream, Method method, std::uint32_t dstSize)
{
    EXPECT_EQ(ucl_init(), UCL_E_OK);
    Bytes src(stream.begin(), stream.end());
    src.resize(stream.size() + 8, 0);
    Bytes out(std::max<std::uint32_t>(dstSize, 1));
    ucl_uint outSize = dstSize;
    const auto decompress = method == Method::Nrv2b ? ucl_nrv2b_decompress_safe_8 : ucl_nrv2d_decompress_safe_8;
    const int result = decompress(src.data(), static_cast<ucl_uint>(stream.size()), out.data(), &outSize, nullptr);
    return result == UCL_E_OK && outSize == dstSize;
}

std::vector<Refusal> Refusals(Method method)
{
    const Bytes text = Text(8 << 10);
    const Bytes stream = Compress(text, method, 7);
    const auto size = static_cast<std::uint32_t>(text.size());
    const auto written = [method](auto write) {
        StreamWriter writer(method);
        write(writer);
        return writer.stream();
    };
    return {
        {"no stream at all", {}, 0, NRV_INPUT_OVERRUN},
        {"cut to one byte", Cut(stream, 1), size, kAnyError},
        {"cut in half", Cut(stream, stream.size() / 2), size, kAnyError},
        {"last byte missing", Cut(stream, stream.size() - 1), size, NRV_INPUT_OVERRUN},
        {"output one byte short", stream, size - 1, NRV_OUTPUT_OVERRUN},
        {"output half as large", stream, size / 2, NRV_OUTPUT_OVERRUN},
        {"no room for output", stream, 0, NRV_OUTPUT_OVERRUN},
        {"output one byte long", stream, size + 1, NRV_OUTPUT_UNDERRUN},
        {"output twice as large", stream, size * 2, NRV_OUTPUT_UNDERRUN},
        {"a trailing byte", Joined({stream, {0}}), size, NRV_INPUT_NOT_CONSUMED},
        {"the stream twice", Joined({stream, stream}), size, NRV_INPUT_NOT_CONSUMED},
        {"zeros, a code that never ends", Bytes(16, 0), 64, NRV_LOOKBEHIND_OVERRUN},
        {"ones, literals past the input", Bytes(16, 0xff), 64, NRV_INPUT_OVERRUN},
        {"a match before any output", written([](StreamWriter& w) { w.Match(1, 1).End(); }), 2, NRV_LOOKBEHIND_OVERRUN},
        {"first match before the start", written([](StreamWriter& w) { w.Literal('a').Match(2, 1).End(); }), 3,
         NRV_LOOKBEHIND_OVERRUN},
        {"the initial offset repeated before any output", written([](StreamWriter& w) { w.RepeatOffset(1).End(); }), 2,
         NRV_LOOKBEHIND_OVERRUN},
        {"a far match before the start",
         written([](StreamWriter& w) { w.Literals(Bytes(0xe00, 'x')).Match(0xe01, 3).End(); }), 0xe00 + 5,
         NRV_LOOKBEHIND_OVERRUN},
        {"an offset code past 32 bits",
         written([](StreamWriter& w) { w.Literal('a').Match(1, 1, StreamWriter::kCodePast32Bits).End(); }), 3,
         NRV_LOOKBEHIND_OVERRUN},
        {"an offset code past the end marker's",
         written([](StreamWriter& w) { w.Literal('a').Match(1, 1, StreamWriter::kCodePastEndMarker).End(); }), 3,
         NRV_LOOKBEHIND_OVERRUN},
        {"a length code past 32 bits",
         written([](StreamWriter& w) { w.Literal('a').Match(1, 4 + StreamWriter::kLengthWrap).End(); }), 6,
         NRV_OUTPUT_OVERRUN},
        {"a length that wraps when 2 is added to its code",
         written([](StreamWriter& w) { w.Literal('a').Match(1, 1 + StreamWriter::kLengthWrap).End(); }), 3,
         NRV_OUTPUT_OVERRUN},
        {"a match one byte past the end of the output",
         written([](StreamWriter& w) { w.Literal('a').Match(1, 2).End(); }), 3, NRV_OUTPUT_OVERRUN},
        {"a literal one byte past the end of the output", written([](StreamWriter& w) {
             w.Literals({1, 2, 3}).End();
         }),
         2, NRV_OUTPUT_OVERRUN},
    };
}

TEST(NrvDecode, RefusesDamagedStreamsAndWrongSizesWithinItsBuffer)
{
    for (Method method : kMethods)
        for (const Refusal& refusal : Refusals(method)) {
            SCOPED_TRACE(packer::MethodName(method) + ", " + refusal.name);
            const Decoded ours = DecodeOurs(refusal.stream, method, refusal.dstSize);
            if (refusal.expected == kAnyError)
                EXPECT_NE(ours.result, NRV_OK);
            else
                EXPECT_EQ(ours.result, refusal.expected);
            EXPECT_TRUE(ours.guardsIntact);
            EXPECT_FALSE(LibuclAccepts(refusal.stream, method, refusal.dstSize));
        }
}

// The loader checks the image stream against the pack header's CRC, which libucl computed.
TEST(LoaderCrc32, MatchesLibuclsCrc32)
{
    std::mt19937 random(7);
    Bytes noise(100003);
    std::generate(noise.begin(), noise.end(), [&] { return static_cast<std::uint8_t>(random()); });
    const std::string check = "123456789";
    const std::vector<Bytes> inputs{{}, {0}, {0xff}, Bytes(check.begin(), check.end()), Bytes(4096, 0), noise};
    for (const Bytes& input : inputs)
        EXPECT_EQ(loader_crc32(0, input.data(), static_cast<std::uint32_t>(input.size())), packer::Crc32(input))
            << input.size() << " bytes";
    EXPECT_EQ(loader_crc32(0, reinterpret_cast<const std::uint8_t*>(check.data()), 9), 0xCBF43926u)
        << "the CRC-32 check value";
    // Continued over the parts of a buffer, as over the restore table and the bytes it names.
    const std::uint32_t head = loader_crc32(0, noise.data(), 1000);
    EXPECT_EQ(loader_crc32(head, noise.data() + 1000, static_cast<std::uint32_t>(noise.size() - 1000)),
              packer::Crc32(noise));
}

}  // namespace

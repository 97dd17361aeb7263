#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <ucl/ucl.h>

#include "base/bytes.h"
#include "codec/lzma_codec.h"
#include "loader/format/pack_format.h"

// The packer's compressors: libucl's NRV2B and NRV2D with their safe decoders and libucl's
// CRC-32, and LZMA through liblzma (lzma_codec.h).
namespace packer {

enum class Method : std::uint8_t { Nrv2b = PACK_METHOD_NRV2B, Nrv2d = PACK_METHOD_NRV2D, Lzma = PACK_METHOD_LZMA };

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 10;  // --best

// libucl reads an all-ones field of its configuration as "use the default".
inline constexpr ucl_uint kUclDefault = std::numeric_limits<ucl_uint>::max();
// The largest m_size libucl can be given that it does not take for "default".
inline constexpr ucl_uint kMaxMatchSize = kUclDefault - 1;

// Everything handed to libucl's or liblzma's compressor besides the data.
struct CompressRequest {
    Method method = Method::Nrv2b;
    int level = kMinLevel;
    ucl_compress_config_t config{};  // NRV only
    LzmaSettings lzma{};             // LZMA only
    ByteView lzmaDictionary{};       // LZMA only: what the stream goes on from (lzma_codec.h)
    ProgressShare progress{};        // filled as the block is compressed
};

// libucl's configuration with every field at its default except m_size, when given.
ucl_compress_config_t UclConfig(std::optional<ucl_uint> matchSize);

// Compresses one block; the packer takes it as a parameter so callers can see what the
// compressors get. CompressBlock hands the block to the request's method.
using CompressFunction = std::function<Bytes(ByteView data, const CompressRequest& request)>;
Bytes UclCompress(ByteView data, const CompressRequest& request);
Bytes CompressBlock(ByteView data, const CompressRequest& request);

// libucl's encoders match at most 2048 bytes at a time, and such a match costs at least 25
// control bits: a 0, the offset code that repeats the last offset (2 bits), then the length's
// 2 bits and 10 steps of its code of 2 bits each.
inline constexpr std::uint64_t kNrvLongestMatch = 2048;
inline constexpr std::uint64_t kNrvLongestMatchBits = 25;
// LZMA's longest match, 273 bytes, is at least 14 decisions of the range coder (a repeated
// match of the last distance, 6, and the length's 8 highest bits), each of which costs at least
// log2(2048 / 2017), 0.022 bits, where its probability stops adapting: so at most 7090 bytes
// come of a byte (liblzma makes 7050 of zeros).
inline constexpr std::uint64_t kLzmaMostBytesPerByte = 7090;

// The most a stream of streamSize bytes that the method's encoder wrote can decode to.
std::uint64_t MostDecodedSize(Method method, std::uint64_t streamSize);

// Where decoding starts: room for a ratio real code and data rarely pass; the decoders grow it
// only as far as the stream really reaches.
inline constexpr std::uint64_t kFirstDecodeRatio = 8;
inline constexpr std::uint64_t kFirstDecodeRoom = std::uint64_t{1} << 16;
std::uint64_t FirstDecodeRoom(std::uint64_t streamSize, std::uint32_t expectedSize);

// Decodes a block with libucl's bounds-checked decoder; the result must be exactly expectedSize.
Bytes UclDecompress(ByteView stream, Method method, std::uint32_t expectedSize);
// The same for every method, LZMA through liblzma (with the dictionary its stream goes on from).
Bytes DecompressBlock(ByteView stream, Method method, std::uint32_t expectedSize, ByteView lzmaDictionary = {});

// previous: what an earlier call returned, to continue over more data.
std::uint32_t Crc32(ByteView data, std::uint32_t previous = 0);
// The same over count zero bytes, which need not be in memory.
std::uint32_t Crc32OfZeros(std::uint64_t count, std::uint32_t previous);

// A row of the table of methods (pack_format.h).
struct MethodFacts {
    std::uint8_t number = 0;
    const char* name = "";
    bool nrv = false;  // libucl's: all that files before format 5 and the earlier container can name
    std::uint8_t loader = PACK_LOADER_NONE;
};
#define PACKDROP_METHOD_ROW(arg, number, name, nrv, loader) MethodFacts{number, name, nrv != 0, loader},
inline constexpr MethodFacts kMethods[] = {PACK_METHOD_TABLE(PACKDROP_METHOD_ROW, 0)};
#undef PACKDROP_METHOD_ROW

// The row of the method numbered value; nullptr when no method has that number.
constexpr const MethodFacts* FindMethod(std::uint8_t value)
{
    for (const MethodFacts& method : kMethods)
        if (method.number == value)
            return &method;
    return nullptr;
}
constexpr const MethodFacts& FactsOf(Method method)
{
    return *FindMethod(static_cast<std::uint8_t>(method));
}
// FactsOf a Method without a row does not compile.
static_assert(FactsOf(Method::Nrv2b).nrv && FactsOf(Method::Nrv2d).nrv && !FactsOf(Method::Lzma).nrv,
              "every Method has its row");

std::string MethodName(Method method);
// Whether the number is one of libucl's methods.
bool IsNrvMethod(std::uint8_t value);

}  // namespace packer

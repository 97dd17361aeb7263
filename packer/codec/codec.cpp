/*
 * Wraps libucl's NRV2B and NRV2D compressors, bounds-checked decoders and CRC-32, and hands LZMA
 * blocks to the LZMA codec through CompressBlock and DecompressBlock. Each libucl entry point
 * calls InitUcl first, so libucl is set up once, before its first use, whichever call comes first.
 * Failures become PackerError: a compressor error counts as internal, a stream that fails to
 * decode or decodes to the wrong size as damaged.
 */
#include "codec/codec.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace packer {
namespace {

void InitUcl()
{
    // call_once runs the setup once even across threads; if ucl_init fails, the exception leaves
    // the flag unset, so the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        if (ucl_init() != UCL_E_OK)
            throw PackerError("internal error: libucl failed to initialise", Failure::Internal);
    });
}

std::string UclFailure(const char* what, int code)
{
    return std::string(what) + " (libucl error " + std::to_string(code) + ")";
}

// libucl declares its inputs as constant pointers to mutable bytes; it never writes them.
ucl_bytep Src(ByteView data)
{
    return const_cast<ucl_bytep>(data.data());
}

// libucl tells how much of the block it has read.
void FillProgress(ucl_uint done, ucl_uint, int, ucl_voidp fill)
{
    static_cast<ProgressFill*>(fill)->Reach(done);
}

}  // namespace

ucl_compress_config_t UclConfig(std::optional<ucl_uint> matchSize)
{
    ucl_compress_config_t config;
    // All-ones bytes put every field at libucl's default; only m_size is then overwritten.
    std::memset(&config, 0xff, sizeof config);
    if (matchSize)
        config.m_size = *matchSize;
    return config;
}

Bytes UclCompress(ByteView data, const CompressRequest& request)
{
    InitUcl();
    // Empty input yields an empty stream without calling libucl, which UclDecompress answers with
    // an empty result.
    if (data.empty())
        return {};
    // libucl's bound for data that does not compress.
    ucl_uint outSize = static_cast<ucl_uint>(data.size() + data.size() / 8 + 256);
    // For 1000 bytes the room is 1000 + 125 + 256 = 1381; the vector is then cut to the length
    // libucl reports.
    Bytes out(outSize);
    const auto compress = request.method == Method::Nrv2b ? ucl_nrv2b_99_compress : ucl_nrv2d_99_compress;
    // FillProgress forwards libucl's count of bytes read into this fill, sized to the whole block.
    ProgressFill fill(request.progress, data.size());
    ucl_progress_callback_t progress{FillProgress, &fill};
    const int result = compress(Src(data), static_cast<ucl_uint>(data.size()), out.data(), &outSize, &progress,
                                request.level, &request.config, nullptr);
    if (result != UCL_E_OK)
        throw PackerError(UclFailure("compression failed", result), Failure::Internal);
    out.resize(outSize);
    return out;
}

std::uint64_t FirstDecodeRoom(std::uint64_t streamSize, std::uint32_t expectedSize)
{
    // A 1000-byte stream expecting 1,000,000 bytes starts at 8 * 1000 + 65536 = 73536, then
    // doubles to 147072 and so on, capped at 1,000,000; one expecting 50000 gets 50000 at once.
    return std::min<std::uint64_t>(expectedSize, kFirstDecodeRatio * streamSize + kFirstDecodeRoom);
}

// libucl's decoder wants all of its room at once: it gets room for a typical ratio first, and
// twice as much each time the stream fills it, so a size the header only claims is never taken.
Bytes UclDecompress(ByteView stream, Method method, std::uint32_t expectedSize)
{
    InitUcl();
    if (expectedSize == 0 && stream.empty())
        return {};
    const auto decompress = method == Method::Nrv2b ? ucl_nrv2b_decompress_safe_8 : ucl_nrv2d_decompress_safe_8;
    for (std::uint64_t room = FirstDecodeRoom(stream.size(), expectedSize);;
         room = std::min<std::uint64_t>(2 * room, expectedSize)) {
        Bytes out(room);
        ucl_uint outSize = static_cast<ucl_uint>(room);
        const int result = decompress(Src(stream), static_cast<ucl_uint>(stream.size()), out.data(), &outSize, nullptr);
        // An overrun only means more room while room is below expectedSize; at expectedSize it is
        // damage.
        if (result == UCL_E_OUTPUT_OVERRUN && room < expectedSize)
            continue;
        if (result != UCL_E_OK)
            throw PackerError(UclFailure("packed data is damaged: its compressed stream does not decode", result),
                              Failure::Damaged);
        // Decoding fewer bytes than the header gives is damage too.
        RequireDamaged(outSize == expectedSize, "its compressed stream decodes to the wrong size");
        return out;
    }
}

std::uint32_t Crc32(ByteView data, std::uint32_t previous)
{
    InitUcl();
    return ucl_crc32(previous, Src(data), static_cast<ucl_uint>(data.size()));
}

std::uint32_t Crc32OfZeros(std::uint64_t count, std::uint32_t previous)
{
    // Zeros are fed from one shared 64 KiB buffer: 150000 zeros go as 65536, 65536 and 18928
    // bytes.
    static const Bytes zeros(std::size_t{1} << 16, 0);
    for (std::uint64_t left = count; left != 0; left -= std::min<std::uint64_t>(left, zeros.size()))
        previous = Crc32(ByteView(zeros).first(std::min<std::uint64_t>(left, zeros.size())), previous);
    return previous;
}

Bytes CompressBlock(ByteView data, const CompressRequest& request)
{
    return request.method == Method::Lzma ? LzmaCompress(data, request.lzma, request.lzmaDictionary, request.progress)
                                          : UclCompress(data, request);
}

std::uint64_t MostDecodedSize(Method method, std::uint64_t streamSize)
{
    // A 25-byte NRV stream can decode to at most 25 * 8 * 2048 / 25 = 16384 bytes; a 10-byte LZMA
    // stream to 70900.
    return method == Method::Lzma ? streamSize * kLzmaMostBytesPerByte
                                  : streamSize * 8 * kNrvLongestMatch / kNrvLongestMatchBits;
}

Bytes DecompressBlock(ByteView stream, Method method, std::uint32_t expectedSize, ByteView lzmaDictionary)
{
    return method == Method::Lzma ? LzmaDecompress(stream, expectedSize, lzmaDictionary)
                                  : UclDecompress(stream, method, expectedSize);
}

std::string MethodName(Method method)
{
    const MethodFacts* facts = FindMethod(static_cast<std::uint8_t>(method));
    return facts != nullptr ? facts->name : "unknown";
}

bool IsNrvMethod(std::uint8_t value)
{
    const MethodFacts* facts = FindMethod(value);
    return facts != nullptr && facts->nrv;
}

}  // namespace packer

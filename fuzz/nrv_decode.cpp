// The loader's NRV2B and NRV2D decoders against libucl's safe decoders. The first byte picks the
// method and level; the rest is compressed by libucl and must come back from both decoders.
// The rest is also taken as it is as a stream of either method: our decoder must accept it
// exactly when libucl's does, at exactly the size libucl decodes it to and with the same bytes,
// and refuse it at any other size without writing outside its buffer (each buffer is an
// allocation of its own size). Compressing dominates the time: libucl maps its work memory anew
// for each call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codec/codec.h"
#include "fuzz_check.h"
#include "loader/decode/nrv_decode.h"

namespace {

using FuzzCheck::Require;
using packer::Bytes;
using packer::ByteView;
using packer::Method;

// What libucl's safe decoder may write for a stream that is not ours to trust.
constexpr std::size_t kLibuclRoom = 64 << 10;

// Our decoder into a buffer of exactly dstSize bytes; the output when it accepts.
std::optional<Bytes> DecodeOurs(ByteView stream, Method method, std::uint32_t dstSize)
{
    const std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[std::max<std::size_t>(stream.size(), 1)]);
    std::copy(stream.begin(), stream.end(), src.get());
    const std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[std::max<std::uint32_t>(dstSize, 1)]);
    const auto decode = method == Method::Nrv2b ? nrv2b_decode : nrv2d_decode;
    if (decode(src.get(), static_cast<std::uint32_t>(stream.size()), dst.get(), dstSize) != NRV_OK)
        return std::nullopt;
    return Bytes(dst.get(), dst.get() + dstSize);
}

// libucl's safe decoder reads a byte before it checks the input's length, so it gets spare
// bytes past the stream.
std::optional<Bytes> DecodeLibucl(ByteView stream, Method method)
{
    static const int initialised = ucl_init();
    Require(initialised == UCL_E_OK);
    Bytes src(stream.begin(), stream.end());
    src.resize(stream.size() + 8, 0);
    Bytes out(kLibuclRoom);
    ucl_uint outSize = static_cast<ucl_uint>(out.size());
    const auto decode = method == Method::Nrv2b ? ucl_nrv2b_decompress_safe_8 : ucl_nrv2d_decompress_safe_8;
    if (decode(src.data(), static_cast<ucl_uint>(stream.size()), out.data(), &outSize, nullptr) != UCL_E_OK)
        return std::nullopt;
    out.resize(outSize);
    return out;
}

void CheckRoundTrip(ByteView data, Method method, int level)
{
    if (data.empty())
        return;  // UclCompress makes no stream for nothing
    packer::CompressRequest request;
    request.method = method;
    request.level = level;
    request.config = packer::UclConfig(std::nullopt);
    const Bytes stream = packer::UclCompress(data, request);
    const auto size = static_cast<std::uint32_t>(data.size());
    const std::optional<Bytes> ours = DecodeOurs(stream, method, size);
    Require(ours && std::equal(ours->begin(), ours->end(), data.begin(), data.end()));
    Require(packer::UclDecompress(stream, method, size) == *ours);
}

void CheckAsStream(ByteView stream, Method method)
{
    const std::optional<Bytes> libucl = DecodeLibucl(stream, method);
    std::vector<std::uint32_t> sizes{0, static_cast<std::uint32_t>(stream.size())};
    if (libucl) {
        const auto decoded = static_cast<std::uint32_t>(libucl->size());
        sizes.insert(sizes.end(), {decoded, decoded + 1});
        if (decoded > 0)
            sizes.push_back(decoded - 1);
    }
    for (std::uint32_t size : sizes) {
        const std::optional<Bytes> ours = DecodeOurs(stream, method, size);
        const bool libuclAccepts = libucl && libucl->size() == size;
        Require(ours.has_value() == libuclAccepts);
        Require(!ours || *ours == *libucl);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size == 0)
        return 0;
    const Method method = Data[0] & 1 ? Method::Nrv2d : Method::Nrv2b;
    const int level = packer::kMinLevel + (Data[0] >> 1) % packer::kMaxLevel;
    const ByteView rest(Data + 1, Size - 1);
    CheckRoundTrip(rest, method, level);
    CheckAsStream(rest, Method::Nrv2b);
    CheckAsStream(rest, Method::Nrv2d);
    return 0;
}

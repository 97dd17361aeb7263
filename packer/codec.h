#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <ucl/ucl.h>

#include "bytes.h"
#include "pack_format.h"

// The packer's use of libucl: its NRV2B and NRV2D compressors, their safe decoders, its CRC-32.
namespace packer {

enum class Method : std::uint8_t { Nrv2b = PACK_METHOD_NRV2B, Nrv2d = PACK_METHOD_NRV2D };

inline constexpr int kMinLevel = 1;
inline constexpr int kMaxLevel = 10;  // --best

// libucl reads an all-ones field of its configuration as "use the default".
inline constexpr ucl_uint kUclDefault = std::numeric_limits<ucl_uint>::max();
// The largest m_size libucl can be given that it does not take for "default".
inline constexpr ucl_uint kMaxMatchSize = kUclDefault - 1;

// Everything handed to libucl's compressor besides the data.
struct CompressRequest {
    Method method = Method::Nrv2b;
    int level = kMinLevel;
    ucl_compress_config_t config{};
};

// libucl's configuration with every field at its default except m_size, when given.
ucl_compress_config_t UclConfig(std::optional<ucl_uint> matchSize);

// Compresses one block; the packer takes it as a parameter so callers can see what libucl gets.
using CompressFunction = std::function<Bytes(ByteView data, const CompressRequest& request)>;
Bytes UclCompress(ByteView data, const CompressRequest& request);

// Decodes a block with libucl's bounds-checked decoder; the result must be exactly expectedSize.
Bytes UclDecompress(ByteView stream, Method method, std::uint32_t expectedSize);

// previous: what an earlier call returned, to continue over more data.
std::uint32_t Crc32(ByteView data, std::uint32_t previous = 0);

std::string MethodName(Method method);
bool IsKnownMethod(std::uint8_t value);

}  // namespace packer

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ITextCodec.h"

namespace velmora {

// Byte codings behind the var tag's value functions.

// Base64 with the standard alphabet, "=" padding to a multiple of four characters and no line breaks.
std::string base64Encode(std::string_view bytes);

// CRC-32 as zlib and IEEE 802.3 compute it (reflected polynomial 0xEDB88320). Feed the bytes in any number
// of pieces, starting from 0: crc = updateCrc32(crc, piece...).
uint32_t updateCrc32(uint32_t crc, const void* data, size_t size);

// The Japanese character set a text is most likely written in: ISO-2022-JP when it holds only 7-bit bytes
// and a JIS escape sequence, UTF-8 when it is valid UTF-8 (plain ASCII included), otherwise Shift_JIS or
// EUC-JP, whichever reads it with fewer invalid bytes and, between two clean readings, more kana.
// Only the first kDetectionLimit bytes are looked at.
ECharset detectCharset(std::string_view text);
inline constexpr size_t kDetectionLimit = 8192;

}  // namespace velmora

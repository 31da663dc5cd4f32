#pragma once

#include <cstdint>

namespace velmora {

// The most pixels a picture file may decode to: 8192 x 8192, 256 MiB as 32-bit pixels, an eighth of what
// all surfaces together may hold. A 4K game's full-screen picture has 8.3 million and a scrolling one of
// four screens 33 million; a header that declares more is refused before anything is allocated for it.
constexpr int64_t kMaxPicturePixels = int64_t{1} << 26;
// Noted (with kMaxPicturePixels in units of 2^20) for the tag that asked for the picture.
inline constexpr char kPictureTooLarge[] = "画像が大きすぎます（%lld メガピクセルまで）。";

// True, with the limit noted, when a picture of width x height would pass kMaxPicturePixels.
bool exceedsPicturePixels(uint64_t width, uint64_t height);

}  // namespace velmora

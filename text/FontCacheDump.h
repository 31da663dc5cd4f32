#pragma once

#include <memory>
#include <string>

#include "foundation/CFile.h"
#include "foundation/FilePaths.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/codec/IImageLoader.h"

namespace velmora {

// The glyph cache on disk, so that a later run takes its glyphs from there instead of rasterising them.
// A dump is a set of files sharing a prefix (a folder name with a trailing "/" puts it into that folder):
// prefix + n + ".png" for each atlas page that entries use (n from 0), and prefix + "index.dat" with the
// entries, one untagged serializer object: int32 N, then per entry the key (int32 face length and its
// bytes; size, shadow, outline, color, shadowcolor, outlinecolor, flags, code as int32) and the cell
// (int32 page number, -1 for none; offsetX, offsetY, advance, cell left, top, right, bottom as floats).

// Writes the dump below base; encoding is that of the prefix. Every file is written atomically; one that
// cannot be written is skipped. Entries without a page are written with page -1.
void saveFontCache(const std::string& prefix, int encoding, EFileBase base = EFileBase::Game);

// Adds a dump to the cache, replacing entries of the same key, reading through file (so that it may lie
// in a pack archive). Pages are loaded from 0 up to the first that does not open or decode; entries of
// other pages come without one. Reading stops at the first entry that is cut short, and an entry whose
// cell does not lie inside its page is left out. Nothing happens without "index.dat".
void restoreFontCache(const std::string& prefix, std::shared_ptr<CFile> file,
                      std::shared_ptr<IGraphicsRenderer> graphics,
                      std::shared_ptr<IImageLoader> imageLoaders);

}  // namespace velmora

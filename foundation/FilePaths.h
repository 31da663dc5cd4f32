#pragma once

#include <cstddef>
#include <string>

namespace velmora {

// The folder a relative path is taken from. The process never changes its working directory: the game
// folder and the save folder are explicit bases, and code that works in the save folder says so.
enum class EFileBase { Game, Save };

// The two bases, held in UTF-8 as the system spells them. Start-up sets them; every file open reads them
// (the image loader thread too), so they are guarded.
class CFileBases {
public:
    static void setGameFolder(const std::string& utf8);
    static void setSaveFolder(const std::string& utf8);
    static std::string getGameFolder();
    static std::string getSaveFolder();
    static std::string get(EFileBase base);
    // Tests only: both bases empty (relative paths then follow the working directory).
    static void reset();
};

// A path in the game's text encoding as the system opens it: converted to UTF-8, both "\" and "/" taken
// as separators (a 0x5C trail byte of a double-byte character is not one), and joined to the base when it
// is relative. prefixLength receives the length of the base part, which case-insensitive lookups leave
// alone. False when the path has no UTF-8 form.
bool toSystemPath(const std::string& path, int encoding, EFileBase base, std::string& out,
                  size_t* prefixLength = nullptr);

// The same conversion without the base: a path in the game's encoding in UTF-8 with "/" separators.
bool convertPathToUtf8(const std::string& path, int encoding, std::string& out);

// A UTF-8 path in the game's encoding; false when one of its characters has no counterpart there.
bool fromSystemPath(const std::string& utf8, int encoding, std::string& out);

// Games made on case-insensitive file systems mix the case of their names. When systemPath does not
// exist, looks for the existing path that differs from it only in the ASCII case of the segments behind
// prefixLength. True with found set when there is one (the first in byte order when several match).
bool findPathIgnoringCase(const std::string& systemPath, size_t prefixLength, std::string& found);

// Tests only: forgets the remembered directory listings.
void clearDirectoryListingCache();

}  // namespace velmora

#pragma once

#include <cstddef>
#include <string>
#include <vector>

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

// The longest file name the file layer takes, in bytes: what a path on this system may be. A longer one
// (a save's "./" repeated without end) is refused before anything is looked up.
constexpr size_t kMaxFileNameBytes = 4096;
// What is noted (foundation/LimitNotes.h) when a name is refused; the tag that gave it logs the note.
extern const char kFileNameTooLong[];
extern const char kFileNameHoldsNul[];

// Where the separators of a name in the game's text encoding stand: every "/" and "\" that is a character
// of its own (a 0x5C trail byte of a Shift_JIS double-byte character is not one).
std::vector<size_t> findSeparators(const std::string& name, int encoding);

// A name as every lookup of the file layer takes it, so that one file spelled many ways is looked up
// alike: empty and "." segments dropped ("./a//b/./c" is "a/b/c"), a leading separator (an absolute
// name) and a trailing one kept, ".." left as it is, and every separator written as separator. False
// when the name holds a NUL byte (the system would read it only up to there, so a check of the whole name
// would not be a check of what opens) or is longer than kMaxFileNameBytes.
bool normalizeFileName(const std::string& name, int encoding, char separator, std::string& out);
// A relative name with each "dir/.." pair taken out ("sub/../x.iet" is "x.iet"), normalized with "/"
// separators. False when the name is absolute, refused by normalizeFileName, or climbs above its start.
bool collapseParentSegments(const std::string& name, int encoding, std::string& out);
// Notes why normalizeFileName refuses name (nothing when it does not), where a lookup is refused for it.
void noteRefusedFileName(const std::string& name);

// A path in the game's text encoding as the system opens it: normalized (normalizeFileName), converted to
// UTF-8 and joined to the base when it is relative. prefixLength receives the length of the base part,
// which case-insensitive lookups leave alone. False when the name is refused (with a note) or has no UTF-8
// form.
bool toSystemPath(const std::string& path, int encoding, EFileBase base, std::string& out,
                  size_t* prefixLength = nullptr);

// The same conversion without the base and without a note: a path in the game's encoding, normalized, in
// UTF-8 with "/" separators.
bool convertPathToUtf8(const std::string& path, int encoding, std::string& out);

// A UTF-8 path in the game's encoding; false when one of its characters has no counterpart there.
bool fromSystemPath(const std::string& utf8, int encoding, std::string& out);

// Games made on case-insensitive file systems mix the case of their names, and a name written in code page
// 932 and one typed on Linux may hold a few characters in other forms ("～" and "〜",
// foundation/NameForms.h). When systemPath does not exist, looks for the existing path that differs from it
// only in the ASCII case of the segments behind prefixLength, else also in those forms, segment by segment.
// True with found set when there is one (the first in byte order when several match). Every lookup of a file
// not found at once goes through here.
bool findPathIgnoringCase(const std::string& systemPath, size_t prefixLength, std::string& found);

// Tests only: forgets the remembered directory listings.
void clearDirectoryListingCache();
// Tests only: how many directory listings are remembered.
size_t countDirectoryListings();

}  // namespace velmora

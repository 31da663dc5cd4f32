/*
 * Decides whether a link target is a save file of a given kind, maps save-folder names to kinds,
 * and words the reasons a link was replaced. isSaveFileOfKind reads only the probe bytes and the
 * file size first, asks headerReadsAs, and only then reads the whole file and runs checkSaveFile,
 * the load's full check.
 */
#include "save/SaveFileLinks.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "platform/RegularFile.h"
#include "save/SaveContainer.h"
#include "save/SaveFileCheck.h"

namespace velmora {

bool isSaveFileOfKind(const std::string& target, char kind, std::vector<uint8_t>* out) {
    std::FILE* file = openRegularFile(target);
    if (file == nullptr) {
        return false;
    }
    // The header first: a file of the player's, however large, is told from a save without reading it.
    std::vector<uint8_t> bytes(kSaveHeaderProbeBytes);
    // A shorter file yields fewer bytes; headerReadsAs is handed the count actually read, not the
    // buffer size.
    const size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    bool sized = std::fseek(file, 0, SEEK_END) == 0;
    // A failed seek or tell leaves the size unknown, and the file is then never taken as a save.
    const long size = sized ? std::ftell(file) : -1;
    sized = sized && size >= 0;
    bool whole = sized && headerReadsAs(kind, bytes.data(), read, static_cast<uint64_t>(size));
    if (whole) {
        // Within a save file's bound, or the header would have failed.
        bytes.resize(static_cast<size_t>(size));
        // Rewinds and reads the whole file; a short read counts as not a save.
        whole = std::fseek(file, 0, SEEK_SET) == 0 &&
                std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    }
    std::fclose(file);
    // checkSaveFile also opens the record's index, so a file whose header passes but whose body is
    // damaged is still rejected.
    if (!whole || checkSaveFile(bytes.data(), bytes.size(), kind) != ESaveRefusal::None) {
        return false;
    }
    if (out != nullptr) {
        *out = std::move(bytes);
    }
    return true;
}

// Example: "SaveG.DAT" folds to "saveg.dat" and is global, while "save01.dat" matches neither name
// and is a slot.
char saveKindOfName(const std::string& name) {
    const std::string folded = lowerCaseText(name, kEncodingUtf8);
    if (folded == "saveg.dat") {
        return savefile::kGlobal;
    }
    return folded == "system.dat" ? savefile::kSystem : savefile::kSlot;
}

const char* describeReplacedLink(ELinkReplaced why) {
    switch (why) {
        case ELinkReplaced::Missing:
            return "リンク先がありません";
        case ELinkReplaced::Folder:
            return "リンク先がフォルダーです";
        case ELinkReplaced::NotRegular:
            return "リンク先が通常のファイルではありません";
        case ELinkReplaced::NotOwn:
            return "リンク先がこの種類のセーブデータではありません";
        case ELinkReplaced::None:
            break;
    }
    return "";
}

}  // namespace velmora

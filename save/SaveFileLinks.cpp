#include "save/SaveFileLinks.h"

#include <cstdint>
#include <cstdio>

#include "foundation/StringUtils.h"
#include "foundation/TextEncoding.h"
#include "platform/RegularFile.h"
#include "save/SaveContainer.h"

namespace velmora {

bool isSaveFileOfKind(const std::string& target, char kind) {
    std::FILE* file = openRegularFile(target);
    if (file == nullptr) {
        return false;
    }
    uint8_t start[kSaveHeaderProbeBytes];
    const size_t read = std::fread(start, 1, sizeof start, file);
    bool sized = std::fseek(file, 0, SEEK_END) == 0;
    const long size = sized ? std::ftell(file) : -1;
    sized = sized && size >= 0;
    std::fclose(file);
    return sized && headerReadsAs(kind, start, read, static_cast<uint64_t>(size));
}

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

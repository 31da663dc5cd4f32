/*
 * Presents one entry of an ".rft" file as a file of its own. openEntry reads the magic, maps a
 * code to its directory index through the version's code ranges, and reads that slot's offset and
 * length. read, seek and tell then work inside that window of the underlying source file. Whether
 * an "rft3" file uses UTF-8 ranges is read once from its metrics entry and shared across instances
 * through a static table.
 */
#include "text/CRenderedFontFile.h"

#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "foundation/CIni.h"

namespace velmora {

namespace {

// Entries are numbered one after another across a version's ranges, in table order.
struct SCodeRange {
    int start;
    int end;  // inclusive
};

// Differs from kRanges1 only in starting at 0x8141, so "rft0" files have no slot for 0x8140.
constexpr SCodeRange kRanges0[] = {
    {0x21, 0x7E}, {0xA1, 0xDF}, {0x8141, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
constexpr SCodeRange kRanges1[] = {
    {0x21, 0x7E}, {0xA1, 0xDF}, {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
// The leading {0, 0} gives code 0 index 0, the slot of the metrics entry. kRanges3Utf8 starts the
// same way.
constexpr SCodeRange kRanges3[] = {{0x0000, 0x0000}, {0x21, 0x7E},     {0xA1, 0xDF},
                                   {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
// The two upper ranges skip the UTF-16 surrogates 0xD800 to 0xDFFF.
constexpr SCodeRange kRanges3Utf8[] = {{0x0000, 0x0000}, {0x21, 0x7E}, {0x80, 0xD7FF}, {0xE000, 0xFFFF}};

// The directory follows the 4-byte magic, with one 8-byte slot per index.
constexpr int64_t kDirectoryStart = 4;
constexpr int64_t kSlotBytes = 8;

// An "rft3" file (its identity, or the name passed to openEntry when it has none) -> whether its "CHARSET" is
// "UTF-8". Filled once per file: a file replaced under the same name is another.
std::map<std::string, bool>& charsetTable() {
    static auto* table = new std::map<std::string, bool>;
    return *table;
}

// bytes[0] is the lowest byte, so 10 01 00 00 gives 0x110.
uint32_t littleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

void resetRenderedFontCharsets() {
    charsetTable().clear();
}

CRenderedFontFile::CRenderedFontFile(std::shared_ptr<CFileFactory> fileFactory)
    : fileFactory(std::move(fileFactory)) {}

CRenderedFontFile::~CRenderedFontFile() {
    close();
}

// The copy opens its own source for the same entry. It takes over the position only when copyState
// is set and that reopen succeeds. tell is not const, hence the cast.
std::unique_ptr<CFile> CRenderedFontFile::clone(bool copyState) const {
    auto copy = std::make_unique<CRenderedFontFile>(fileFactory);
    copy->setBase(getBase());
    if (copyState) {
        copy->encoding = encoding;
        if (source != nullptr && !copy->openEntry(entryName, entryCode)) {
            const long position = const_cast<CRenderedFontFile*>(this)->tell();
            if (position >= 0) {
                copy->seek(position, 0);
            }
        }
    }
    return copy;
}

bool CRenderedFontFile::open(const char*) {
    return true;
}

int CRenderedFontFile::close() {
    source.reset();
    sourceSize = entryOffset = entrySize = 0;
    return 0;
}

long CRenderedFontFile::tell() {
    if (source == nullptr) {
        return -1;
    }
    // Source positions before the entry or past its end read as -1.
    const int64_t position = static_cast<int64_t>(source->tell()) - entryOffset;
    return position < 0 || position > entrySize ? -1 : static_cast<long>(position);
}

unsigned CRenderedFontFile::read(void* buffer, unsigned count) {
    const long position = tell();
    if (position < 0) {
        return 0;
    }
    // The count is cut to what is left of the entry: with entrySize 100 at position 90, asking for
    // 64 bytes reads 10.
    const int64_t left = entrySize - position;
    const unsigned wanted = static_cast<int64_t>(count) < left ? count : static_cast<unsigned>(left);
    return wanted == 0 ? 0 : source->read(buffer, wanted);
}

int CRenderedFontFile::seek(long offset, int origin) {
    if (source == nullptr) {
        return -1;
    }
    int64_t target;
    switch (origin) {
        case 0:
            target = offset;
            break;
        case 1: {
            const long position = tell();
            target = position < 0 ? -1 : position + static_cast<int64_t>(offset);
            if (target < 0 || target > entrySize) {
                return 0;  // a relative move never leaves the entry
            }
            break;
        }
        case 2:
            // An offset of zero or below keeps the target inside the entry.
            target = entrySize + offset;
            break;
        default:
            return -1;
    }
    if (target < 0 || target > entrySize) {
        return -1;
    }
    // The entry-relative target is turned back into an absolute source position.
    return source->seek(static_cast<long>(entryOffset + target), 0);
}

int64_t CRenderedFontFile::findEntryIndex(int code, bool utf8Ranges) const {
    std::span<const SCodeRange> ranges;
    switch (version) {
        case 0:
            ranges = kRanges0;
            break;
        case 1:
            ranges = kRanges1;
            break;
        default:
            ranges = utf8Ranges ? std::span<const SCodeRange>(kRanges3Utf8)
                                : std::span<const SCodeRange>(kRanges3);
            break;
    }
    int64_t before = 0;
    for (const SCodeRange& range : ranges) {
        if (code >= range.start && code <= range.end) {
            // Example for "rft3" without UTF-8: code 0x41 comes after range {0, 0} (1 entry), so
            // its index is 1 + (0x41 - 0x21) = 33.
            return before + (code - range.start);
        }
        before += range.end - range.start + 1;
    }
    return -1;
}

bool CRenderedFontFile::readSlot(int64_t index, uint32_t& offset, uint32_t& length) {
    // Index 33 reads bytes 268 to 275.
    const int64_t slot = kDirectoryStart + kSlotBytes * index;
    uint8_t bytes[8];
    if (slot + kSlotBytes > sourceSize || source->seek(static_cast<long>(slot), 0) != 0 ||
        source->read(bytes, sizeof bytes) != sizeof bytes) {
        return false;
    }
    offset = littleEndian32(bytes);
    length = littleEndian32(bytes + 4);
    // The entry must lie inside the file, so that its window never reads another entry's bytes.
    return static_cast<int64_t>(offset) + length <= sourceSize;
}

bool CRenderedFontFile::usesUtf8Ranges(const std::string& name) {
    const std::string identity = source->getIdentity();
    // Without an identity the name is the key. The "name:" prefix keeps it apart from identities.
    const std::string key = identity.empty() ? "name:" + name : identity;
    auto known = charsetTable().find(key);
    if (known != charsetTable().end()) {
        return known->second;
    }
    bool utf8 = false;
    uint32_t offset = 0;
    uint32_t length = 0;
    // Slot 0 is code 0, the INI metrics, in both "rft3" range tables. A failed read caches false
    // like any other answer.
    if (readSlot(0, offset, length) && source->seek(static_cast<long>(offset), 0) == 0) {
        std::string text(length, '\0');
        if (source->read(text.data(), length) == length) {
            CIni ini;
            ini.parse(text.c_str());
            utf8 = ini.getValue("FONT", "CHARSET") == "UTF-8";
        }
    }
    charsetTable()[key] = utf8;
    return utf8;
}

bool CRenderedFontFile::openEntry(const std::string& name, int code) {
    // Closing first leaves every failure path below with no source and an empty window.
    close();
    entryName = name;
    entryCode = code;
    source = fileFactory != nullptr ? fileFactory->create() : nullptr;
    if (source == nullptr || name.empty()) {
        close();
        return true;
    }
    source->setEncoding(encoding);
    // open returns true on failure, so only the case where both names fail gives up.
    if (source->open(name.c_str()) && source->open((name + ".rft").c_str())) {
        close();
        return true;
    }
    sourceSize = source->getSize();
    char magic[4];
    if (sourceSize < 4 || source->seek(0, 0) != 0 || source->read(magic, 4) != 4 ||
        std::memcmp(magic, "rft", 3) != 0 || magic[3] < '0' || magic[3] > '3') {
        close();
        return true;
    }
    color32 = magic[3] == '2';
    version = magic[3] == '0' ? 0 : magic[3] == '3' ? 3 : 1;
    const bool utf8Ranges = version == 3 && usesUtf8Ranges(name);
    const int64_t index = findEntryIndex(code, utf8Ranges);
    uint32_t offset = 0;
    uint32_t length = 0;
    // The source is left at the entry's first byte, so the window starts at position 0 for tell
    // and read.
    if (index < 0 || !readSlot(index, offset, length) || source->seek(static_cast<long>(offset), 0) != 0) {
        close();
        return true;
    }
    entryOffset = offset;
    entrySize = length;
    return false;
}

}  // namespace velmora

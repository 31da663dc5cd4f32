#include "foundation/CPackFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "foundation/CPackIndexReader.h"
#include "foundation/CSerializer.h"
#include "foundation/ContentCheck.h"
#include "foundation/FileSystem.h"
#include "foundation/NameForms.h"
#include "foundation/StringUtils.h"

namespace velmora {

namespace {

constexpr CPackFile::Key kDefaultIndexKey = {0x5A, 0x3C, 0x9E, 0x17, 0xB2, 0xF0, 0x48, 0x7D, 0x61, 0xA8,
                                             0xC4, 0xE2, 0x09, 0x3F, 0xB7, 0x6D, 0x15, 0xE8, 0xA2, 0xC4};

// What every pack file shares. The interpreter and the image loader thread both open files, so all of it
// is touched only under the archive mutex (recursive: loading an archive loads its companions).
struct SArchiveTable {
    std::recursive_mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<CPackFile::CPackFileInfo>> archives;
    // The same records by the file they were read from (CFile::getIdentity, and whether the companions
    // were merged): an archive named another way ("DATA.pfs", "./data.pfs") is not read again.
    std::unordered_map<std::string, std::shared_ptr<CPackFile::CPackFileInfo>> byIdentity;
    std::string mainArchivePath = "root.pfs";
    std::unordered_set<std::string> negativeCache;
    // Archives that failed to load for damage, with why: failed loads are tried again, but told about once.
    std::unordered_map<std::string, std::string> damaged;
    CPackFile::Key indexKey = kDefaultIndexKey;
};

SArchiveTable& table() {
    static SArchiveTable instance;
    return instance;
}

// The archive file read through a plain file of the same encoding and base.
class CFileBytes : public IArchiveBytes {
public:
    explicit CFileBytes(CFile& file) : file(file), size(file.getSize()) {}

    int64_t getSize() override { return size; }

    bool readAt(int64_t offset, void* buffer, size_t count) override {
        if (offset < 0 || offset > size || static_cast<int64_t>(count) > size - offset) {
            return true;
        }
        if (file.seek(static_cast<long>(offset), 0) != 0) {
            return true;
        }
        auto* out = static_cast<char*>(buffer);
        while (count > 0) {
            unsigned chunk = static_cast<unsigned>(std::min<size_t>(count, 1u << 30));
            unsigned got = file.read(out, chunk);
            if (got == 0) {
                return true;
            }
            out += got;
            count -= got;
        }
        return false;
    }

private:
    CFile& file;
    int64_t size;
};

// How much of a file the text check reads: the start of a script or a settings file shows what it is.
constexpr unsigned kTextCheckBytes = 64 * 1024;
// How many files of each archive file the content check judges at most, and how much of each it reads.
constexpr size_t kContentSamples = 16;
constexpr unsigned kContentHeadBytes = 256;
// Why a text file of a pack is refused. Noise in one file may be its own damage, or an index that no longer
// matches the data.
constexpr const char* kNoiseText =
    " does not read as text (its bytes are noise: its data is damaged, or the index no longer matches it)";

// XORs bytes with the key stream that starts at key byte k. The key is laid out four times over, so that
// whole 80-byte blocks go through a loop the compiler turns into vector operations.
void unscramble(uint8_t* bytes, size_t count, const CPackFile::Key& key, size_t k) {
    constexpr size_t kSpan = CPackFile::kKeySize * 4;
    uint8_t stream[kSpan];
    for (size_t j = 0; j < kSpan; ++j) {
        stream[j] = key[(k + j) % CPackFile::kKeySize];
    }
    size_t i = 0;
    for (; i + kSpan <= count; i += kSpan) {
        for (size_t j = 0; j < kSpan; ++j) {
            bytes[i + j] ^= stream[j];
        }
    }
    for (size_t j = 0; i < count; ++i, ++j) {
        bytes[i] ^= stream[j];
    }
}

}  // namespace

void CPackFile::CFileInfo::serialize(CSerializer& serializer) const {
    serializer.writeString(path);
    serializer.writeInt32(static_cast<int32_t>(offset));
    serializer.writeInt32(static_cast<int32_t>(size));
}

void CPackFile::CFileInfo::deserialize(CSerializer& serializer) {
    int32_t storedOffset = 0;
    int32_t storedSize = 0;
    serializer.readString(path);
    serializer.readInt32(storedOffset);
    serializer.readInt32(storedSize);
    offset = storedOffset;
    size = storedSize;
}

CPackFile::~CPackFile() {
    archive.reset();
}

std::unique_ptr<CFile> CPackFile::clone(bool copyState) const {
    auto copy = std::make_unique<CPackFile>();
    copyStateTo(*copy, copyState);
    return copy;
}

void CPackFile::copyStateTo(CPackFile& copy, bool copyState) const {
    copy.base = base;
    if (!copyState) {
        return;
    }
    copy.encoding = encoding;
    if (handle != nullptr) {
        copy.handle = openGameFileForReading(physicalPath, encoding, base);
        if (copy.handle != nullptr) {
            std::fseek(copy.handle, static_cast<long>(cursor), SEEK_SET);
        }
    }
    copy.path = path;
    copy.physicalPath = physicalPath;
    copy.entry = entry;
    copy.entryName = entryName;
    copy.archive = archive;
    copy.raw = raw;
    copy.cursor = cursor;
}

std::shared_ptr<CPackFile::CPackFileInfo> CPackFile::holderOf(const CFileInfo& e,
                                                              const std::shared_ptr<CPackFileInfo>& owner) {
    if (owner != nullptr && (e.path.empty() || owner->archivePath == e.path)) {
        return owner;
    }
    SArchiveTable& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    auto it = t.archives.find(e.path);
    return it != t.archives.end() ? it->second : owner;
}

void CPackFile::openEntry(const CFileInfo& e, std::string_view name, std::shared_ptr<CPackFileInfo> holder,
                          const std::string& requested) {
    entry = e;
    entryName = name;
    archive = std::move(holder);
    closeHandle();
    // The handle opens the archive file itself, as a plain file; should it have vanished, the entry reads
    // nothing.
    physicalPath = archive != nullptr ? archive->archivePath : e.path;
    handle = openGameFileForReading(physicalPath, encoding, base);
    cursor = 0;
    path = requested;
    seek(0, 0);
}

bool CPackFile::open(const char* name) {
    if (handle != nullptr) {
        close();
    }
    if (name == nullptr || *name == '\0') {
        return true;
    }
    std::string requested(name);
    // Entries are named with "\" between folders; one file spelled many ways ("./a", "a//b") is looked up
    // under one name.
    std::string p;
    if (!normalizeFileName(requested, encoding, '\\', p)) {
        noteRefusedFileName(requested);
        return true;
    }
    if (p.empty()) {
        return true;
    }
    const std::vector<size_t> separators = findSeparators(p, encoding);

    // A loose file comes first, and needs no lock.
    handle = openGameFileForReading(p, encoding, base);
    if (handle != nullptr) {
        path = requested;
        physicalPath = requested;
        archive.reset();
        entry = CFileInfo();
        entryName.clear();
        cursor = 0;
        if (std::fseek(handle, 0, SEEK_END) == 0) {
            entry.size = std::ftell(handle);
        }
        std::fseek(handle, 0, SEEK_SET);
        if (entry.size < 0) {
            entry.size = 0;
        }
        return false;
    }

    CFileInfo found;
    std::string foundName;
    std::shared_ptr<CPackFileInfo> holder;
    {
        SArchiveTable& t = table();
        std::lock_guard<std::recursive_mutex> lock(t.mutex);
        auto lookIn = [&](const std::shared_ptr<CPackFileInfo>& a, const std::string& entryName) {
            if (a == nullptr) {
                return false;
            }
            CPackIndex::SLocation location;
            if (!findEntry(*a, entryName, encoding, location, foundName)) {
                return false;
            }
            found.path = location.archivePath;
            found.offset = location.offset;
            found.size = location.size;
            holder = holderOf(found, a);
            return true;
        };

        if (!t.mainArchivePath.empty()) {
            std::shared_ptr<CPackFileInfo> main = loadPack(t.mainArchivePath);
            if (main == nullptr) {
                // Folders named like an archive are common along a path, but not where the main one should
                // be.
                std::string systemPath;
                std::error_code error;
                if (toSystemPath(t.mainArchivePath, encoding, base, systemPath) &&
                    std::filesystem::is_directory(systemPath, error)) {
                    std::fprintf(stderr, "velmora: the pack archive \"%s\" is a folder, not a file\n",
                                 t.mainArchivePath.c_str());
                }
                t.mainArchivePath.clear();
            }
            lookIn(main, p);
        }
        if (holder == nullptr && !separators.empty() && t.negativeCache.count(p) == 0) {
            // Archives named by the folders of the path ("data\\bg\\a.png" in "data.pfs" or "data\\bg"):
            // an archive is a loose file, so none lies below a folder of the path that does not exist, and
            // only the folders up to the first missing one are tried.
            std::vector<size_t> folderEnds;
            for (const size_t at : separators) {
                if (at == 0) {
                    continue;  // the root of an absolute name
                }
                folderEnds.push_back(at);
                if (!folderExists(p.substr(0, at), encoding, base)) {
                    break;
                }
            }
            // Those already loaded first, then loading them.
            for (int pass = 0; pass < 2 && holder == nullptr; ++pass) {
                for (size_t i = 0; i < folderEnds.size() && holder == nullptr; ++i) {
                    const std::string prefix = p.substr(0, folderEnds[i]);
                    std::shared_ptr<CPackFileInfo> a;
                    if (pass == 0) {
                        auto it = t.archives.find(prefix);
                        if (it == t.archives.end()) {
                            it = t.archives.find(prefix + ".pfs");
                        }
                        if (it != t.archives.end()) {
                            a = it->second;
                        }
                    } else {
                        a = loadPack(prefix);
                        if (a == nullptr) {
                            a = loadPack(prefix + ".pfs");
                        }
                    }
                    lookIn(a, p.substr(folderEnds[i] + 1));
                }
            }
            if (holder == nullptr) {
                t.negativeCache.insert(p);
            }
        }
    }
    if (holder == nullptr) {
        return true;
    }
    openEntry(found, foundName, holder, requested);
    return false;
}

bool CPackFile::findEntry(const CPackFileInfo& a, std::string_view name, int encoding,
                          CPackIndex::SLocation& out, std::string& stored) {
    if (a.index.find(name, out)) {
        stored = name;
        return true;
    }
    std::string folded;
    const bool changed = foldNameForms(name, encoding, folded);
    if (changed && a.index.find(folded, out)) {
        stored = std::move(folded);
        return true;
    }
    auto other = a.otherForms.find(changed ? folded : std::string(name));
    if (other == a.otherForms.end() || !a.index.find(other->second, out)) {
        return false;
    }
    stored = other->second;
    return true;
}

bool CPackFile::getNameInBase(std::string& out) const {
    return archive == nullptr && CFile::getNameInBase(out);
}

std::string CPackFile::getIdentity() const {
    const std::string file = CFile::getIdentity();
    if (archive == nullptr || file.empty()) {
        return file;
    }
    return file + "@" + entryName;
}

unsigned CPackFile::read(void* buffer, unsigned count) {
    if (handle == nullptr || count == 0) {
        return 0;
    }
    int64_t end = entry.offset + entry.size;
    // Outside the entry's window (after a seek that left it) nothing is read.
    if (cursor < entry.offset || cursor >= end) {
        return 0;
    }
    size_t wanted = static_cast<size_t>(std::min<int64_t>(count, end - cursor));
    size_t got = std::fread(buffer, 1, wanted, handle);
    if (archive != nullptr && archive->scrambled && !raw) {
        unscramble(static_cast<uint8_t*>(buffer), got, archive->dataKey,
                   static_cast<size_t>((cursor - entry.offset) % static_cast<int64_t>(kKeySize)));
    }
    cursor += static_cast<int64_t>(got);
    return static_cast<unsigned>(got);
}

int CPackFile::seek(long offset, int origin) {
    if (handle == nullptr) {
        return -1;
    }
    int64_t target;
    if (origin == 1) {
        target = cursor + offset;
        // A relative move stays inside the entry; one that would leave it fails and moves nothing.
        if (target < entry.offset || target > entry.offset + entry.size) {
            return -1;
        }
    } else if (origin == 2) {
        target = entry.offset + entry.size + offset;
    } else {
        target = entry.offset + offset;
    }
    if (target < 0) {
        return -1;
    }
    int result = std::fseek(handle, static_cast<long>(target), SEEK_SET);
    if (result == 0) {
        cursor = target;
    }
    return result;
}

long CPackFile::tell() {
    if (handle == nullptr) {
        return -1;
    }
    int64_t position = cursor - entry.offset;
    return position >= 0 && position <= entry.size ? static_cast<long>(position) : -1;
}

long CPackFile::getSize() {
    return static_cast<long>(entry.size);
}

int CPackFile::close() {
    entry = CFileInfo();
    entryName.clear();
    cursor = 0;
    return CFile::close();
}

std::shared_ptr<CPackFile::CPackFileInfo> CPackFile::loadPackIndex(const std::string& archivePath,
                                                                   bool noCompanions) {
    SArchiveTable& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    auto known = t.archives.find(archivePath);
    if (known != t.archives.end()) {
        return known->second;
    }
    if (archivePath.empty()) {
        return nullptr;
    }
    CFile file;
    file.setEncoding(encoding);
    file.setBase(base);
    if (file.open(archivePath.c_str())) {
        return nullptr;
    }
    std::string identity = file.getIdentity();
    if (!identity.empty()) {
        identity += noCompanions ? ":alone" : ":merged";
        if (auto known = t.byIdentity.find(identity); known != t.byIdentity.end()) {
            t.archives.emplace(archivePath, known->second);
            return known->second;
        }
    }
    auto record = std::make_shared<CPackFileInfo>();
    record->archivePath = file.getPhysicalPath();
    std::string problem;
    CFileBytes bytes(file);
    CPackIndexReader::EResult result = CPackIndexReader::read(bytes, t.indexKey, *record, problem);
    file.close();
    if (result != CPackIndexReader::EResult::Loaded) {
        if (result == CPackIndexReader::EResult::Damaged && t.damaged.emplace(archivePath, problem).second) {
            std::fprintf(stderr, "velmora: the pack archive \"%s\" cannot be used: %s\n", archivePath.c_str(),
                         problem.c_str());
        }
        return nullptr;
    }
    if (!problem.empty()) {
        std::fprintf(stderr, "velmora: the pack archive \"%s\": %s\n", archivePath.c_str(), problem.c_str());
    }
    record->problem = problem;
    if (!noCompanions) {
        for (int k = 0; k < kCompanionCount; ++k) {
            std::shared_ptr<CPackFileInfo> companion = loadPackIndex(companionPath(archivePath, k), true);
            if (companion != nullptr) {
                record->index.merge(companion->index, companion->archivePath);
            }
        }
    }
    record->index.forEach([&](std::string_view name, const CPackIndex::SLocation&) {
        std::string folded;
        if (foldNameForms(name, encoding, folded)) {
            // Of two names of one folded form the first in byte order, whatever the order of the index.
            auto [slot, added] = record->otherForms.emplace(std::move(folded), name);
            if (!added && name < slot->second) {
                slot->second = name;
            }
        }
    });
    t.archives.emplace(archivePath, record);
    if (!identity.empty()) {
        t.byIdentity.emplace(identity, record);
    }
    return record;
}

bool CPackFile::listPackEntries(const char* archivePath, std::vector<std::string>& out) {
    std::shared_ptr<CPackFileInfo> a =
        loadPack(archivePath == nullptr ? std::string() : std::string(archivePath));
    if (a == nullptr) {
        return true;
    }
    out.clear();
    out.reserve(a->index.size());
    a->index.forEach([&out](std::string_view name, const CPackIndex::SLocation&) { out.emplace_back(name); });
    return false;
}

std::string CPackFile::companionPath(const std::string& archivePath, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), ".%03d", number);
    return archivePath + suffix;
}

std::string CPackFile::readEntryHead(const std::shared_ptr<CPackFileInfo>& owner, std::string_view name,
                                     const CPackIndex::SLocation& location, unsigned count) {
    CFileInfo e;
    e.path = location.archivePath.empty() ? owner->archivePath : location.archivePath;
    e.offset = location.offset;
    e.size = location.size;
    CPackFile file;
    file.openEntry(e, name, holderOf(e, owner), std::string(name));
    std::string bytes(static_cast<size_t>(std::clamp<int64_t>(e.size, 0, count)), '\0');
    bytes.resize(file.read(bytes.data(), static_cast<unsigned>(bytes.size())));
    return bytes;
}

bool CPackFile::decodesToNoise(const std::shared_ptr<CPackFileInfo>& record, std::string& problem) {
    // The first few files of this archive file itself (merged companions have their own record) of kinds
    // whose content shows whether they read right: a wrong key or offsets beside the data spoil every one.
    size_t verdicts = 0;
    size_t noisy = 0;
    std::string firstNoisy;
    bool readsRight = false;
    record->index.forEach([&](std::string_view name, const CPackIndex::SLocation& location) {
        if (readsRight || verdicts >= kContentSamples || location.size <= 0 ||
            !location.archivePath.empty() || !(isSignedKind(name) || isTextKind(name))) {
            return;
        }
        const std::string head = readEntryHead(record, name, location, kContentHeadBytes);
        const ETextVerdict verdict = hasKnownSignature(head) ? ETextVerdict::Text : judgeText(head);
        readsRight = verdict == ETextVerdict::Text;
        verdicts += verdict == ETextVerdict::Undecided ? 0 : 1;
        if (verdict == ETextVerdict::Noise && noisy++ == 0) {
            firstNoisy = std::string(name);
        }
    });
    // One file alone may be damaged by itself; a file that reads right shows that the index matches.
    if (readsRight || noisy < 2) {
        return false;
    }
    problem = "its files decode to noise (" + std::to_string(noisy) + " checked, " + firstNoisy +
              " among them, and none reads right): its index no longer matches its data";
    return true;
}

bool CPackFile::findDamage(const std::string& archivePath, bool mustBeArchive, std::string& file,
                           std::string& problem) {
    SArchiveTable& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    CPackFile loader;
    if (loader.loadPack(archivePath) == nullptr) {
        file = archivePath;
        auto damage = t.damaged.find(archivePath);
        if (damage != t.damaged.end()) {
            problem = damage->second;
            return true;
        }
        // Missing, or a file that does not even begin like an archive.
        CFile probe;
        problem = "it is not a pack archive";
        return mustBeArchive && !probe.open(archivePath.c_str());
    }
    for (int k = -1; k < kCompanionCount; ++k) {
        file = k < 0 ? archivePath : companionPath(archivePath, k);
        auto loaded = t.archives.find(file);
        if (loaded != t.archives.end() && !loaded->second->problem.empty()) {
            problem = loaded->second->problem;
            return true;
        }
        if (loaded != t.archives.end() && decodesToNoise(loaded->second, problem)) {
            return true;
        }
        auto damage = t.damaged.find(file);
        if (damage != t.damaged.end()) {
            problem = damage->second;
            return true;
        }
    }
    return false;
}

bool CPackFile::findGarbledText(const std::vector<std::string>& names, std::string& file,
                                std::string& problem) {
    CPackFile loader;
    const std::string mainPath = getMainArchivePath();
    std::shared_ptr<CPackFileInfo> main = mainPath.empty() ? nullptr : loader.loadPack(mainPath);
    if (main == nullptr) {
        return false;
    }
    // The archive's own files, even where loose files of the same names stand before them: a pack beside a
    // loose game is told by what it holds. Files too short to judge alone are judged together.
    std::string pooled;
    std::string pooledNames;
    std::string pooledHolder;
    for (const std::string& name : names) {
        CPackIndex::SLocation location;
        std::string asked;
        std::string entryName;
        if (!normalizeFileName(name, loader.encoding, '\\', asked) || asked.empty() ||
            (!findEntry(*main, asked, loader.encoding, location, entryName) &&
             !findEntry(*main, asked + ".iet", loader.encoding, location, entryName))) {
            continue;
        }
        std::string bytes = readEntryHead(main, entryName, location, kTextCheckBytes);
        const std::string holder = location.archivePath.empty() ? main->archivePath : location.archivePath;
        const ETextVerdict verdict = judgeText(bytes);
        if (verdict == ETextVerdict::Noise) {
            file = holder;
            problem = entryName + kNoiseText;
            return true;
        }
        if (verdict == ETextVerdict::Undecided) {
            bytes.erase(bytes.find_last_not_of('\0') + 1);
            pooled += bytes;
            pooledNames += (pooledNames.empty() ? "" : " and ") + entryName;
            pooledHolder = holder;
        }
    }
    if (judgeText(pooled) == ETextVerdict::Noise) {
        file = pooledHolder;
        problem = pooledNames + kNoiseText;
        return true;
    }
    return false;
}

void CPackFile::setMainArchivePath(const std::string& archivePath) {
    std::lock_guard<std::recursive_mutex> lock(table().mutex);
    table().mainArchivePath = archivePath;
}

std::string CPackFile::getMainArchivePath() {
    std::lock_guard<std::recursive_mutex> lock(table().mutex);
    return table().mainArchivePath;
}

void CPackFile::setIndexKey(const Key& key) {
    std::lock_guard<std::recursive_mutex> lock(table().mutex);
    table().indexKey = key;
}

CPackFile::Key CPackFile::getIndexKey() {
    std::lock_guard<std::recursive_mutex> lock(table().mutex);
    return table().indexKey;
}

const CPackFile::Key& CPackFile::getDefaultIndexKey() {
    return kDefaultIndexKey;
}

void CPackFile::clearNegativeCache() {
    std::lock_guard<std::recursive_mutex> lock(table().mutex);
    table().negativeCache.clear();
}

void CPackFile::clearArchiveTable() {
    std::lock_guard<std::recursive_mutex> lock(table().mutex);
    table().archives.clear();
    table().byIdentity.clear();
    table().negativeCache.clear();
}

void CPackFile::resetArchives() {
    SArchiveTable& t = table();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    t.archives.clear();
    t.byIdentity.clear();
    t.mainArchivePath = "root.pfs";
    t.negativeCache.clear();
    t.damaged.clear();
    t.indexKey = kDefaultIndexKey;
}

}  // namespace velmora

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/CFile.h"
#include "foundation/CPackIndex.h"
#include "foundation/ISerializable.h"

namespace velmora {

// A game file found by name: a loose file on disk, else an entry of a pack archive (".pfs"), read, sought
// and told as if it were a file of its own. The archives loaded so far form a process-wide table shared by
// every pack file; the main archive, archives named by the folders of a path, and the numbered companions
// "<archive>.000" to "<archive>.999" (whose entries override the archive's) are found there.
class CPackFile : public CFile {
public:
    static constexpr size_t kKeySize = 20;
    using Key = std::array<uint8_t, kKeySize>;

    // One index entry: the archive file that holds it, and where (stored as 32-bit numbers; held wider
    // so that an entry of a pack appended far into a big file keeps its place). The serialized indexes hold
    // these; the path they store is not used.
    class CFileInfo : public ISerializable {
    public:
        void serialize(CSerializer& serializer) const override;
        void deserialize(CSerializer& serializer) override;

        std::string path;
        int64_t offset = 0;
        int64_t size = 0;
    };

    // One loaded archive. Never changed once it is in the table, so readers share it without a lock.
    struct CPackFileInfo {
        std::string archivePath;
        // Entry names as stored ("\" separates folders) -> where the entries are.
        CPackIndex index;
        bool scrambled = false;  // entry data is XOR-scrambled with dataKey
        Key dataKey{};
        // What the index lacked when it loaded (entries it had to skip); empty when it read whole.
        std::string problem;
        // The entry names that hold a character in a form or code other than the one foldNameForms writes
        // (foundation/NameForms.h), under their folded form: few or none in an archive the packer made.
        std::unordered_map<std::string, std::string> otherForms;
    };

    CPackFile() = default;
    ~CPackFile() override;

    std::unique_ptr<CFile> clone(bool copyState) const override;
    bool open(const char* path) override;
    unsigned read(void* buffer, unsigned count) override;
    int seek(long offset, int origin) override;
    long tell() override;
    long getSize() override;
    int close() override;
    // An archive entry: the archive file's identity and the entry's name in its index. Every entry is a
    // file of its own, even one that shares its bytes with another (an empty entry lies where the next one
    // begins).
    std::string getIdentity() const override;
    // An archive entry has none.
    bool getNameInBase(std::string& out) const override;

    // Every entry name of the archive (loaded first when needed); true when it does not load.
    virtual bool listPackEntries(const char* archivePath, std::vector<std::string>& out);
    // With raw set, reads give scrambled data as stored.
    virtual void setRaw(bool value) { raw = value; }
    // The entry of a's index named name, else the one whose name differs from it only in the forms or codes
    // of a few characters (foundation/NameForms.h): the one written as foldNameForms writes it first. stored
    // receives the name as the index holds it.
    static bool findEntry(const CPackFileInfo& a, std::string_view name, int encoding,
                          CPackIndex::SLocation& out, std::string& stored);

    // The archive's record from the table, loading it (and, unless noCompanions, merging its companions)
    // when it is not there yet. Empty when the file is no archive or its index is damaged.
    virtual std::shared_ptr<CPackFileInfo> loadPackIndex(const std::string& archivePath, bool noCompanions);
    virtual std::shared_ptr<CPackFileInfo> loadPack(const std::string& archivePath) {
        return loadPackIndex(archivePath, false);
    }

    // Loads the archive and its companions when they are not loaded yet. True when the archive or a
    // companion of it is damaged (entries skipped, an index that cannot be read, or files that all decode to
    // noise), or when it is no archive at all and mustBeArchive: file names which and problem says why.
    static bool findDamage(const std::string& archivePath, bool mustBeArchive, std::string& file,
                           std::string& problem);

    // Reads each named file (a script also with ".iet") from the main archive, even where a loose file of
    // that name stands before it: true when one is noise rather than text in any encoding (the text files of
    // a game: its settings, its boot script), as the files of an archive whose index no longer matches its
    // data are. file names the archive that holds it, problem which file.
    static bool findGarbledText(const std::vector<std::string>& names, std::string& file,
                                std::string& problem);

    // The archive start-up chose; emptied when it does not load.
    static void setMainArchivePath(const std::string& archivePath);
    static std::string getMainArchivePath();
    // The key of scrambled indexes; start-up sets it from the command line.
    static void setIndexKey(const Key& key);
    static Key getIndexKey();
    static const Key& getDefaultIndexKey();
    // Forgets the names found nowhere (the "file" tag asks for this after it changes files).
    static void clearNegativeCache();
    // Forgets every loaded archive and every miss (start-up, when the encoding of paths changes).
    static void clearArchiveTable();
    // Tests only: no archives, the default main archive "root.pfs" and index key, no cached misses.
    static void resetArchives();

protected:
    // An archive at path P is extended by P.000 to P.999.
    static constexpr int kCompanionCount = 1000;
    static std::string companionPath(const std::string& archivePath, int number);
    // Gives copy this object's base and, with copyState, its file (on a handle of its own) and position.
    void copyStateTo(CPackFile& copy, bool copyState) const;
    // Makes e, named name in the index, the entry being read, from the archive record that holds it.
    void openEntry(const CFileInfo& e, std::string_view name, std::shared_ptr<CPackFileInfo> holder,
                   const std::string& requested);
    // The record of the archive that holds an entry of owner (a companion's own record for merged entries).
    static std::shared_ptr<CPackFileInfo> holderOf(const CFileInfo& e,
                                                   const std::shared_ptr<CPackFileInfo>& owner);
    // The first count bytes of an entry of owner's index.
    static std::string readEntryHead(const std::shared_ptr<CPackFileInfo>& owner, std::string_view name,
                                     const CPackIndex::SLocation& location, unsigned count);
    // Whether the archive file's own files (a sample of those whose kind shows it) all decode to noise.
    static bool decodesToNoise(const std::shared_ptr<CPackFileInfo>& record, std::string& problem);

    CFileInfo entry;
    std::string entryName;  // as the index holds it; empty for a loose file
    std::shared_ptr<CPackFileInfo> archive;
    bool raw = false;
    // The handle's position in the file, kept here so reads need no system call to learn it.
    int64_t cursor = 0;
};

}  // namespace velmora

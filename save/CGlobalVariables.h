#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "script/CVelmoraVariables.h"

namespace velmora {

class CMemory;
class CSerializer;

// The variables of "saveg.dat" or "system.dat" on the save writer's thread. Another copy of the game may
// write the file while this one runs (a game started twice from a desktop launcher): a commit takes the file
// as it is on the disk then, keeps what it holds, and writes over it only what this copy changed since it
// last wrote it. What this copy believes the file holds stands in for a file that cannot be read.
class CGlobalVariables {
public:
    using TEncoded = CVelmoraVariables::SEncodedMap;
    using TChanges = CVelmoraVariables::TChanges;
    // A name and its value as they lie in a payload.
    using TEntry = CVelmoraVariables::TEntryView;

    // A list of variables in the form the file's record holds it: its count under the file's tag, its
    // entries, and the record's index. What this copy believes the file holds is kept so, and read by the
    // reader that reads the file on the disk: the two never differ in what they give back.
    struct SList {
        int32_t count = 0;
        // The record, as a payload of the file holds the list.
        std::shared_ptr<CMemory> record;
        // The entries inside it, which a payload takes as they are.
        std::shared_ptr<CMemory> entries;
    };

    // tag: the field of the file's record that holds its variables.
    explicit CGlobalVariables(int tag) : tag(tag) {}

    // The variables of the file as the game read it, within the bounds: what this copy believes the file
    // holds until it writes it. Only they are kept, not the file's whole payload.
    void setBase(const TEncoded& base);
    // The bytes of what this copy believes the file holds.
    size_t getImageBytes() const;
    // What the frame hands over: the changes since the last commit, in name order.
    void take(TChanges changes);
    // Whether changes wait to be written: this copy's, or values owed to the file.
    bool hasChanges() const { return !pending.empty() || owed; }

    // The map under tag of a file's payload, read as the start reads it (CVelmoraVariables::readSavedList):
    // what the bounds left out, and a list that breaks off, added to leftOut.
    static void readEntries(CSerializer& payload, int tag, std::vector<TEntry>& out,
                            CVelmoraVariables::SCut& leftOut);

    // The entries of a list as the reader of the file on the disk gives them: views into the list's record.
    void read(const SList& list, std::vector<TEntry>& out) const;
    // Those of what this copy believes the file holds.
    void readImage(std::vector<TEntry>& out) const { read(image, out); }
    // Two lists of entries in name order as one: each name once, over's entry where both have it.
    static std::vector<TEntry> overlay(const std::vector<TEntry>& over, const std::vector<TEntry>& under);

    // The variables to write: those of the disk's file (null when it could not be read or is the one this
    // copy wrote last: then what this copy believes the file holds) with this copy's changes over them,
    // within the bounds, the game's own first (what was left out added to leftOut). Values owed to the file
    // are settled against the first merge's base.
    SList merge(const std::vector<TEntry>* disk, CVelmoraVariables::SCut& leftOut);
    // The write of merge's result ended: the changes it carried are on the disk unless failed, else they
    // stay for the next commit. A write whose replace could not tell what it took the place of (unseen: a
    // rename where the system has none in one step) may itself be taken the place of, unseen too, by another
    // copy that looked at the file before it: its changes stay unsettled until a file that another copy wrote
    // shows them (settle).
    void written(bool failed, SList result, bool unseen = false);
    // The variables of a file that the last write took the place of and could no longer merge (another
    // copy's, which has handed its changes over to it): those that differ from what the write put there are
    // owed to the file, and the next merge takes them unless the file holds another value by then.
    void owe(const std::vector<TEntry>& theirs);
    // A file that another copy wrote, as read: the values it shows, or that another value has replaced
    // since, are settled; those that it does not show while it still holds what they replaced are written
    // again by the next merge.
    void settle(const std::vector<TEntry>& read) { settle(read, false); }

private:
    // A value that the file should hold (none: the name removed), and the value it replaces there: it is
    // written only while the file still holds that one. Due: owed to the next merge, whatever it reads.
    struct SOwed {
        std::optional<std::string> value;
        std::optional<std::string> over;
        bool due = false;
    };
    // Settles the values against what base holds: those due only, or all.
    void settle(const std::vector<TEntry>& base, bool dueOnly);

    int tag;
    // What this copy believes the file holds: the last merge's result, or before it what the game read.
    SList image;
    // The changes not yet on the disk, the newest of each name: its value, or none for one removed.
    std::map<std::string, std::optional<std::string>> pending;
    // The names this run changed: past a bound they are kept first.
    std::set<std::string, std::less<>> fresh;
    // What the file held under each pending name when this copy's change of it was first merged.
    std::map<std::string, std::optional<std::string>, std::less<>> replacing;
    // The values that the file should hold and may not, and whether any of them is due.
    std::map<std::string, SOwed, std::less<>> unsettled;
    bool owed = false;
};

}  // namespace velmora

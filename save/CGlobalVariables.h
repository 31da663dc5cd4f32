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
// write the file while this one runs (a game started twice from a desktop launcher): a commit takes the
// newest file there is and writes over it only this copy's own changes (sets and removals), never its whole
// state. A change stays this copy's until it is settled: at the replace that wrote it under the save folder's
// lock, where nobody else writes in between; without the lock, only once several files that other copies wrote
// show it (one with another value there settles it too, unless the file held that value before the change or
// this copy wrote it since: that copy changed it since). Until then every merge onto another copy's file
// applies it again. What this copy believes the file
// holds stands in for a file that cannot be read.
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
    // Whether changes of this copy wait to be written.
    bool hasChanges() const { return !pending.empty(); }
    // The map under tag of a file's payload, read as the start reads it (CVelmoraVariables::readSavedList):
    // what the bounds left out, and a list that breaks off, added to leftOut.
    static void readEntries(CSerializer& payload, int tag, std::vector<TEntry>& out,
                            CVelmoraVariables::SCut& leftOut);

    // The entries of a list as the reader of the file on the disk gives them: views into the list's record.
    void read(const SList& list, std::vector<TEntry>& out) const;

    // What this copy believes the file it wrote last holds: the last written result, or before it what the
    // game read.
    const SList& getImage() const { return image; }

    // What other copies changed in files that this copy's replaces took the place of (they came between its
    // look and its replace), in name order: a value, or none for a removal.
    using TCarried = std::map<std::string, std::optional<std::string>, std::less<>>;
    // What theirs (such a file) changed that looked (the file on the disk when this copy looked, as this copy
    // knows it) does not show, added to into: the sets and removals of the copy that wrote it, never the rest
    // of its state. Which of the two is older for a name, neither file tells; this copy's last write with
    // changes does: a file made from a look before it holds what the file held before those changes. So a
    // name the look dropped that this copy's last write held comes back only from a look older than that
    // write; a name that this copy's writes held once and no longer hold only from a file made after its last
    // write, and never one that this copy removed; and a removal is taken only from a file made after this
    // copy's last write, of a name the look held as that write left it. A value that this copy last wrote is
    // not set back over another one.
    void carry(const std::vector<TEntry>& looked, const std::vector<TEntry>& theirs, TCarried& into) const;

    // The variables to write: this copy's changes over base, the newest file as far as this copy knows it,
    // with what other copies changed that it carries under them; within the bounds, the game's own first
    // (what was left out added to leftOut). foreign: base is a file that another copy wrote, as read: it
    // settles the unsettled changes it shows, and those still unsettled go over it again; else it is this
    // copy's own, which holds them. locked: the save folder's lock is held until the replace; without it,
    // the value each change replaces is kept, to tell later whether another copy's file lost the change or
    // changed it since.
    SList merge(const std::vector<TEntry>& base, bool foreign, const TCarried& carried,
                CVelmoraVariables::SCut& leftOut, bool locked);
    // merge's result is the file's now: the changes it carried are written. Under the lock they are settled,
    // with every one this copy still had; without it they stay unsettled. A write that failed keeps them
    // pending: this is not called.
    void written(SList result, bool locked);

private:
    // A change this copy wrote without the lock: its value is the one the image holds (none when removed). A
    // file of another copy that shows what the file held before the change, or any value this copy wrote
    // there since (before the one it holds now), was made from a look before the change reached the file: it
    // lost it. One with another value changed it since.
    struct SUnsettled {
        bool removed = false;
        // Those values as keys (valueKey), oldest first: the one the change replaced, then this copy's own.
        std::vector<uint64_t> earlier;
        // How many files of other copies showed it.
        int shown = 0;
    };
    // Of a name's earlier values, at most this many are kept: the one the change replaced and this copy's
    // newest. A copy that lost the change goes ahead from a look it merged again right before its replace.
    static constexpr size_t kMaxEarlier = 16;
    // How many files of other copies show a change before it is settled. Under heavy contention a replace
    // made from an older look can drop a change that two files showed already, and another copy can then
    // take its absence for a removal: the copy that made it writes it again until more files show it.
    static constexpr int kShowingsToSettle = 8;
    // Counts the unsettled changes that a file another copy wrote shows, settling each at the second such
    // file, and settles those it changed since.
    void settle(const std::vector<TEntry>& read, const std::vector<TEntry>& ours);

    int tag;
    // What this copy believes the file holds: the last merge's result, or before it what the game read.
    SList image;
    // The changes not yet written, the newest of each name: its value, or none for one removed.
    std::map<std::string, std::optional<std::string>> pending;
    // The names this run changed: past a bound they are kept first.
    std::set<std::string, std::less<>> fresh;
    // The names the file held and this copy's writes no longer hold, until a write holds them again, and
    // whether this copy removed each.
    std::map<std::string, bool, std::less<>> removedNames;
    // One of the changes a write made, and what the file it merged held there (none when it lacked the name).
    struct SWitness {
        std::string name;
        std::optional<std::string> before;
    };
    // Of each merge, at most this many of its own changes and as many of those it carries.
    static constexpr size_t kWitnesses = 8;
    // Of this copy's last commit that changed anything (its own changes and those it carried); of the merges
    // of the commit under way, taken over by written.
    std::vector<SWitness> witnesses;
    std::vector<SWitness> nextWitnesses;
    // Whether file was made from a look before this copy's last write that changed anything.
    bool madeBeforeLastWrite(const std::vector<TEntry>& file) const;
    // The changes written without the lock and not yet settled.
    std::map<std::string, SUnsettled, std::less<>> unsettled;
    // Of the last merge without the lock, in the order of pending: what the file held under each name, or for
    // a name still unsettled the value this copy wrote last, as a key. Taken over by written.
    std::vector<uint64_t> replaced;
};

}  // namespace velmora

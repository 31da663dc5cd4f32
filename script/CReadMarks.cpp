/*
 * Keeps, for each file, a bit vector of which indexed items have been read, and collects the
 * changes for a later takeChanges call. mark sets a bit and logs its index in added until that
 * list grows too large. After that, or after setBits replaces the whole vector, the file is
 * flagged replaced and its full bits are reported instead. takeChanges hands over each changed
 * file once and resets its flags. Marks above kMaxIndex are refused and leave one refusal for
 * takeRefusal.
 */
#include "script/CReadMarks.h"

namespace velmora {

CReadMarks::SFile* CReadMarks::entryOf(const std::string& file, bool create) const {
    // The last file looked up is cached, and clear() resets the cache because it frees the
    // entries.
    if (last.entry != nullptr && file == last.name) {
        return last.entry;
    }
    auto found = files.find(file);
    if (found == files.end()) {
        if (!create) {
            return nullptr;
        }
        found = files.emplace(file, SFile()).first;
    }
    last.name = file;
    last.entry = &found->second;
    return last.entry;
}

bool CReadMarks::isRead(const std::string& file, int index) const {
    const SFile* entry = entryOf(file, false);
    // A negative index, an unknown file or an index past the stored bits all read as unread.
    return index >= 0 && entry != nullptr && static_cast<size_t>(index) < entry->bits.size() &&
           entry->bits[static_cast<size_t>(index)];
}

bool CReadMarks::mark(const std::string& file, int index) {
    if (index < 0) {
        return false;
    }
    // The refusal only goes from None to Waiting, so once it has been taken, later overruns do not
    // raise it again.
    if (index > kMaxIndex) {
        if (refusal == ERefusal::None) {
            refusal = ERefusal::Waiting;
        }
        return false;
    }
    SFile& entry = *entryOf(file, true);
    std::vector<bool>& bits = entry.bits;
    if (static_cast<size_t>(index) >= bits.size()) {
        bits.resize(static_cast<size_t>(index) + 1, false);
    }
    // Marking an index that is already set returns false and changes nothing.
    if (bits[static_cast<size_t>(index)]) {
        return false;
    }
    bits[static_cast<size_t>(index)] = true;
    entry.changed = true;
    entry.played = true;
    if (!entry.replaced) {
        entry.added.push_back(static_cast<int32_t>(index));
        // A list of new marks larger than the bits themselves: hand over the bits.
        if (entry.added.size() > bits.size() / 32 + 64) {
            entry.replaced = true;
            std::vector<int32_t>().swap(entry.added);
        }
    }
    return true;
}

bool CReadMarks::takeRefusal() {
    // This returns true once per refusal, the first time after a mark was refused.
    if (refusal != ERefusal::Waiting) {
        return false;
    }
    refusal = ERefusal::Taken;
    return true;
}

std::set<int> CReadMarks::getIndexes(const std::string& file) const {
    std::set<int> out;
    auto found = files.find(file);
    if (found != files.end()) {
        const std::vector<bool>& bits = found->second.bits;
        for (size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) {
                out.insert(static_cast<int>(i));
            }
        }
    }
    return out;
}

void CReadMarks::setIndexes(const std::string& file, const std::set<int>& indexes) {
    std::vector<bool> bits;
    for (int index : indexes) {
        // Negative indexes are skipped, and the vector grows to the highest index given.
        if (index < 0) {
            continue;
        }
        if (static_cast<size_t>(index) >= bits.size()) {
            bits.resize(static_cast<size_t>(index) + 1, false);
        }
        bits[static_cast<size_t>(index)] = true;
    }
    setBits(file, std::move(bits));
}

void CReadMarks::setBits(const std::string& file, std::vector<bool> bits) {
    SFile& entry = files[file];
    entry.bits = std::move(bits);
    entry.replaced = true;
    entry.changed = true;
    // The full vector now carries every mark, so the logged indexes are dropped.
    std::vector<int32_t>().swap(entry.added);
}

std::vector<std::string> CReadMarks::getFiles() const {
    std::vector<std::string> out;
    for (const auto& entry : files) {
        out.push_back(entry.first);
    }
    return out;
}

void CReadMarks::clear() {
    last.entry = nullptr;
    files.clear();
    cleared = true;
}

SReadMarkChanges CReadMarks::takeChanges() {
    SReadMarkChanges out;
    // A clear() is reported once and then forgotten.
    out.cleared = cleared;
    cleared = false;
    for (auto& [name, entry] : files) {
        if (!entry.changed) {
            continue;
        }
        SReadMarkChanges::SFile& file = out.files.emplace_back();
        file.name = name;
        file.replaced = entry.replaced;
        file.played = entry.played;
        if (entry.replaced) {
            file.bits = entry.bits;
        }
        // The swap empties the entry's list. Resetting replaced sends later marks back to the
        // added list.
        file.added.swap(entry.added);
        entry.replaced = false;
        entry.changed = false;
    }
    return out;
}

}  // namespace velmora

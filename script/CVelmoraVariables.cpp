#include "script/CVelmoraVariables.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/CSerializer.h"

namespace velmora {

CVariant* CVelmoraVariables::find(const std::string& name) {
    if (!scopes.empty()) {
        if (CVariant* local = scopes.back()->CVariables::find(name)) {
            return local;
        }
    }
    return CVariables::find(name);
}

void CVelmoraVariables::setInt(const std::string& name, int32_t value) {
    auto it = entries.find(name);
    if (it != entries.end() && it->second.equalsInt(value)) {
        return;
    }
    noteChange(name);
    if (it == entries.end()) {
        it = entries.try_emplace(name).first;
        noteParents(name);
    }
    it->second.setInt(value);
}

void CVelmoraVariables::setString(const std::string& name, const std::string& value) {
    auto it = entries.find(name);
    if (it != entries.end() && it->second.getText() == value) {
        return;
    }
    noteChange(name);
    if (it == entries.end()) {
        it = entries.try_emplace(name).first;
        noteParents(name);
    }
    it->second.setString(value);
}

void CVelmoraVariables::noteChange(const std::string& name) {
    if (hasPrefix(name, "g.")) {
        globalsDirty = true;
    } else if (!hasPrefix(name, "s.")) {
        return;
    }
    freshNames.insert(name);
    changedNames.insert(name);
}

void CVelmoraVariables::remove(const std::string& name) {
    if (name.empty()) {
        for (auto it = entries.begin(); it != entries.end();) {
            if (hasPrefix(it->first, "s.")) {
                ++it;
                continue;
            }
            noteRemoval(it->first);
            it = entries.erase(it);
        }
        return;
    }
    if (entries.erase(name) != 0) {
        noteRemoval(name);
        return;
    }
    const std::string prefix = name + ".";
    // A "g." or "s." name above no entry has nothing below it: the engine removes names it does not set at
    // every start, and those must not walk a store of a million variables.
    if (name.size() > 1 && (hasPrefix(name, "g.") || hasPrefix(name, "s.")) && parentNames.erase(name) == 0) {
        return;
    }
    for (auto it = entries.begin(); it != entries.end();) {
        if (it->first.compare(0, prefix.size(), prefix) == 0) {
            noteRemoval(it->first);
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

void CVelmoraVariables::noteRemoval(const std::string& name) {
    if (hasPrefix(name, "g.") || hasPrefix(name, "s.")) {
        changedNames.insert(name);
    }
}

void CVelmoraVariables::noteParents(const std::string& name) {
    if (!hasPrefix(name, "g.") && !hasPrefix(name, "s.")) {
        return;
    }
    for (size_t dot = name.find('.', 2); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        parentNames.emplace(name, 0, dot);
    }
}

CVelmoraVariables::TChanges CVelmoraVariables::takeChanges(const std::string& prefix) {
    TChanges changes;
    for (auto it = changedNames.lower_bound(prefix); it != changedNames.end() && hasPrefix(*it, prefix.c_str());) {
        auto found = entries.find(*it);
        changes.emplace_back(*it, found != entries.end() ? std::optional<std::string>(found->second.getText())
                                                         : std::nullopt);
        it = changedNames.erase(it);
    }
    return changes;
}

void CVelmoraVariables::clearGameVariables() {
    for (auto it = entries.begin(); it != entries.end();) {
        bool kept = hasPrefix(it->first, "g.") || hasPrefix(it->first, "s.");
        it = kept ? std::next(it) : entries.erase(it);
    }
}

CVelmoraVariables& CVelmoraVariables::pushScope() {
    // Calls come and go all the time: scopes are kept for reuse instead of being made anew.
    if (spareScopes.empty()) {
        scopes.push_back(std::make_unique<CVelmoraVariables>());
    } else {
        scopes.push_back(std::move(spareScopes.back()));
        spareScopes.pop_back();
    }
    return *scopes.back();
}

void CVelmoraVariables::popScope() {
    if (!scopes.empty()) {
        scopes.back()->CVariables::remove("");
        spareScopes.push_back(std::move(scopes.back()));
        scopes.pop_back();
    }
}

void CVelmoraVariables::save(CSerializer& serializer) const {
    serializer.writeCharSet(getQuoteChars(), 1);
    // Every game variable, in name order so that the same game saves the same bytes; written from the store
    // as they are, without a copy of their values.
    std::vector<const Map::value_type*> game;
    for (const Map::value_type& entry : entries) {
        const std::string& name = entry.first;
        if (!hasPrefix(name, "g.") && !hasPrefix(name, "s.") && !hasPrefix(name, "t.")) {
            game.push_back(&entry);
        }
    }
    std::sort(game.begin(), game.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    serializer.writeInt32(static_cast<int32_t>(std::min<size_t>(game.size(), INT32_MAX)), 2);
    for (const Map::value_type* entry : game) {
        serializer.writeString(entry->first);
        serializer.writeString(entry->second.getText());
        serializer.noteKeptItem(kVariableBytes);
    }
    serializer.writeInt32(static_cast<int32_t>(scopes.size()), 3);
    for (const auto& scope : scopes) {
        serializer.writeObject(*scope, 0);  // in line when the serializer is sequential
    }
}

void CVelmoraVariables::load(CSerializer& serializer) { load(serializer, 0); }

void CVelmoraVariables::load(CSerializer& serializer, int depth) {
    if (!serializer.seek(1, false)) {
        // The quote characters come back whole or not at all: a set cut short (past the restore's budget or
        // the entries a read keeps) would leave every quoted text of the game's expressions reading 0. The
        // set is read whatever is kept of it, so that a record without tags reads on in step.
        std::set<char> quotes;
        const bool keeping = serializer.keepsEntries();
        if (!serializer.readCharSet(quotes, 1) && keeping && serializer.keepsEntries()) {
            clearQuoteChars();
            for (char c : quotes) {
                addQuoteChar(c);
            }
        }
    }
    clearGameVariables();
    // The saved game variables go straight into the store, as many as the restore's budget pays for; of two
    // equal names the first stays.
    struct SGameVariables {
        CSerializer& serializer;
        Map& entries;
        void clear() {}
        // The table takes its size at once rather than grow through every size on the way; a count past what
        // a game's store holds still grows as what is kept of it does.
        void reserve(size_t count) { entries.reserve(entries.size() + std::min(count, kMaxSavedVariables)); }
        void emplace(std::string name, std::string value) {
            // A slot holds game state only: the global, system and temporary variables it might carry
            // (written by hand, or by another program) would outlive it in the global and system files.
            // Past a cut the rest is read past (the cut noted) without looking it up.
            if (!serializer.keepsEntries()) {
                return;
            }
            if (hasPrefix(name, "g.") || hasPrefix(name, "s.") || hasPrefix(name, "t.") ||
                entries.count(name) != 0) {
                return;
            }
            // Its texts are paid for as they were read; its place in the store now.
            if (serializer.chargeRestore(kVariableBytes)) {
                return;
            }
            entries[std::move(name)].setString(std::move(value));
        }
    } game{serializer, entries};
    serializer.readStringMap(game, 2);
    scopes.clear();
    droppedScopes = 0;
    int32_t count = 0;
    if (serializer.seek(3, false) || serializer.readInt32(count, 3) || depth >= kMaxSavedScopeDepth) {
        return;
    }
    // Scopes past the limit are read into one that is thrown away, so that what follows stays in step.
    std::unique_ptr<CVelmoraVariables> skipped;
    for (int32_t i = 0; i < count; ++i) {
        const bool keep = scopes.size() < kMaxScopes;
        if (!keep && skipped == nullptr) {
            skipped = std::make_unique<CVelmoraVariables>();
        }
        std::unique_ptr<CVelmoraVariables> scope = keep ? std::make_unique<CVelmoraVariables>() : nullptr;
        CVelmoraVariables& target = keep ? *scope : *skipped;
        if (serializer.isSequential()) {
            target.load(serializer, depth + 1);
        } else {
            if (serializer.seek(0, true)) {
                break;  // no nested object left: the count was larger than the data
            }
            target.load(serializer, depth + 1);
            serializer.leaveObject();
        }
        if (serializer.hasFailed()) {
            break;
        }
        if (keep) {
            scopes.push_back(std::move(scope));
        } else {
            ++droppedScopes;
        }
    }
}

void CVelmoraVariables::takeLoaded(CVelmoraVariables& loaded) {
    clearGameVariables();
    // The nodes of the smaller table move into the larger one: a slot of a million variables is not moved
    // again for the few global ones. The two hold no name in common.
    if (loaded.entries.size() > entries.size()) {
        loaded.entries.merge(entries);
        entries.swap(loaded.entries);
    } else {
        entries.merge(loaded.entries);
    }
    loaded.entries.clear();
    copyQuoteChars(loaded);
    scopes = std::move(loaded.scopes);
    loaded.scopes.clear();
    droppedScopes = loaded.droppedScopes;
}

void CVelmoraVariables::copyQuoteChars(const CVelmoraVariables& other) {
    if (&other == this) {
        return;
    }
    clearQuoteChars();
    for (char c : other.getQuoteChars()) {
        addQuoteChar(c);
    }
}

void CVelmoraVariables::savePrefixed(CSerializer& serializer, int tag, const std::string& prefix) const {
    const SEncodedMap map = encodePrefixed(prefix);
    serializer.writeInt32(map.count, tag);
    if (map.body != nullptr) {
        serializer.getStream()->writeBytes(map.body->getData(), static_cast<size_t>(map.body->getSize()));
    }
}

std::vector<std::pair<std::string, std::string>> CVelmoraVariables::collectPrefixed(const std::string& prefix,
                                                                                   SCut* cut) const {
    std::vector<std::pair<std::string, std::string>> collected;
    for (const auto& [name, value] : selectPrefixed(prefix, cut)) {
        collected.emplace_back(name, value);
    }
    return collected;
}

CVelmoraVariables::SEncodedMap CVelmoraVariables::encodePrefixed(const std::string& prefix, SCut* cut) const {
    return encode(selectPrefixed(prefix, cut));
}

CVelmoraVariables::SEncodedMap CVelmoraVariables::encode(const std::vector<TEntryView>& selected) {
    size_t bytes = 0;
    for (const auto& [name, value] : selected) {
        bytes += 8 + name.size() + value.size();
    }
    // One block, in one chunk: the writer's thread takes it as it is.
    CSerializer encoder(static_cast<int32_t>(std::min<size_t>(std::max<size_t>(bytes, 1), INT32_MAX)));
    encoder.setSequential(true);
    for (const auto& [name, value] : selected) {
        encoder.writeString(name);
        encoder.writeString(value);
    }
    return {static_cast<int32_t>(selected.size()), encoder.getStream()->flatten()};
}

std::vector<CVelmoraVariables::TEntryView> CVelmoraVariables::selectPrefixed(const std::string& prefix,
                                                                             SCut* cut) const {
    std::vector<TEntryView> matching;
    for (const Map::value_type& entry : entries) {
        if (entry.first.compare(0, prefix.size(), prefix) == 0) {
            matching.emplace_back(entry.first, entry.second.getText());
        }
    }
    std::sort(matching.begin(), matching.end(),
              [](const TEntryView& a, const TEntryView& b) { return a.first < b.first; });
    CSavedVariableBounds bounds;
    const std::vector<bool> kept = bounds.choose(
        matching.size(),
        [&](size_t i) { return std::make_pair(matching[i].first, matching[i].second.size()); },
        [&](size_t i) { return freshNames.count(matching[i].first) != 0; });
    if (cut != nullptr) {
        *cut = bounds.getReport();
    }
    if (!bounds.getReport().any()) {
        return matching;
    }
    std::vector<TEntryView> selected;
    for (size_t i = 0; i < matching.size(); ++i) {
        if (kept[i]) {
            selected.push_back(matching[i]);
        }
    }
    return selected;
}

CVelmoraVariables::SCut CVelmoraVariables::readSavedList(CSerializer& serializer, int tag,
                                                         std::vector<TEntryView>& out) {
    out.clear();
    CSavedVariableBounds bounds;
    int32_t count = 0;
    if (serializer.seek(tag, false) || serializer.readInt32(count) || count == 0) {
        return bounds.getReport();
    }
    // A name and a value take at least their two lengths. A negative count is damage as a count too large
    // is: the entries there are read, and the list is told as broken.
    const size_t fits = serializer.getStream()->getRemaining() / 8;
    const size_t listed = count < 0 ? fits : std::min<size_t>(static_cast<size_t>(count), fits);
    out.reserve(std::min(listed, kMaxSavedVariables));
    bool cutShort = count < 0 || listed < static_cast<size_t>(count);
    for (size_t i = 0; i < listed; ++i) {
        // Looked at where they lie: a value left out is never copied.
        TEntryView entry;
        if (serializer.readStringView(entry.first) || serializer.readStringView(entry.second)) {
            cutShort = true;
            break;
        }
        if (bounds.admit(entry.first, entry.second.size())) {
            out.push_back(entry);
        }
    }
    SCut report = bounds.getReport();
    report.cutShort = cutShort;
    report.readBeforeCut = cutShort ? out.size() : 0;
    // Files of earlier builds list their variables in any order, and a damaged one may list a name twice:
    // the last of equal names stays.
    const auto byName = [](const TEntryView& a, const TEntryView& b) { return a.first < b.first; };
    if (!std::is_sorted(out.begin(), out.end(), byName)) {
        std::stable_sort(out.begin(), out.end(), byName);
    }
    auto kept = out.begin();
    for (auto it = out.begin(); it != out.end(); ++it) {
        if (std::next(it) == out.end() || std::next(it)->first != it->first) {
            *kept++ = *it;
        }
    }
    out.erase(kept, out.end());
    return report;
}

CVelmoraVariables::SCut CVelmoraVariables::loadPrefixed(CSerializer& serializer, int tag, bool ownFile) {
    std::vector<TEntryView> read;
    const SCut cut = readSavedList(serializer, tag, read);
    loadEntries(read, ownFile);
    return cut;
}

void CVelmoraVariables::loadEntries(const std::vector<TEntryView>& read, bool ownFile) {
    entries.reserve(entries.size() + read.size());
    for (const auto& [name, value] : read) {
        auto [entry, made] = entries.try_emplace(std::string(name));
        entry->second.setString(std::string(value));
        if (made) {
            noteParents(entry->first);
        }
        // The file's own entries are what it holds, no change to write over it; another file's are.
        if (ownFile) {
            changedNames.erase(entry->first);
        } else if (hasPrefix(entry->first, "g.") || hasPrefix(entry->first, "s.")) {
            freshNames.insert(entry->first);
            changedNames.insert(entry->first);
        }
    }
}

}  // namespace velmora

#include "script/CVelmoraVariables.h"

#include <algorithm>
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
    if (hasPrefix(name, "g.")) {
        globalsDirty = true;
    }
    if (it == entries.end()) {
        it = entries.try_emplace(name).first;
        noteName(name);
    }
    it->second.setInt(value);
}

void CVelmoraVariables::setString(const std::string& name, const std::string& value) {
    auto it = entries.find(name);
    if (it != entries.end() && it->second.getText() == value) {
        return;
    }
    if (hasPrefix(name, "g.")) {
        globalsDirty = true;
    }
    if (it == entries.end()) {
        it = entries.try_emplace(name).first;
        noteName(name);
    }
    it->second.setString(value);
}

void CVelmoraVariables::remove(const std::string& name) {
    if (hasPrefix(name, "g.") || hasPrefix(name, "s.")) {
        removeSaved(name);
        return;
    }
    if (!name.empty()) {
        CVariables::remove(name);
        return;
    }
    for (auto it = entries.begin(); it != entries.end();) {
        it = hasPrefix(it->first, "s.") ? std::next(it) : entries.erase(it);
    }
}

void CVelmoraVariables::removeSaved(const std::string& name) {
    if (entries.erase(name) != 0) {
        return;
    }
    // Every name that begins with name and a dot is a "g." or "s." one too, so the names in order find
    // them without a walk over the whole store.
    const std::string prefix = name + ".";
    for (auto it = savedNames.lower_bound(prefix);
         it != savedNames.end() && it->compare(0, prefix.size(), prefix) == 0;) {
        entries.erase(*it);
        it = savedNames.erase(it);
    }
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

namespace {

// Keeps the first entries of a list in name order within the bounds of a saved list of variables; names
// the bound it passed.
CVelmoraVariables::ECut keepWithinBounds(std::vector<std::pair<std::string, std::string>>& list, size_t count,
                                         size_t bytes) {
    size_t used = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const size_t size = list[i].first.size() + list[i].second.size();
        if (i >= count || size > bytes - used) {
            list.resize(i);
            return i >= count ? CVelmoraVariables::ECut::Count : CVelmoraVariables::ECut::Bytes;
        }
        used += size;
    }
    return CVelmoraVariables::ECut::None;
}

}  // namespace

void CVelmoraVariables::save(CSerializer& serializer) const {
    serializer.writeCharSet(getQuoteChars(), 1);
    std::vector<std::pair<std::string, std::string>> game;
    for (const auto& [name, value] : entries) {
        if (!hasPrefix(name, "g.") && !hasPrefix(name, "s.") && !hasPrefix(name, "t.")) {
            game.emplace_back(name, CVariant(value).getString());
        }
    }
    // In name order, so that what a bound keeps is the same at every save, not the store's order.
    std::sort(game.begin(), game.end());
    saveCut = keepWithinBounds(game, kMaxSlotVariables, kMaxSavedVariableBytes);
    serializer.writeStringMap(game, 2);
    serializer.writeInt32(static_cast<int32_t>(scopes.size()), 3);
    for (const auto& scope : scopes) {
        serializer.writeObject(*scope, 0);  // in line when the serializer is sequential
    }
}

void CVelmoraVariables::load(CSerializer& serializer) { load(serializer, 0); }

void CVelmoraVariables::load(CSerializer& serializer, int depth) {
    if (!serializer.seek(1, false)) {
        std::set<char> quotes;
        serializer.readCharSet(quotes, 1);
        clearQuoteChars();
        for (char c : quotes) {
            addQuoteChar(c);
        }
    }
    clearGameVariables();
    // The saved game variables go straight into the store, each counted against the entries the read may
    // keep; of two equal names the first stays.
    struct SGameVariables {
        CSerializer& serializer;
        Map& entries;
        void clear() {}
        void emplace(std::string name, std::string value) {
            // A slot holds game state only: the global, system and temporary variables it might carry
            // (written by hand, or by another program) would outlive it in the global and system files.
            // Past a cut the rest is read past (the cut noted) without looking it up.
            if (!serializer.keepsEntries()) {
                serializer.takeEntries(1);
                return;
            }
            if (hasPrefix(name, "g.") || hasPrefix(name, "s.") || hasPrefix(name, "t.") ||
                entries.count(name) != 0) {
                return;
            }
            // As many as a save writes.
            if (kept == kMaxSlotVariables) {
                serializer.noteCut(kTooManySlotVariables, kMaxSlotVariables);
                return;
            }
            if (!serializer.takeEntries(1)) {
                return;
            }
            ++kept;
            entries[std::move(name)].setString(std::move(value));
        }
        size_t kept = 0;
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

void CVelmoraVariables::savePrefixed(CSerializer& serializer, int tag, const std::string& prefix) const {
    serializer.writeStringMap(collectPrefixed(prefix), tag);
}

std::vector<std::pair<std::string, std::string>> CVelmoraVariables::collectPrefixed(const std::string& prefix,
                                                                                   ECut* cut) const {
    std::vector<std::pair<std::string, std::string>> selected;
    if (prefix == "g." || prefix == "s.") {
        selected.reserve(savedNames.size());
        // Names in order: a bound keeps the same ones at every save.
        size_t bytes = 0;
        for (auto it = savedNames.lower_bound(prefix);
             it != savedNames.end() && hasPrefix(*it, prefix.c_str());) {
            auto found = entries.find(*it);
            if (found == entries.end()) {
                it = savedNames.erase(it);
                continue;
            }
            if (selected.size() == kMaxSavedVariables) {
                if (cut != nullptr) {
                    *cut = ECut::Count;
                }
                return selected;
            }
            std::string value = CVariant(found->second).getString();
            const size_t size = it->size() + value.size();
            if (size > kMaxSavedVariableBytes - bytes) {
                if (cut != nullptr) {
                    *cut = ECut::Bytes;
                }
                return selected;
            }
            bytes += size;
            selected.emplace_back(*it, std::move(value));
            ++it;
        }
        return selected;
    }
    for (const auto& [name, value] : entries) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            selected.emplace_back(name, CVariant(value).getString());
        }
    }
    std::sort(selected.begin(), selected.end());
    const ECut passed = keepWithinBounds(selected, kMaxSavedVariables, kMaxSavedVariableBytes);
    if (cut != nullptr && passed != ECut::None) {
        *cut = passed;
    }
    return selected;
}

CVelmoraVariables::ECut CVelmoraVariables::loadPrefixed(CSerializer& serializer, int tag) {
    int32_t count = 0;
    if (serializer.seek(tag, false) || serializer.readInt32(count) || count <= 0) {
        return ECut::None;
    }
    // A name and a value take at least their two lengths.
    const size_t listed =
        std::min<size_t>(static_cast<size_t>(count), serializer.getStream()->getRemaining() / 8);
    const size_t kept = std::min(listed, kMaxSavedVariables);
    entries.reserve(entries.size() + kept);
    std::string name;
    NameHint hint = savedNames.end();
    size_t bytes = 0;
    for (size_t i = 0; i < kept; ++i) {
        std::string value;
        if (serializer.readString(name) || serializer.readString(value)) {
            break;
        }
        const size_t size = name.size() + value.size();
        if (size > kMaxSavedVariableBytes - bytes) {
            return ECut::Bytes;
        }
        bytes += size;
        auto [entry, made] = entries.try_emplace(name);
        entry->second.setString(std::move(value));
        if (made) {
            hint = noteName(entry->first, hint);
        }
    }
    return listed > kept ? ECut::Count : ECut::None;
}

}  // namespace velmora

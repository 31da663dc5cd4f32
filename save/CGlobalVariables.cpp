#include "save/CGlobalVariables.h"

#include <algorithm>

#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "script/CSavedVariableBounds.h"

namespace velmora {

namespace {

// A list of count entries of entryBytes, which write writes, in the form of the file's record.
template <typename TWrite>
CGlobalVariables::SList makeList(int tag, int32_t count, size_t entryBytes, const TWrite& write) {
    // In one chunk with the count and the index: the record is that block, and the entries a window on it.
    CSerializer record(static_cast<int32_t>(std::min<size_t>(entryBytes + 64, INT32_MAX)));
    record.writeInt32(count, tag);
    write(record);
    CGlobalVariables::SList list;
    list.count = count;
    list.record = record.finish();
    if (list.record != nullptr) {
        list.entries = std::make_shared<CMemory>(list.record->getArray(), list.record->getOffset() + 4,
                                                 static_cast<int32_t>(entryBytes));
    }
    return list;
}

}  // namespace

void CGlobalVariables::setBase(const TEncoded& base) {
    const size_t bytes = base.body != nullptr ? static_cast<size_t>(base.body->getSize()) : 0;
    image = makeList(tag, base.count, bytes, [&base, bytes](CSerializer& record) {
        if (bytes != 0) {
            record.getStream()->writeBytes(base.body->getData(), bytes);
        }
    });
}

size_t CGlobalVariables::getImageBytes() const {
    return image.record != nullptr ? static_cast<size_t>(image.record->getSize()) : 0;
}

void CGlobalVariables::take(TChanges changes) {
    for (auto& [name, value] : changes) {
        fresh.insert(name);
        pending.insert_or_assign(std::move(name), std::move(value));
    }
}

void CGlobalVariables::readEntries(CSerializer& payload, int tag, std::vector<TEntry>& out,
                                   CVelmoraVariables::SCut& leftOut) {
    leftOut.add(CVelmoraVariables::readSavedList(payload, tag, out));
}

void CGlobalVariables::read(const SList& list, std::vector<TEntry>& out) const {
    out.clear();
    if (list.record == nullptr) {
        return;
    }
    CSerializer reader;
    reader.beginRead(0, list.record);
    // Made within the bounds: nothing is left out.
    CVelmoraVariables::SCut withinBounds;
    readEntries(reader, tag, out, withinBounds);
}

namespace {

// The value of name in entries in name order; none when they do not hold it.
std::optional<std::string_view> valueIn(const std::vector<CGlobalVariables::TEntry>& entries,
                                        std::string_view name) {
    const auto at = std::lower_bound(
        entries.begin(), entries.end(), name,
        [](const CGlobalVariables::TEntry& entry, std::string_view key) { return entry.first < key; });
    if (at == entries.end() || at->first != name) {
        return std::nullopt;
    }
    return at->second;
}

// A value as an unsettled change keeps it: none is 0, any other its bytes' hash, never 0.
uint64_t valueKey(const std::optional<std::string_view>& value) {
    return value.has_value() ? (std::hash<std::string_view>()(*value) << 1) | 1 : 0;
}

bool sameValue(const std::optional<std::string_view>& a, const std::optional<std::string>& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || *a == *b);
}

// A name and its new value, none for a removal.
using TChangeView = std::pair<std::string_view, std::optional<std::string_view>>;

// Two lists of changes in name order as one: over's change where both change a name.
std::vector<TChangeView> layer(const std::vector<TChangeView>& under, const std::vector<TChangeView>& over) {
    if (under.empty()) {
        return over;
    }
    std::vector<TChangeView> both;
    both.reserve(under.size() + over.size());
    size_t u = 0;
    for (const TChangeView& change : over) {
        for (; u < under.size() && under[u].first < change.first; ++u) {
            both.push_back(under[u]);
        }
        if (u < under.size() && under[u].first == change.first) {
            ++u;
        }
        both.push_back(change);
    }
    both.insert(both.end(), under.begin() + static_cast<std::ptrdiff_t>(u), under.end());
    return both;
}

}  // namespace

void CGlobalVariables::settle(const std::vector<TEntry>& read, const std::vector<TEntry>& ours) {
    for (auto it = unsettled.begin(); it != unsettled.end();) {
        SUnsettled& change = it->second;
        const std::optional<std::string_view> mine = valueIn(ours, it->first);
        // A value the image does not hold was left out for a bound: there is nothing to write again.
        bool settled = !change.removed && !mine.has_value();
        if (!settled) {
            const std::optional<std::string_view> shown = valueIn(read, it->first);
            // Shown by several files of other copies: a copy that went ahead from a look before the first, and
            // took its place, is seen in a later one, and so is one that took the change's absence there for
            // a removal. Or changed by another copy since: neither this copy's value nor one the file held
            // before it.
            settled = shown == mine ? ++change.shown == kShowingsToSettle
                                    : std::find(change.earlier.begin(), change.earlier.end(),
                                                valueKey(shown)) == change.earlier.end();
        }
        it = settled ? unsettled.erase(it) : std::next(it);
    }
}

CGlobalVariables::SList CGlobalVariables::merge(const std::vector<TEntry>& base, bool foreign,
                                                const TCarried& carried, CVelmoraVariables::SCut& leftOut,
                                                bool locked) {
    // The unsettled changes go over a base that may lack them: another copy's file, or one with what another
    // copy changed carried into it. Their values are those this copy wrote last: its image holds them.
    const bool reapply = !unsettled.empty() && (foreign || !carried.empty());
    const bool changedAgain =
        !locked && std::any_of(pending.begin(), pending.end(),
                               [this](const auto& change) { return unsettled.count(change.first) != 0; });
    std::vector<TEntry> ours;
    if (reapply || (!unsettled.empty() && changedAgain)) {
        read(image, ours);
    }
    if (foreign && !unsettled.empty()) {
        settle(base, ours);
    }
    // The changes to write over the base, in name order, each over the one before: what other copies changed
    // in files that this copy's replaces took the place of, this copy's unsettled changes, its pending ones.
    // Views: into those maps, and into the image. The pending ones alone are walked where they lie.
    const bool layered = !carried.empty() || reapply;
    std::vector<TChangeView> changes;
    if (layered) {
        changes.reserve(carried.size());
        for (const auto& [name, value] : carried) {
            changes.emplace_back(name, value);
        }
        if (reapply) {
            std::vector<TChangeView> again;
            again.reserve(unsettled.size());
            for (const auto& [name, change] : unsettled) {
                again.emplace_back(name, change.removed ? std::nullopt : valueIn(ours, name));
            }
            changes = layer(changes, again);
        }
        std::vector<TChangeView> mine;
        mine.reserve(pending.size());
        for (const auto& [name, value] : pending) {
            mine.emplace_back(name, value);
        }
        changes = layer(changes, mine);
    }
    // A few of the changes this commit makes, with what the base held there: this copy's own, and what it
    // carries of others' (a file made from this commit's earlier replace lacks those).
    const auto witness = [this, &base](const auto& changed) {
        size_t taken = 0;
        for (auto change = changed.begin(); change != changed.end() && taken < kWitnesses; ++change) {
            const std::optional<std::string_view> held = valueIn(base, change->first);
            if (!sameValue(held, change->second)) {
                nextWitnesses.push_back({change->first, held.has_value()
                                                            ? std::optional<std::string>(std::string(*held))
                                                            : std::nullopt});
                ++taken;
            }
        }
    };
    witness(pending);
    witness(carried);
    // Without the lock, what each change replaces, for the later reads that settle it: the base's value, or
    // for a name still unsettled this copy's last.
    replaced.clear();
    if (!locked) {
        replaced.reserve(pending.size());
        for (const auto& [name, value] : pending) {
            const bool again = unsettled.count(name) != 0;
            replaced.push_back(valueKey(valueIn(again ? ours : base, name)));
        }
    }
    // Every entry of the result in name order: the base's, with the changes over them. Walked twice, and
    // gathered only when a bound is passed.
    const auto walk = [&base](const auto& over, const auto& visit) {
        size_t next = 0;
        for (auto change = over.begin(); next < base.size() || change != over.end();) {
            if (change != over.end() &&
                (next == base.size() || change->first.compare(base[next].first) <= 0)) {
                if (next < base.size() && change->first == base[next].first) {
                    ++next;
                }
                if (change->second.has_value()) {
                    visit(TEntry(change->first, *change->second));
                }
                ++change;
            } else {
                visit(base[next++]);
            }
        }
    };
    auto forEach = [&](const auto& visit) {
        if (layered) {
            walk(changes, visit);
        } else {
            walk(pending, visit);
        }
    };
    CSavedVariableBounds bounds;
    size_t bytes = 0;
    int32_t count = 0;
    forEach([&](const TEntry& entry) {
        if (bounds.admit(entry.first, entry.second.size())) {
            bytes += 8 + entry.first.size() + entry.second.size();
            ++count;
        }
    });
    const auto writeEntry = [](CSerializer& record, const TEntry& entry) {
        record.writeString(entry.first);
        record.writeString(entry.second);
    };
    if (!bounds.getReport().any()) {
        // The next merge starts from the block.
        return makeList(tag, count, bytes, [&](CSerializer& record) {
            forEach([&](const TEntry& entry) { writeEntry(record, entry); });
        });
    }
    std::vector<TEntry> merged;
    forEach([&merged](const TEntry& entry) { merged.push_back(entry); });
    const std::vector<bool> kept = bounds.choose(
        merged.size(), [&](size_t i) { return std::make_pair(merged[i].first, merged[i].second.size()); },
        [&](size_t i) { return fresh.count(merged[i].first) != 0; });
    leftOut.add(bounds.getReport());
    size_t keptBytes = 0;
    int32_t keptCount = 0;
    for (size_t i = 0; i < merged.size(); ++i) {
        if (kept[i]) {
            keptBytes += 8 + merged[i].first.size() + merged[i].second.size();
            ++keptCount;
        }
    }
    return makeList(tag, keptCount, keptBytes, [&](CSerializer& record) {
        for (size_t i = 0; i < merged.size(); ++i) {
            if (kept[i]) {
                writeEntry(record, merged[i]);
            }
        }
    });
}

bool CGlobalVariables::madeBeforeLastWrite(const std::vector<TEntry>& file) const {
    return std::any_of(witnesses.begin(), witnesses.end(), [&file](const SWitness& witness) {
        return sameValue(valueIn(file, witness.name), witness.before);
    });
}

void CGlobalVariables::carry(const std::vector<TEntry>& looked, const std::vector<TEntry>& theirs,
                             TCarried& into) const {
    std::vector<TEntry> ours;
    read(image, ours);
    // Which of the two files is older for a name neither tells; what this copy's last write changed does: a
    // file made from a look before that write still holds what the file held there before it.
    const bool known = !witnesses.empty();
    const bool lookOlder = known && madeBeforeLastWrite(looked);
    const bool theirsNewer = known && !madeBeforeLastWrite(theirs);
    size_t l = 0;
    size_t t = 0;
    while (l < looked.size() || t < theirs.size()) {
        const bool inTheirs =
            t < theirs.size() && (l == looked.size() || theirs[t].first <= looked[l].first);
        const bool inLooked =
            l < looked.size() && (t == theirs.size() || looked[l].first <= theirs[t].first);
        const std::string_view name = inTheirs ? theirs[t].first : looked[l].first;
        const std::optional<std::string_view> value =
            inTheirs ? std::optional<std::string_view>(theirs[t].second) : std::nullopt;
        const std::optional<std::string_view> was =
            inLooked ? std::optional<std::string_view>(looked[l].second) : std::nullopt;
        t += inTheirs ? 1 : 0;
        l += inLooked ? 1 : 0;
        if (value == was) {
            continue;
        }
        const std::optional<std::string_view> mine = valueIn(ours, name);
        bool changed = false;
        if (!was.has_value()) {
            // A name the look lacks that this copy's last write held: the look dropped it when it was made
            // before that write, else it was removed since. One this copy's writes held once and no longer
            // hold comes back only from a file made after this copy's last write, and never one it removed.
            // Any other is a set that reached the file after the look.
            const auto removed = removedNames.find(name);
            changed = mine == value ? lookOlder
                                    : removed == removedNames.end() || (!removed->second && theirsNewer);
        } else if (value.has_value()) {
            // Another value than the looked one is a set of the other copy unless it is the one this copy
            // last wrote.
            changed = mine != value;
        } else {
            // A name gone from a file made after this copy's last write, which the look held as that write
            // left it: that copy removed it.
            changed = theirsNewer && mine == was;
        }
        if (changed) {
            into.insert_or_assign(std::string(name),
                                  value.has_value() ? std::optional<std::string>(std::string(*value))
                                                    : std::nullopt);
        }
    }
}

void CGlobalVariables::written(SList result, bool locked) {
    {
        // The names the file held and holds no more were removed, by this copy or another. Both lists are in
        // name order; walked an entry at a time.
        CSerializer before;
        CSerializer after;
        int32_t beforeCount = 0;
        int32_t afterCount = 0;
        const auto open = [this](CSerializer& reader, const SList& list, int32_t& count) {
            if (list.record != nullptr) {
                reader.beginRead(0, list.record);
                if (reader.seek(tag, false) || reader.readInt32(count)) {
                    count = 0;
                }
            }
        };
        open(before, image, beforeCount);
        open(after, result, afterCount);
        const auto next = [](CSerializer& reader, int32_t& count, std::optional<std::string_view>& name) {
            std::string_view value;
            std::string_view read;
            if (count > 0 && !reader.readStringView(read) && !reader.readStringView(value)) {
                --count;
                name = read;
            } else {
                count = 0;
                name.reset();
            }
        };
        const auto held = [this](std::string_view name) {
            if (const auto it = removedNames.find(name); it != removedNames.end()) {
                removedNames.erase(it);
            }
        };
        std::optional<std::string_view> was;
        std::optional<std::string_view> is;
        next(before, beforeCount, was);
        next(after, afterCount, is);
        while (was.has_value() || is.has_value()) {
            if (!is.has_value() || (was.has_value() && *was < *is)) {
                const auto change = pending.find(std::string(*was));
                removedNames.emplace(*was, change != pending.end() && !change->second.has_value());
                next(before, beforeCount, was);
            } else {
                held(*is);
                if (was == is) {
                    next(before, beforeCount, was);
                }
                next(after, afterCount, is);
            }
        }
    }
    image = std::move(result);
    if (locked) {
        unsettled.clear();
    } else {
        size_t i = 0;
        for (auto& [name, value] : pending) {
            SUnsettled& change = unsettled[name];
            std::vector<uint64_t>& earlier = change.earlier;
            if (i < replaced.size() &&
                std::find(earlier.begin(), earlier.end(), replaced[i]) == earlier.end()) {
                // Past the bound, this copy's oldest value goes; the one the change replaced stays.
                if (earlier.size() >= kMaxEarlier) {
                    earlier.erase(earlier.begin() + 1);
                }
                earlier.push_back(replaced[i]);
            }
            change.removed = !value.has_value();
            change.shown = 0;
            ++i;
        }
    }
    if (!nextWitnesses.empty()) {
        witnesses = std::move(nextWitnesses);
        nextWitnesses.clear();
    }
    pending.clear();
    replaced.clear();
}

}  // namespace velmora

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

std::vector<CGlobalVariables::TEntry> CGlobalVariables::overlay(const std::vector<TEntry>& over,
                                                                const std::vector<TEntry>& under) {
    std::vector<TEntry> both;
    both.reserve(over.size() + under.size());
    size_t u = 0;
    for (const TEntry& entry : over) {
        for (; u < under.size() && under[u].first < entry.first; ++u) {
            both.push_back(under[u]);
        }
        if (u < under.size() && under[u].first == entry.first) {
            ++u;
        }
        both.push_back(entry);
    }
    both.insert(both.end(), under.begin() + static_cast<std::ptrdiff_t>(u), under.end());
    return both;
}

CGlobalVariables::SList CGlobalVariables::merge(const std::vector<TEntry>* disk,
                                                CVelmoraVariables::SCut& leftOut) {
    // What this copy believes the file holds stands for a file that is not read, read as that file would be.
    std::vector<TEntry> believed;
    if (disk == nullptr) {
        readImage(believed);
    }
    const std::vector<TEntry>& base = disk != nullptr ? *disk : believed;
    settle(base, true);
    // Both in name order.
    size_t at = 0;
    for (const auto& [name, value] : pending) {
        for (; at < base.size() && base[at].first < name; ++at) {
        }
        if (replacing.count(name) == 0) {
            replacing.emplace(name, at < base.size() && base[at].first == name
                                        ? std::optional<std::string>(base[at].second)
                                        : std::nullopt);
        }
    }
    // Every entry of the result in name order: the base's, with the pending changes over them. Walked twice,
    // and gathered only when a bound is passed.
    auto forEach = [&](const auto& visit) {
        size_t next = 0;
        for (auto change = pending.begin(); next < base.size() || change != pending.end();) {
            if (change != pending.end() &&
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

void CGlobalVariables::written(bool failed, SList result, bool unseen) {
    image = std::move(result);
    if (!failed && unseen) {
        for (auto& [name, value] : pending) {
            // A change of a value not yet settled still replaces what the file held before that one.
            const auto over = replacing.find(name);
            SOwed& change =
                unsettled
                    .try_emplace(name, SOwed{std::nullopt, over != replacing.end() ? std::move(over->second)
                                                                                   : std::nullopt})
                    .first->second;
            change.value = std::move(value);
        }
    }
    if (!failed) {
        pending.clear();
    }
    replacing.clear();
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

}  // namespace

void CGlobalVariables::owe(const std::vector<TEntry>& theirs) {
    std::vector<TEntry> ours;
    readImage(ours);
    for (const TEntry& entry : theirs) {
        const std::optional<std::string_view> over = valueIn(ours, entry.first);
        if (over != entry.second) {
            unsettled.insert_or_assign(
                std::string(entry.first),
                SOwed{std::string(entry.second),
                      over.has_value() ? std::optional<std::string>(*over) : std::nullopt, true});
            owed = true;
        }
    }
}

void CGlobalVariables::settle(const std::vector<TEntry>& base, bool dueOnly) {
    for (auto it = unsettled.begin(); it != unsettled.end();) {
        SOwed& owedValue = it->second;
        if (dueOnly && !owedValue.due) {
            ++it;
            continue;
        }
        const std::optional<std::string_view> shown = valueIn(base, it->first);
        const auto same = [&shown](const std::optional<std::string>& value) {
            return shown.has_value() == value.has_value() && (!shown.has_value() || *shown == *value);
        };
        // A change of this copy made since stays the newer.
        if (!same(owedValue.value) && same(owedValue.over)) {
            pending.try_emplace(it->first, std::move(owedValue.value));
        }
        it = unsettled.erase(it);
    }
    owed = false;
}

}  // namespace velmora

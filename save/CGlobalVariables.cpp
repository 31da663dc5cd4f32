#include "save/CGlobalVariables.h"

#include <algorithm>

#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "script/CSavedVariableBounds.h"

namespace velmora {

void CGlobalVariables::setBase(TEncoded base) {
    image = std::move(base);
}

size_t CGlobalVariables::getImageBytes() const {
    return image.body != nullptr ? static_cast<size_t>(image.body->getSize()) : 0;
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

CGlobalVariables::TEncoded CGlobalVariables::merge(const std::vector<TEntry>* disk,
                                                   CVelmoraVariables::SCut& leftOut) {
    // Every entry of the result in name order: the base's (the disk's list, or the image read in place), with
    // the pending changes over them. Walked twice at most and never gathered, unless a bound is passed.
    auto forEach = [&](const auto& visit) {
        CSerializer imageReader;
        int32_t left = 0;
        size_t next = 0;
        if (disk == nullptr && image.body != nullptr) {
            imageReader.setSequential(true);
            imageReader.beginRead(0, image.body);
            left = image.count;
        }
        auto nextBase = [&](TEntry& entry) {
            if (disk != nullptr) {
                return next < disk->size() && (entry = (*disk)[next++], true);
            }
            return left-- > 0 && !imageReader.readStringView(entry.first) &&
                   !imageReader.readStringView(entry.second);
        };
        TEntry entry;
        bool more = nextBase(entry);
        for (auto change = pending.begin(); more || change != pending.end();) {
            if (change != pending.end() && (!more || change->first.compare(entry.first) <= 0)) {
                if (more && change->first == entry.first) {
                    more = nextBase(entry);
                }
                if (change->second.has_value()) {
                    visit(TEntry(change->first, *change->second));
                }
                ++change;
            } else {
                visit(entry);
                more = nextBase(entry);
            }
        }
    };
    CSavedVariableBounds bounds;
    size_t bytes = 0;
    forEach([&](const TEntry& entry) {
        if (bounds.admit(entry.first, entry.second.size())) {
            bytes += 8 + entry.first.size() + entry.second.size();
        }
    });
    if (!bounds.getReport().any()) {
        // One block, in one chunk: the payload takes it as it is, and the next merge starts from it.
        CSerializer encoder(static_cast<int32_t>(std::min<size_t>(std::max<size_t>(bytes, 1), INT32_MAX)));
        encoder.setSequential(true);
        int32_t count = 0;
        forEach([&](const TEntry& entry) {
            encoder.writeString(entry.first);
            encoder.writeString(entry.second);
            ++count;
        });
        return {count, encoder.getStream()->flatten()};
    }
    std::vector<TEntry> merged;
    forEach([&merged](const TEntry& entry) { merged.push_back(entry); });
    const std::vector<bool> kept = bounds.choose(
        merged.size(), [&](size_t i) { return std::make_pair(merged[i].first, merged[i].second.size()); },
        [&](size_t i) { return fresh.count(merged[i].first) != 0; });
    leftOut.add(bounds.getReport());
    std::vector<TEntry> written;
    for (size_t i = 0; i < merged.size(); ++i) {
        if (kept[i]) {
            written.push_back(merged[i]);
        }
    }
    return CVelmoraVariables::encode(written);
}

void CGlobalVariables::written(bool failed, TEncoded result) {
    image = std::move(result);
    if (!failed) {
        pending.clear();
    }
}

}  // namespace velmora

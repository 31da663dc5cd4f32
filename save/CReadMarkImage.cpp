#include "save/CReadMarkImage.h"

#include <algorithm>
#include <bit>

#include "foundation/CSerializer.h"

namespace velmora {

namespace {

uint32_t littleEndianWord(int32_t value) {
    const auto word = static_cast<uint32_t>(value);
    if constexpr (std::endian::native == std::endian::little) {
        return word;
    } else {
        return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    }
}

}  // namespace

void CReadMarkImage::apply(const SReadMarkChanges& changes) {
    if (changes.cleared) {
        files.clear();
    }
    for (const SReadMarkChanges::SFile& file : changes.files) {
        SFile& image = files[file.name];
        image.played = image.played || file.played;
        auto add = [&image](int32_t index) {
            image.words.push_back(littleEndianWord(index));
            image.highest = std::max(image.highest, index);
        };
        if (file.replaced) {
            image.words.clear();
            image.highest = -1;
            for (size_t i = 0; i < file.bits.size(); ++i) {
                if (file.bits[i]) {
                    add(static_cast<int32_t>(i));
                }
            }
        }
        image.words.reserve(image.words.size() + file.added.size());
        for (int32_t index : file.added) {
            add(index);
        }
    }
}

bool CReadMarkImage::write(CSerializer& serializer, size_t maxFiles, int64_t maxBits) const {
    std::vector<const std::pair<const std::string, SFile>*> kept;
    int64_t bits = 0;
    auto fits = [&](const std::pair<const std::string, SFile>& file) {
        const int64_t fileBits = int64_t{file.second.highest} + 1;
        if (kept.size() >= maxFiles || fileBits > maxBits - bits) {
            return false;
        }
        bits += fileBits;
        kept.push_back(&file);
        return true;
    };
    bool cut = false;
    for (const auto& file : files) {
        cut = cut || !fits(file);
    }
    if (cut) {
        // The files the game has read in come first; the others keep their places as far as room is left.
        kept.clear();
        bits = 0;
        for (bool played : {true, false}) {
            for (const auto& file : files) {
                if (file.second.played == played) {
                    fits(file);
                }
            }
        }
        std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    }
    serializer.writeInt32(static_cast<int32_t>(kept.size()), 1);
    for (const auto* file : kept) {
        const std::vector<uint32_t>& words = file->second.words;
        serializer.writeString(file->first);
        serializer.writeInt32(static_cast<int32_t>(words.size()));
        serializer.getStream()->writeBytes(words.data(), words.size() * sizeof(uint32_t));
    }
    return cut;
}

size_t CReadMarkImage::getMarkCount() const {
    size_t count = 0;
    for (const auto& entry : files) {
        count += entry.second.words.size();
    }
    return count;
}

}  // namespace velmora

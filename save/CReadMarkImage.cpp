#include "save/CReadMarkImage.h"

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
        std::vector<uint32_t>& words = files[file.name];
        if (file.replaced) {
            words.clear();
            for (size_t i = 0; i < file.bits.size(); ++i) {
                if (file.bits[i]) {
                    words.push_back(littleEndianWord(static_cast<int32_t>(i)));
                }
            }
        }
        words.reserve(words.size() + file.added.size());
        for (int32_t index : file.added) {
            words.push_back(littleEndianWord(index));
        }
    }
}

void CReadMarkImage::write(CSerializer& serializer) const {
    serializer.writeInt32(static_cast<int32_t>(files.size()), 1);
    for (const auto& [name, words] : files) {
        serializer.writeString(name);
        serializer.writeInt32(static_cast<int32_t>(words.size()));
        serializer.getStream()->writeBytes(words.data(), words.size() * sizeof(uint32_t));
    }
}

size_t CReadMarkImage::getMarkCount() const {
    size_t count = 0;
    for (const auto& entry : files) {
        count += entry.second.size();
    }
    return count;
}

}  // namespace velmora

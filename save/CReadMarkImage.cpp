/*
 * Keeps the read marks of each script as a bitset and keeps them in step with the frame's changes
 * (apply) and with marks found on the disk (add). Both go through SFile::set, which also keeps
 * each file's count of distinct marks and its highest index. write measures those counts against
 * the load bounds and sends each kept file's marks out of its bitset words in ascending order. The
 * static readMarkList parses such a record on its own, handing each script within the bounds to a
 * callback.
 */
#include "save/CReadMarkImage.h"

#include <algorithm>
#include <bit>

#include "foundation/CBinaryStream.h"
#include "foundation/CSerializer.h"
#include "save/CSaveData.h"

namespace velmora {

namespace {

// Gives the word with its bytes in little-endian order, so a run written as raw bytes has the same
// layout on any host; on a big-endian host 0x11223344 becomes 0x44332211.
uint32_t littleEndianWord(uint32_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        return word;
    } else {
        return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    }
}

}  // namespace

// Index 70 lands in word 1, bit 6, and bits grows to reach it. A negative or already set index
// returns false and leaves marks alone, so marks counts distinct indexes.
bool CReadMarkImage::SFile::set(int32_t index) {
    if (index < 0) {
        return false;
    }
    const auto word = static_cast<size_t>(index) / 64;
    if (word >= bits.size()) {
        bits.resize(word + 1);
    }
    const uint64_t bit = uint64_t{1} << (static_cast<size_t>(index) % 64);
    if ((bits[word] & bit) != 0) {
        return false;
    }
    bits[word] |= bit;
    ++marks;
    highest = std::max(highest, index);
    return true;
}

void CReadMarkImage::apply(const SReadMarkChanges& changes) {
    // Set whenever the changes clear or name any file, even when no mark turns out new.
    changed = changed || changes.cleared || !changes.files.empty();
    if (changes.cleared) {
        files.clear();
    }
    for (const SReadMarkChanges::SFile& file : changes.files) {
        SFile& image = files[file.name];
        // played only ever turns on; a replaced file keeps it below.
        image.played = image.played || file.played;
        if (file.replaced) {
            const bool played = image.played;
            image = SFile();
            image.played = played;
            // A replaced file is rebuilt from its bit vector, and its added marks then go on top.
            for (size_t i = 0; i < file.bits.size(); ++i) {
                if (file.bits[i]) {
                    image.set(static_cast<int32_t>(i));
                }
            }
        }
        for (int32_t index : file.added) {
            image.set(index);
        }
    }
}

void CReadMarkImage::add(const std::string& file, int32_t index) {
    // changed is raised only for a mark this image lacked.
    if (files[file].set(index)) {
        changed = true;
    }
}

size_t CReadMarkImage::getBytes() const {
    // 4 for the count of files, and per file 8 plus its name plus 4 per mark, as write's fits
    // counts them: "a.txt" with 3 marks takes 8 + 5 + 12 = 25.
    size_t bytes = 4;
    for (const auto& [name, file] : files) {
        bytes += 8 + name.size() + 4 * file.marks;
    }
    return bytes;
}

CReadMarkImage::SListRead CReadMarkImage::readMarkList(CSerializer& serializer, int tag, int nextTag,
                                                       const TKeep& keep) {
    SListRead read;
    CBinaryStream& stream = *serializer.getStream();
    const int32_t limit = stream.getReadLimit();
    // The field after the list, when it follows it, is where the list ends whatever its counts say.
    int32_t end = limit;
    // seek returns false when it finds the tag, so end becomes the start of the next field.
    if (nextTag != 0 && !serializer.seek(nextTag, false)) {
        end = stream.getPosition();
    }
    if (serializer.seek(tag, false)) {
        return read;
    }
    read.present = true;
    // A next field at or before the list bounds nothing, so the whole limit applies again.
    if (end <= stream.getPosition()) {
        end = limit;
    }
    stream.setReadLimit(end);
    // Each read below is looked at against the bytes there first: a list that breaks off is no failure of
    // the record, whose other fields are read all the same.
    const auto remaining = [&stream]() { return stream.getRemaining(); };
    int32_t files = 0;
    if (remaining() < 4 || serializer.readInt32(files)) {
        read.cutShort = true;
    }
    int64_t bits = 0;
    int64_t marks = 0;
    size_t kept = 0;
    // A negative count reads on until a script breaks off.
    for (int64_t f = 0; !read.cutShort && (files < 0 || f < files); ++f) {
        // A script's name and its count at least.
        const int32_t at = stream.getPosition();
        int32_t nameBytes = 0;
        // The name's length is peeked so a string longer than the bytes left breaks the list
        // before readString; the position then goes back for readString.
        if (remaining() < 8 || serializer.readInt32(nameBytes) || nameBytes < 0 ||
            static_cast<size_t>(nameBytes) + 4 > remaining()) {
            read.cutShort = true;
            break;
        }
        stream.setPosition(at);
        std::string file;
        int32_t count = 0;
        if (serializer.readString(file) || serializer.readInt32(count) || count < 0) {
            read.cutShort = true;
            break;
        }
        // The marks that are there; a count beyond them breaks the list after this script.
        const size_t listed = std::min<size_t>(static_cast<size_t>(count), remaining() / 4);
        read.cutShort = listed < static_cast<size_t>(count);
        std::vector<int32_t> indexes;
        indexes.reserve(listed);
        for (size_t i = 0; i < listed; ++i) {
            int32_t index = -1;
            // The bytes were counted above, so this read's result is not looked at; indexes
            // outside 0..kMaxMarkIndex are dropped.
            serializer.readInt32(index);
            if (index >= 0 && index <= CSaveData::kMaxMarkIndex) {
                indexes.push_back(index);
            }
        }
        // Counts every script read whole, including ones a bound leaves out.
        ++read.readBeforeCut;
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        // Marks {3, 10} need 11 bits.
        const int64_t fileBits = indexes.empty() ? 0 : int64_t{indexes.back()} + 1;
        const auto fileMarks = static_cast<int64_t>(indexes.size());
        // Subtracting from the bound rather than adding to the totals keeps the comparisons from
        // overflowing.
        if (kept >= CSaveData::kMaxMarkFiles || fileBits > CSaveData::kMaxMarkBits - bits ||
            fileMarks > CSaveData::kMaxMarks - marks) {
            read.leftOut.note(file);
            continue;
        }
        ++kept;
        bits += fileBits;
        marks += fileMarks;
        keep(file, indexes);
    }
    // A count below 0 is damage as a count too large is, however many scripts followed it.
    read.cutShort = read.cutShort || files < 0;
    // The caller's limit comes back so the record's later fields read as before.
    stream.setReadLimit(limit);
    return read;
}

SLeftOut CReadMarkImage::write(CSerializer& serializer, size_t maxBytes) const {
    using TFile = std::pair<const std::string, SFile>;
    std::vector<const TFile*> kept;
    int64_t bits = 0;
    int64_t marks = 0;
    size_t bytes = 0;
    SLeftOut leftOut;
    auto fits = [&](const TFile& file) {
        const int64_t fileBits = int64_t{file.second.highest} + 1;
        const auto fileMarks = static_cast<int64_t>(file.second.marks);
        const size_t fileBytes = 8 + file.first.size() + 4 * file.second.marks;
        if (kept.size() >= CSaveData::kMaxMarkFiles || fileBits > CSaveData::kMaxMarkBits - bits ||
            fileMarks > CSaveData::kMaxMarks - marks || fileBytes > maxBytes - bytes) {
            leftOut.note(file.first);
            return false;
        }
        bits += fileBits;
        marks += fileMarks;
        bytes += fileBytes;
        kept.push_back(&file);
        return true;
    };
    for (const TFile& file : files) {
        fits(file);
    }
    // A second pass runs only when the name-order pass left something out. It takes played files
    // first, then sorts the kept ones back into name order.
    if (leftOut.count != 0) {
        // The files the game has read in come first; the others keep their places as far as room is left.
        kept.clear();
        bits = 0;
        marks = 0;
        bytes = 0;
        leftOut = SLeftOut();
        for (bool played : {true, false}) {
            for (const TFile& file : files) {
                if (file.second.played == played) {
                    fits(file);
                }
            }
        }
        std::sort(kept.begin(), kept.end(),
                  [](const TFile* a, const TFile* b) { return a->first < b->first; });
    }
    serializer.writeInt32(static_cast<int32_t>(kept.size()), 1);
    // The marks go out in runs of ready words rather than one by one.
    std::vector<uint32_t> run;
    run.reserve(4096);
    for (const TFile* file : kept) {
        serializer.writeString(file->first);
        serializer.writeInt32(static_cast<int32_t>(file->second.marks));
        const std::vector<uint64_t>& words = file->second.bits;
        for (size_t w = 0; w < words.size(); ++w) {
            // word &= word - 1 clears the lowest set bit: word 0b1010 in w = 1 gives marks 65 and
            // 67, ascending.
            for (uint64_t word = words[w]; word != 0; word &= word - 1) {
                run.push_back(littleEndianWord(static_cast<uint32_t>(w * 64 + std::countr_zero(word))));
                // Flushed at capacity, so push_back never reallocates.
                if (run.size() == run.capacity()) {
                    serializer.getStream()->writeBytes(run.data(), run.size() * sizeof(uint32_t));
                    run.clear();
                }
            }
        }
        if (!run.empty()) {
            serializer.getStream()->writeBytes(run.data(), run.size() * sizeof(uint32_t));
            run.clear();
        }
    }
    return leftOut;
}

}  // namespace velmora

#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "script/CParamMap.h"
#include "script/CScriptBlock.h"

namespace velmora {

// The blocks of one parsed script file, held compactly for the whole run: per block an interned name, its
// line and where its parameters lie; per parameter an interned key and a pointer into one text arena of
// the file. Blocks are read out as CScriptBlock copies that view this storage, so running a block copies
// no text. Copies of a file share its storage; a file is built (add, setParam) before it is shared.
class CScriptFile {
public:
    class CIterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = CScriptBlock;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = CScriptBlock;

        CIterator(const CScriptFile* file, size_t index) : file(file), index(index) {}
        CScriptBlock operator*() const { return (*file)[index]; }
        CIterator& operator++() {
            ++index;
            return *this;
        }
        bool operator==(const CIterator& other) const { return index == other.index; }

    private:
        const CScriptFile* file;
        size_t index;
    };

    CScriptFile();

    // Sizes the storage's steps for a source of about this many bytes, before the first add.
    void prepare(size_t sourceBytes);

    size_t size() const;
    bool empty() const { return size() == 0; }
    // A copy of block i that views the file's storage.
    CScriptBlock operator[](size_t i) const;
    // Makes out block i, reusing what out holds.
    void load(size_t i, CScriptBlock& out) const;
    CScriptBlock at(size_t i) const;
    CScriptBlock front() const { return (*this)[0]; }
    CScriptBlock back() const { return (*this)[size() - 1]; }
    const CName& nameAt(size_t i) const;
    int lineAt(size_t i) const;
    CIterator begin() const { return CIterator(this, 0); }
    CIterator end() const { return CIterator(this, size()); }

    // Appends a block whose parameters are sorted by key without repeats (CParamMap::sortItems). With
    // slot, the block also gets the key slot (value empty) unless it has it, so setParam can fill it later.
    void add(std::string_view name, int line, const CParamMap::Items& params, std::string_view slot = {});
    // A block of one parameter.
    void add(std::string_view name, int line, std::string_view key, std::string_view value);
    void add(const CScriptBlock& block);
    // Replaces the value of a key block i has; false when it has no such key.
    bool setParam(size_t i, std::string_view key, std::string_view value);

    // Notes that block i is a line tag made by a line that starts with a prefix of "&linetag" (the prefix's
    // first character, as the script gave it); lineTagPrefixAt gives it back, null for other blocks.
    void setLineTagPrefix(size_t i, std::string_view prefix);
    const std::string* lineTagPrefixAt(size_t i) const;

    // Heap bytes the storage holds.
    size_t memoryBytes() const;

private:
    class CStore;

    std::shared_ptr<CStore> store;
};

}  // namespace velmora

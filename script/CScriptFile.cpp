#include "script/CScriptFile.h"

#include "platform/PageMemory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

namespace {

// Raw chunk memory: only the elements in use are ever constructed (all are trivially destructible). A
// chunk cut from a page slab is given back with its slab.
struct SFree {
    bool heap = true;
    void operator()(void* p) const {
        if (heap) {
            ::operator delete(p);
        }
    }
};
template <class T>
using TChunk = std::unique_ptr<T[], SFree>;

// Where a block's parameters lie: the count in the top bits, the index of the first in the rest. A count
// of kOverflow means the rest indexes a run stored apart (very many parameters, or a full index).
constexpr uint32_t kCountBits = 6;
constexpr uint32_t kIndexBits = 32 - kCountBits;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kOverflow = (1u << kCountBits) - 1;

unsigned log2Floor(size_t n) {
    unsigned shift = 0;
    while ((size_t{2} << shift) <= n) {
        ++shift;
    }
    return shift;
}

}  // namespace

class CScriptFile::CStore final : public CParamStore {
public:
    struct SBlock {
        CName name;
        uint32_t params;
        int32_t line;
    };

    // The few blocks that a prefix of "&linetag" made line tags, by index: the prefix as given.
    std::unordered_map<size_t, std::string> lineTagPrefixes;

    CStore() : CParamStore(false) { setSteps(0); }
    ~CStore() override {
        for (void* slab : slabs) {
            unmapPageSlabs(slab, kPageSlabBytes);
        }
    }
    CStore(const CStore&) = delete;
    CStore& operator=(const CStore&) = delete;

    // Steps grow with the source, so that the unused end of the last chunk stays a small part of the whole
    // while a small file takes little. Every step is a power of two no larger than a slab, so a large
    // file's chunks fill its slabs without gaps.
    void setSteps(size_t sourceBytes) {
        blockShift = std::clamp(log2Floor(sourceBytes / 256), 6u, 16u);
        paramShift = std::clamp(log2Floor(sourceBytes / 256), 6u, 16u);
        textStep = size_t{1} << std::clamp(log2Floor(sourceBytes / 16), 10u, 20u);
        useSlabs = sourceBytes >= kSlabSourceBytes;
    }

    size_t size() const { return blockCount; }
    const SBlock& block(size_t i) const {
        return blockChunks[i >> blockShift][i & ((size_t{1} << blockShift) - 1)];
    }
    SBlock& block(size_t i) { return blockChunks[i >> blockShift][i & ((size_t{1} << blockShift) - 1)]; }

    std::pair<SParam*, uint32_t> paramsOf(const SBlock& b) const {
        const uint32_t count = b.params >> kIndexBits;
        const uint32_t index = b.params & kIndexMask;
        if (count == 0) {
            return {nullptr, 0};
        }
        if (count == kOverflow) {
            const auto& run = overflow[index];
            return {run.first.get(), run.second};
        }
        return {paramChunks[index >> paramShift].get() + (index & ((1u << paramShift) - 1)), count};
    }

    CName name(std::string_view text) {
        // Scripts repeat a few names over and over: most are found in a small table without hashing.
        CName& recent =
            recentNames[text.empty() ? 0
                                     : (text.size() * 31 + static_cast<unsigned char>(text.front()) * 7 +
                                        static_cast<unsigned char>(text.back())) %
                                           recentNames.size()];
        if (recent.size() == text.size() && std::memcmp(recent.data(), text.data(), text.size()) == 0) {
            return recent;
        }
        auto found = names.find(text);
        if (found == names.end()) {
            CName interned(text);
            found = names.emplace(std::string_view(interned.str()), interned).first;
        }
        recent = found->second;
        return recent;
    }

    CParamValue text(std::string_view value) {
        if (value.empty()) {
            return CParamValue();
        }
        const size_t need = CParamValue::storageSize(value.size());
        if (need > textLeft) {
            if (need > textStep / 4) {
                // A long value gets its own allocation rather than leaving most of a chunk unused.
                TChunk<char> own(static_cast<char*>(::operator new(need)));
                CParamValue written = CParamValue::write(own.get(), value);
                textChunks.push_back(std::move(own));
                bytes += need;
                return written;
            }
            textChunks.push_back(allocateChunk<char>(textStep));
            textNext = textChunks.back().get();
            textLeft = textStep;
        }
        CParamValue written = CParamValue::write(textNext, value);
        textNext += need;
        textLeft -= need;
        return written;
    }

    // Room for count parameters in a row; returns where they go and sets packed to the block's field.
    SParam* reserveParams(uint32_t count, uint32_t& packed) {
        const size_t step = size_t{1} << paramShift;
        if (count == 0) {
            packed = 0;
            return nullptr;
        }
        if (count < kOverflow && count <= step) {
            if (paramChunks.empty() || paramUsed + count > step) {
                paramChunks.push_back(allocateChunk<SParam>(step));
                paramUsed = 0;
            }
            const size_t index = ((paramChunks.size() - 1) << paramShift) + paramUsed;
            if (index <= kIndexMask) {
                SParam* at = paramChunks.back().get() + paramUsed;
                paramUsed += count;
                packed = count << kIndexBits | static_cast<uint32_t>(index);
                return at;
            }
        }
        overflow.emplace_back(TChunk<SParam>(static_cast<SParam*>(::operator new(count * sizeof(SParam)))), count);
        bytes += count * sizeof(SParam) + sizeof(overflow.back());
        packed = kOverflow << kIndexBits | static_cast<uint32_t>(overflow.size() - 1);
        return overflow.back().first.get();
    }

    SBlock& addBlock(CName name, int line) {
        if ((blockCount >> blockShift) == blockChunks.size()) {
            blockChunks.push_back(allocateChunk<SBlock>(size_t{1} << blockShift));
        }
        SBlock* b = new (&block(blockCount)) SBlock{name, 0, line};
        ++blockCount;
        return *b;
    }

    size_t memoryBytes() const {
        return sizeof(*this) + bytes + blockChunks.capacity() * sizeof(blockChunks[0]) +
               paramChunks.capacity() * sizeof(paramChunks[0]) +
               textChunks.capacity() * sizeof(textChunks[0]) + overflow.capacity() * sizeof(overflow[0]) +
               names.size() * 48 + slabs.capacity() * sizeof(slabs[0]) + lineTagPrefixes.size() * 64;
    }

private:
    // Files at least this large take their chunks from page slabs.
    static constexpr size_t kSlabSourceBytes = size_t{4} << 20;

    // A chunk of n elements: from the heap for a small file, cut from a page slab for a large one.
    template <class T>
    TChunk<T> allocateChunk(size_t n) {
        const size_t size = n * sizeof(T);
        if (useSlabs && size <= kPageSlabBytes) {
            if (slabLeft < size) {
                void* slab = mapPageSlabs(kPageSlabBytes);
                if (slab == nullptr) {
                    useSlabs = false;  // the system refuses: the heap does the rest
                    return allocateChunk<T>(n);
                }
                slabs.push_back(slab);
                bytes += kPageSlabBytes;
                slabNext = static_cast<char*>(slab);
                slabLeft = kPageSlabBytes;
            }
            T* at = reinterpret_cast<T*>(slabNext);
            slabNext += size;
            slabLeft -= size;
            return TChunk<T>(at, SFree{false});
        }
        bytes += size;
        return TChunk<T>(static_cast<T*>(::operator new(size)));
    }

    unsigned blockShift = 6;
    unsigned paramShift = 6;
    size_t textStep = 1024;

    std::vector<TChunk<SBlock>> blockChunks;
    size_t blockCount = 0;
    std::vector<TChunk<SParam>> paramChunks;
    size_t paramUsed = 0;
    std::vector<std::pair<TChunk<SParam>, uint32_t>> overflow;
    std::vector<TChunk<char>> textChunks;
    char* textNext = nullptr;
    size_t textLeft = 0;
    size_t bytes = 0;
    bool useSlabs = false;
    std::vector<void*> slabs;
    char* slabNext = nullptr;
    size_t slabLeft = 0;
    // Names met while building, so that most are found without the process-wide table's lock.
    std::unordered_map<std::string_view, CName> names;
    std::array<CName, 64> recentNames;
};

CScriptFile::CScriptFile() : store(std::make_shared<CStore>()) {}

void CScriptFile::prepare(size_t sourceBytes) {
    if (store->size() == 0) {
        store->setSteps(sourceBytes);
    }
}

size_t CScriptFile::size() const {
    return store->size();
}

CScriptBlock CScriptFile::operator[](size_t i) const {
    const CStore::SBlock& b = store->block(i);
    auto [params, count] = store->paramsOf(b);
    return CScriptBlock(b.name, CParamMap(params, count, store), b.line);
}

void CScriptFile::load(size_t i, CScriptBlock& out) const {
    const CStore::SBlock& b = store->block(i);
    auto [params, count] = store->paramsOf(b);
    out.name = b.name;
    out.params = CParamMap(params, count, store);
    out.file.clear();
    out.line = b.line;
    out.originLine = 0;
}

CScriptBlock CScriptFile::at(size_t i) const {
    if (i >= size()) {
        throw std::out_of_range("CScriptFile::at");
    }
    return (*this)[i];
}

const CName& CScriptFile::nameAt(size_t i) const {
    return store->block(i).name;
}

int CScriptFile::lineAt(size_t i) const {
    return store->block(i).line;
}

void CScriptFile::add(std::string_view name, int line, const CParamMap::Items& params,
                      std::string_view slot) {
    bool addSlot = !slot.empty();
    for (const auto& [key, value] : params) {
        addSlot = addSlot && key != slot;
    }
    CStore::SBlock& b = store->addBlock(store->name(name), line);
    SParam* at = store->reserveParams(static_cast<uint32_t>(params.size() + (addSlot ? 1 : 0)), b.params);
    for (const auto& [key, value] : params) {
        if (addSlot && slot < std::string_view(key)) {
            new (at++) SParam{store->name(slot), CParamValue()};
            addSlot = false;
        }
        new (at++) SParam{store->name(key), store->text(value)};
    }
    if (addSlot) {
        new (at) SParam{store->name(slot), CParamValue()};
    }
}

void CScriptFile::add(std::string_view name, int line, std::string_view key, std::string_view value) {
    CStore::SBlock& b = store->addBlock(store->name(name), line);
    SParam* at = store->reserveParams(1, b.params);
    new (at) SParam{store->name(key), store->text(value)};
}

void CScriptFile::add(const CScriptBlock& block) {
    CStore::SBlock& b = store->addBlock(block.name, block.line);
    SParam* at = store->reserveParams(static_cast<uint32_t>(block.params.size()), b.params);
    for (const SParam& param : block.params) {
        new (at++) SParam{param.first, store->text(param.second.view())};
    }
}

bool CScriptFile::setParam(size_t i, std::string_view key, std::string_view value) {
    auto [params, count] = store->paramsOf(store->block(i));
    for (uint32_t k = 0; k < count; ++k) {
        if (std::string_view(params[k].first) == key) {
            params[k].second = store->text(value);
            return true;
        }
    }
    return false;
}

void CScriptFile::setLineTagPrefix(size_t i, std::string_view prefix) {
    store->lineTagPrefixes[i] = prefix;
}

const std::string* CScriptFile::lineTagPrefixAt(size_t i) const {
    auto found = store->lineTagPrefixes.find(i);
    return found == store->lineTagPrefixes.end() ? nullptr : &found->second;
}

size_t CScriptFile::memoryBytes() const {
    return store->memoryBytes();
}

}  // namespace velmora

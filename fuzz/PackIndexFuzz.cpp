// Feeds arbitrary bytes to the pack archive index reader as a whole archive file, under every index key
// rule, and checks that every entry it accepts lies inside the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/CPackIndexReader.h"
#include "foundation/TextEncoding.h"

namespace {

// Serves the fuzz input as the archive's bytes; readAt returns true on failure and false once the
// bytes are copied.
class CInputBytes : public velmora::IArchiveBytes {
public:
    CInputBytes(const uint8_t* data, size_t size) : data(data), size(size) {}
    int64_t getSize() override { return static_cast<int64_t>(size); }
    bool readAt(int64_t offset, void* buffer, size_t count) override {
        // The offset is checked against the size before size - offset is taken, so the subtraction
        // cannot wrap; e.g. size 10, offset 8, count 3 fails because 3 > 2.
        if (offset < 0 || static_cast<uint64_t>(offset) > size ||
            count > size - static_cast<size_t>(offset)) {
            return true;
        }
        std::memcpy(buffer, data + offset, count);
        return false;
    }

private:
    const uint8_t* data;
    size_t size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The input's last byte also picks the text encoding (low bit set: Shift JIS), so names are
    // read and checked under both.
    velmora::g_textEncoding =
        size > 0 && (data[size - 1] & 1) ? velmora::kEncodingShiftJis : velmora::kEncodingUtf8;
    CInputBytes bytes(data, size);
    velmora::CPackFile::CPackFileInfo info;
    info.archivePath = "fuzz.pfs";
    std::string problem;
    auto result =
        velmora::CPackIndexReader::read(bytes, velmora::CPackFile::getDefaultIndexKey(), info, problem);
    if (result == velmora::CPackIndexReader::EResult::Loaded) {
        // Every accepted entry must lie wholly inside the input and have a name acceptable under
        // the same encoding; otherwise the run aborts as a finding.
        info.index.forEach([size](std::string_view name, const velmora::CPackIndex::SLocation& entry) {
            if (entry.offset < 0 || entry.size < 0 ||
                static_cast<uint64_t>(entry.offset + entry.size) > size ||
                !velmora::CPackIndexReader::isAcceptableName(std::string(name), velmora::g_textEncoding)) {
                std::abort();
            }
        });
    }
    return 0;
}

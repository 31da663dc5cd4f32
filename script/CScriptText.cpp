#include "script/CScriptText.h"

#include <algorithm>
#include <cstdint>

#include "foundation/CVelmoraPackFile.h"
#include "foundation/SystemServices.h"
#include "platform/PageMemory.h"

namespace velmora {

namespace {

// Below this a file is read into the heap; giving back parts of it would gain nothing.
constexpr size_t kPagedBytes = size_t{64} << 10;
// Pages are given back in steps of this much.
constexpr size_t kReleaseStep = size_t{64} << 10;
// A large file is read this much at a time, with a look at a request to end between two reads.
constexpr size_t kReadStep = size_t{16} << 20;

}  // namespace

CScriptText::~CScriptText() {
    clear();
}

void CScriptText::clear() {
    unmapPages(pages, pageBytes);
    pages = nullptr;
    pageBytes = 0;
    small = std::string();
    length = 0;
    released = 0;
}

bool CScriptText::read(const std::string& name) {
    CVelmoraPackFile file;
    if (file.open(name.c_str())) {
        clear();
        return true;
    }
    return read(file);
}

bool CScriptText::read(CFile& file) {
    clear();
    const long size = file.getSize();
    if (size < 0 || file.seek(0, 0) != 0) {
        return true;
    }
    const auto bytes = static_cast<size_t>(size);
    char* target = nullptr;
    if (bytes >= kPagedBytes) {
        pages = static_cast<char*>(mapPages(bytes + 1));
        pageBytes = pages != nullptr ? bytes + 1 : 0;
    }
    if (pages != nullptr) {
        target = pages;
    } else {
        small.resize(bytes);
        target = small.data();
    }
    size_t got = 0;
    while (got < bytes) {
        if (got != 0 && isEndRequested()) {
            clear();
            return true;
        }
        const size_t chunk = std::min(bytes - got, kReadStep);
        const unsigned n = file.read(target + got, static_cast<unsigned>(chunk));
        if (n == 0) {
            break;
        }
        got += n;
    }
    // A file that turned out shorter than its size ends where the reading ended.
    length = got;
    if (pages != nullptr) {
        pages[length] = '\0';
    } else {
        small.resize(length);
    }
    return false;
}

void CScriptText::releaseBefore(const char* end) {
    // Compared as addresses: end may point into another text (an inserted one) altogether.
    const auto at = reinterpret_cast<uintptr_t>(end);
    const auto start = reinterpret_cast<uintptr_t>(pages);
    if (pages == nullptr || at < start || at > start + length) {
        return;
    }
    const size_t upTo = at - start;
    if (upTo < released + kReleaseStep) {
        return;
    }
    releasePages(pages + released, upTo - released);
    released = upTo / kReleaseStep * kReleaseStep;
}

}  // namespace velmora

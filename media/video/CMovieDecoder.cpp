#include "media/video/CMovieDecoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/CFile.h"
#include "platform/BundledLibrary.h"

namespace velmora {

namespace {

unsigned readFile(void* opaque, uint8_t* buffer, unsigned size) {
    return static_cast<CFile*>(opaque)->read(buffer, size);
}

int64_t seekFile(void* opaque, int64_t offset, int origin) {
    auto* file = static_cast<CFile*>(opaque);
    if (offset < LONG_MIN || offset > LONG_MAX || file->seek(static_cast<long>(offset), origin) != 0) {
        return -1;
    }
    return file->tell();
}

int64_t fileSize(void* opaque) {
    return static_cast<CFile*>(opaque)->getSize();
}

// The module's factory, loaded on the first call and kept; null when it cannot be had, and then the reason
// is told once and never asked again.
FCreateMovieDecoder movieFactory() {
    static std::once_flag once;
    static FCreateMovieDecoder factory = nullptr;
    std::call_once(once, [] {
        std::string error;
        void* library = openBundledLibrary(kMovieModuleName, error);
        if (library != nullptr) {
            factory = reinterpret_cast<FCreateMovieDecoder>(findBundledSymbol(library, kMovieModuleFactory));
            if (factory == nullptr) {
                error = std::string("it has no ") + kMovieModuleFactory;
            }
        }
        if (factory == nullptr) {
            std::fprintf(stderr,
                         "velmora: movies cannot be played: the decoding module %s is not usable: %s\n",
                         kMovieModuleName, error.c_str());
        }
    });
    return factory;
}

}  // namespace

CMovieDecoder::CMovieDecoder() = default;

CMovieDecoder::~CMovieDecoder() {
    close();
}

bool CMovieDecoder::open(std::shared_ptr<CFile> newFile) {
    close();
    if (newFile == nullptr) {
        return true;
    }
    FCreateMovieDecoder factory = movieFactory();
    if (factory == nullptr) {
        return true;
    }
    impl.reset(factory(kMovieModuleVersion));
    if (impl == nullptr) {
        std::fprintf(stderr,
                     "velmora: movies cannot be played: the decoding module %s is of another version\n",
                     kMovieModuleName);
        return true;
    }
    file = std::move(newFile);
    SMovieInput input;
    input.opaque = file.get();
    input.read = readFile;
    input.seek = seekFile;
    input.size = fileSize;
    if (impl->open(input)) {
        close();
        return true;
    }
    return false;
}

void CMovieDecoder::close() {
    // The decoder's thread reads the file: it stops before the file goes.
    impl.reset();
    file.reset();
}

void CMovieDecoder::waitFor(int64_t ms, int64_t audioEnd) {
    if (impl != nullptr) {
        impl->waitFor(ms, audioEnd);
    }
}

bool CMovieDecoder::takeFrame(int64_t ms, std::vector<uint8_t>& out) {
    return impl != nullptr && impl->takeFrame(ms, out);
}

void CMovieDecoder::readAudio(int16_t* out, uint32_t frames) {
    if (impl == nullptr) {
        std::fill(out, out + size_t{frames} * 2, int16_t{0});
        return;
    }
    impl->readAudio(out, frames);
}

bool CMovieDecoder::isFinished(int64_t ms) {
    return impl == nullptr || impl->isFinished(ms);
}

}  // namespace velmora

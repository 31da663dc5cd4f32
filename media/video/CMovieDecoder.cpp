#include "media/video/CMovieDecoder.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/CFile.h"
#include "foundation/SystemServices.h"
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

// The module as loaded once and kept: its factory (null when it cannot be had) and why not.
struct SMovieModule {
    FCreateMovieDecoder factory = nullptr;
    std::string error;
};

std::atomic<bool> g_moduleLoaded{false};

// Loads the module on the first call from any thread (a preload worker or the first movie) and keeps
// it; a caller that comes while another loads waits for that load.
const SMovieModule& movieModule() {
    static std::once_flag once;
    static SMovieModule module;
    std::call_once(once, [] {
        void* library = openBundledLibrary(kMovieModuleName, module.error);
        if (library != nullptr) {
            module.factory = reinterpret_cast<FCreateMovieDecoder>(findBundledSymbol(library, kMovieModuleFactory));
            if (module.factory == nullptr) {
                module.error = std::string("it has no ") + kMovieModuleFactory;
            }
        }
        g_moduleLoaded = module.factory != nullptr;
    });
    return module;
}

// The factory for a movie that opens; when there is none the reason is told once, when a movie first
// needs it (a preload that failed says nothing, a game without movies never misses the module).
FCreateMovieDecoder movieFactory() {
    const SMovieModule& module = movieModule();
    if (module.factory == nullptr) {
        static std::once_flag told;
        std::call_once(told, [&module] {
            std::fprintf(stderr,
                         "velmora: movies cannot be played: the decoding module %s is not usable: %s\n",
                         kMovieModuleName, module.error.c_str());
        });
    }
    return module.factory;
}

}  // namespace

void CMovieDecoder::loadModule() {
    movieModule();
}

bool CMovieDecoder::isModuleLoaded() {
    return g_moduleLoaded;
}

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
    input.stopWanted = [] { return isEndRequested(); };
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

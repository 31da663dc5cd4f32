// Feeds arbitrary bytes to the WAVE and Ogg Vorbis readers as a sound file (and, by the last byte's
// choice, also as its own loop part), reads the PCM in pieces of odd sizes, rewinds, reads again, and checks
// that no read claims more bytes than it was asked for.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/CVorbis.h"
#include "media/CWave.h"
#include "tests/media/SoundTestSupport.h"

namespace {

// Enough to pass an intro, its loop part and a rewind of any input the fuzzer makes.
constexpr size_t kReadLimit = 1u << 20;

void drain(velmora::ISound& sound, int piece) {
    std::vector<uint8_t> buffer(static_cast<size_t>(piece));
    size_t total = 0;
    while (total < kReadLimit) {
        int got = sound.read(buffer.data(), piece);
        if (got > piece) {
            std::abort();
        }
        if (got <= 0) {
            return;
        }
        total += static_cast<size_t>(got);
    }
}

template <typename TSound>
void exercise(const std::shared_ptr<velmora::testing::SMemoryFolder>& folder, const std::string& name,
              int piece, bool preload) {
    auto sound = std::make_shared<TSound>();
    auto file = velmora::testing::openMemoryFile(folder, name);
    if (sound->open(file)) {
        return;
    }
    if (sound->getSize() < 0 || sound->getLoopSize() < 0) {
        std::abort();
    }
    if (preload) {
        sound->preload();
    }
    drain(*sound, piece);
    sound->rewind();
    drain(*sound, piece * 3 + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    uint8_t choice = size > 0 ? data[size - 1] : 0;
    const bool paired = (choice & 1) != 0;
    const int piece = 1 + (choice >> 2) * 37;
    auto folder = std::make_shared<velmora::testing::SMemoryFolder>();
    const std::string wave = paired ? "f_a.wav" : "f.wav";
    const std::string vorbis = paired ? "f_a.ogg" : "f.ogg";
    (*folder)[wave] = bytes;
    (*folder)[vorbis] = bytes;
    if (paired) {
        (*folder)["f_b.wav"] = bytes;
        (*folder)["f_b.ogg"] = bytes;
    }
    exercise<velmora::CWave>(folder, wave, piece, false);
    exercise<velmora::CVorbis>(folder, vorbis, piece, (choice & 2) != 0);
    return 0;
}

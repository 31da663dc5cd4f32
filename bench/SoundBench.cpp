// The cost of one frame's sound update with 32 streams playing: every player refills the half its cursor
// has left (decoding Vorbis where the streams are Vorbis), and the mixer mixes a frame's worth of all of
// them (a 60th of a second at 44100 Hz) into the output. The sounds loop, so refills and rewinds fall into
// the measured frames at their natural rate; the figure is the average frame, in microseconds.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "media/CAudioMixer.h"
#include "media/CSoundLoaders.h"
#include "media/CSoundManager.h"
#include "media/CSoundPlayer.h"
#include "media/CVorbis.h"
#include "media/CWave.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

constexpr int kStreams = 32;
constexpr uint32_t kFrameOutput = CAudioMixer::kOutputRate / 60;

std::string readFixture(const char* name) {
    std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/media/data/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void runFrames(benchmark::State& state, const std::string& file, const std::string& bytes,
               int bufferMilliseconds) {
    auto folder = std::make_shared<testing::SMemoryFolder>(testing::SMemoryFolder{{file, bytes}});
    auto loaders = std::make_shared<CSoundLoaders>(std::make_shared<testing::CMemoryFileFactory>(folder));
    loaders->addLoader(std::make_shared<CVorbisLoader>());
    loaders->addLoader(std::make_shared<CWaveLoader>());
    CManualClock clock;
    auto device = std::make_shared<CNullAudioDevice>();
    auto mixer = std::make_shared<CAudioMixer>(device, clock);
    CSoundManager manager(std::make_shared<CSoundPlayerFactory>(mixer), loaders);
    for (int i = 0; i < kStreams; ++i) {
        int id = manager.open(file, bufferMilliseconds);
        manager.setPan(id, i * 60 - 960, 0);
        manager.setGain(id, ESoundGainSlot::Script, 200 + i * 20, 0);
        if (id == 0 || manager.play(id, 0, true)) {
            state.SkipWithError("a stream did not start");
            return;
        }
    }
    // Settle: the first frames fill the output's lead at once.
    for (int i = 0; i < 10; ++i) {
        manager.update();
        mixer->update();
        device->play(kFrameOutput);
    }
    for (auto _ : state) {
        manager.update();
        mixer->update();
        device->play(kFrameOutput);
    }
    state.SetLabel("one frame, 32 looping streams");
}

void BM_SoundFrame32WaveStreams(benchmark::State& state) {
    // Three seconds of 44100 Hz stereo, two-second halves.
    runFrames(state, "loop.wav", testing::makeWave(2, 44100, 16, testing::patternBytes(3 * 176400, 1)), 0);
}
BENCHMARK(BM_SoundFrame32WaveStreams)->Unit(benchmark::kMicrosecond);

void BM_SoundFrame32VorbisStreams(benchmark::State& state) {
    // Half a second of 22050 Hz stereo Vorbis in 250 ms halves: a refill every 15 frames per stream, and a
    // decoder restart every 30.
    runFrames(state, "loop.ogg", readFixture("music.ogg"), 250);
}
BENCHMARK(BM_SoundFrame32VorbisStreams)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmora

// The frame loop's sound cost with 32 streams playing: what the engine's frame does for sound (the two
// managers' updates, the mixer's frame call, and a fade step that sets the volume of every sound), while the
// sound output pulls the mix on its own thread in real time and the mixer's worker refills the streams
// (decoding Vorbis where the streams are Vorbis). Frames are paced at 60 per second for ten seconds; the
// figures are the mean and the worst frame in microseconds, beside a memcpy of one frame's output (a 60th of
// a second of 16-bit stereo) timed in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "media/CAudioMixer.h"
#include "media/CSoundLoaders.h"
#include "media/CSoundManager.h"
#include "media/CSoundPlayer.h"
#include "media/CVorbis.h"
#include "media/CWave.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CNullAudioDevice.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStreams = 32;
constexpr int kFrames = 600;  // ten seconds at 60 frames per second
constexpr auto kFramePeriod = std::chrono::microseconds(16667);
constexpr size_t kFrameOutputBytes = CAudioMixer::kOutputRate / 60 * 4;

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
    auto clock = CPlatformFactory::createClock();
    // A real-time output on its own thread, as SDL's.
    auto device = std::make_shared<CNullAudioDevice>(clock.get());
    auto mixer = std::make_shared<CAudioMixer>(device, *clock);
    auto manager = std::make_shared<CSoundManager>(std::make_shared<CSoundPlayerFactory>(mixer), loaders);
    std::vector<int> ids;
    for (int i = 0; i < kStreams; ++i) {
        int id = manager->open(file, bufferMilliseconds);
        manager->setPan(id, i * 60 - 960, 0);
        if (id == 0 || manager->play(id, 0, true)) {
            state.SkipWithError("a stream did not start");
            return;
        }
        ids.push_back(id);
    }
    std::vector<uint8_t> from(kFrameOutputBytes, 1), to(kFrameOutputBytes);
    double total = 0, worst = 0, copyTotal = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        auto next = Clock::now();
        for (int frame = 0; frame < kFrames; ++frame) {
            next += kFramePeriod;
            std::this_thread::sleep_until(next);
            const auto begin = Clock::now();
            manager->update();
            mixer->update();
            for (size_t i = 0; i < ids.size(); ++i) {
                manager->setGain(ids[i], ESoundGainSlot::Fade, 500 + (frame + static_cast<int>(i) * 7) % 500,
                                 0);
            }
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
            total += us;
            worst = std::max(worst, us);
            const auto copyBegin = Clock::now();
            std::memcpy(to.data(), from.data(), to.size());
            benchmark::DoNotOptimize(to.data());
            copyTotal += std::chrono::duration<double, std::micro>(Clock::now() - copyBegin).count();
            ++frames;
        }
        state.SetIterationTime(static_cast<double>(kFrames) / 60.0);
    }
    state.counters["mean_us"] = total / static_cast<double>(frames);
    state.counters["worst_us"] = worst;
    state.counters["memcpy_frame_us"] = copyTotal / static_cast<double>(frames);
    state.counters["output_s"] = static_cast<double>(device->getPlayedFrames()) / CAudioMixer::kOutputRate;
    manager.reset();
    state.SetLabel("32 looping streams, frames paced at 60 fps for 10 s");
}

void BM_SoundFrame32WaveStreams(benchmark::State& state) {
    // Three seconds of 44100 Hz stereo, two-second halves.
    runFrames(state, "loop.wav", testing::makeWave(2, 44100, 16, testing::patternBytes(3 * 176400, 1)), 0);
}
BENCHMARK(BM_SoundFrame32WaveStreams)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SoundFrame32VorbisStreams(benchmark::State& state) {
    // Half a second of 22050 Hz stereo Vorbis (resampled to the output's rate) in 250 ms halves: a refill
    // every 15 frames per stream, and a decoder restart every 30.
    runFrames(state, "loop.ogg", readFixture("music.ogg"), 250);
}
BENCHMARK(BM_SoundFrame32VorbisStreams)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmora

// The cost of playing a 1280x720 Ogg Theora layer movie frame by frame: each measured step moves the clock
// on by one frame and draws, so the movie's thread decodes exactly one frame and the main thread converts
// one picture to BGRA. The movie (three seconds at 30 fps of a moving gradient with detail, a key frame
// every 64 frames) is encoded here with the Theora encoder, so no large fixture is kept; it loops, so the
// restarts fall into the measured frames at their natural rate. The figure is milliseconds per frame.
//
// And the memory a 1080p full-window movie takes while it plays: an Ogg movie (Theora and a Vorbis sound
// whose pages lie a second behind the pictures, as many muxers write them) is decoded for its whole length in
// steps of a 25 fps frame, its sound read by the mixer as the output pulls; the figures are the process's
// peak resident size and how much the movie added to it, in MB.
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <sys/resource.h>
#include <theora/theoraenc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CFile.h"
#include "graphics/CSurface.h"
#include "media/CAudioMixer.h"
#include "media/video/CMovieDecoder.h"
#include "media/video/CTheora.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"
#include "tests/media/OggMovieWriter.h"

namespace velmora {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 90;

void writePages(ogg_stream_state& stream, std::ofstream& out, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) > 0 : ogg_stream_pageout(&stream, &page) > 0) {
        out.write(reinterpret_cast<const char*>(page.header), page.header_len);
        out.write(reinterpret_cast<const char*>(page.body), page.body_len);
    }
}

// True on failure.
bool encodeMovie(const std::string& path) {
    th_info info;
    th_info_init(&info);
    info.frame_width = info.pic_width = kWidth;
    info.frame_height = info.pic_height = kHeight;
    info.fps_numerator = 30;
    info.fps_denominator = 1;
    info.pixel_fmt = TH_PF_420;
    info.quality = 40;
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    th_info_clear(&info);
    if (encoder == nullptr) {
        return true;
    }
    std::ofstream out(path, std::ios::binary);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&stream, &packet);
    }
    writePages(stream, out, true);
    std::vector<uint8_t> luma(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint8_t> cb(luma.size() / 4), cr(luma.size() / 4);
    th_ycbcr_buffer planes = {{kWidth, kHeight, kWidth, luma.data()},
                              {kWidth / 2, kHeight / 2, kWidth / 2, cb.data()},
                              {kWidth / 2, kHeight / 2, kWidth / 2, cr.data()}};
    for (int frame = 0; frame < kFrames; ++frame) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int detail = ((x / 8 + y / 8 + frame) % 2) * 24;
                luma[static_cast<size_t>(y) * kWidth + x] =
                    static_cast<uint8_t>((x + y + frame * 4) / 10 % 200 + detail);
            }
        }
        for (size_t i = 0; i < cb.size(); ++i) {
            cb[i] = static_cast<uint8_t>(96 + (i + static_cast<size_t>(frame) * 3) % 64);
            cr[i] = static_cast<uint8_t>(160 - (i / 640) % 64);
        }
        if (th_encode_ycbcr_in(encoder, planes) != 0) {
            break;
        }
        while (th_encode_packetout(encoder, frame == kFrames - 1, &packet) > 0) {
            ogg_stream_packetin(&stream, &packet);
        }
        writePages(stream, out, false);
    }
    writePages(stream, out, true);
    th_comment_clear(&comment);
    ogg_stream_clear(&stream);
    th_encode_free(encoder);
    return !out.good();
}

void BM_Theora720pFrame(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(getpid()) + ".ogv"))
            .string();
    if (encodeMovie(path)) {
        state.SkipWithError("the movie could not be encoded");
        return;
    }
    {
        CManualClock clock;
        CTheora movie(clock);
        auto file = std::make_shared<CFile>();
        auto surface = makeSurface();
        if (file->open(path.c_str()) || movie.open(surface, file, true)) {
            state.SkipWithError("the movie did not open");
            std::filesystem::remove(path);
            return;
        }
        // A little more than a frame per step, so that every step asks for exactly one new frame.
        const auto frameMicroseconds = static_cast<uint64_t>(movie.getFrameDuration() * 1000.0f) + 1000;
        movie.update();
        double totalMs = 0;
        for (auto _ : state) {
            const auto begin = std::chrono::steady_clock::now();
            clock.setMicroseconds(clock.getMicroseconds() + frameMicroseconds);
            movie.update();
            totalMs +=
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        }
        benchmark::DoNotOptimize(surface->getLine(0));
        state.counters["ms_per_frame"] = totalMs / static_cast<double>(state.iterations());
        state.SetLabel("1280x720 Theora, decode and convert");
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_Theora720pFrame)->Unit(benchmark::kMillisecond)->Iterations(300);

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_Movie1080pPeakMemory(benchmark::State& state) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("velmora_bench_" + std::to_string(getpid()) + "_1080.ogv"))
            .string();
    testing::SOggMovie movie;
    movie.width = 1920;
    movie.height = 1080;
    movie.seconds = 4.0;
    movie.soundBehind = 1.0;
    if (testing::writeOggMovie(path, movie)) {
        state.SkipWithError("the movie could not be written");
        return;
    }
    const double before = peakResidentMegabytes();
    for (auto _ : state) {
        CManualClock clock;
        auto device = std::make_shared<CNullAudioDevice>();
        auto mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
        CMovieDecoder decoder;
        auto file = std::make_shared<CFile>();
        if (file->open(path.c_str()) || decoder.open(file)) {
            state.SkipWithError("the movie did not open");
            break;
        }
        auto sound = mixer->createPulledBuffer(
            [&decoder](int16_t* samples, uint32_t frames) { decoder.readAudio(samples, frames); });
        decoder.waitFor(0, CMovieDecoder::kSampleRate / 10);
        sound->play(true);
        std::vector<uint8_t> picture;
        for (int64_t ms = 0; !decoder.isFinished(ms) && ms < 10000; ms += 40) {
            decoder.waitFor(ms, 0);
            decoder.takeFrame(ms, picture);
            device->play(CMovieDecoder::kSampleRate / 25);
        }
        sound.reset();
        decoder.close();
    }
    state.counters["peak_rss_mb"] = peakResidentMegabytes();
    state.counters["movie_added_mb"] = peakResidentMegabytes() - before;
    state.SetLabel("1920x1080 Theora + Vorbis, sound a second behind the pictures");
    std::filesystem::remove(path);
}
BENCHMARK(BM_Movie1080pPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace velmora

// How late a full-window movie starts (and, below, a sound whose frame goes on working, and how far apart
// two sounds of one frame begin): the real engine (SDL's "disk" sound output, which writes what the engine
// plays at the pace of a sound card) runs a game that plays a short reference sound and, in the same frame,
// a movie; later the same again. The reference
// is a click on the left channel only, the movie's sound a sweep on both, so in the written sound the
// click's first sample marks the tag's frame and the first sample on the right marks the movie's sound. The
// figures are the delays of the first and the second movie in milliseconds, each set against the frame time
// measured in the same run (the frame limiter on the real clock over 60 frames). Each iteration is a fresh
// process, as a player's game is. The output starts sounds on its blocks of 1024 sample frames, so a delay
// reads as a whole number of blocks.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/CGameApplication.h"
#include "bench/EngineProcess.h"
#include "bench/WaveFile.h"
#include "graphics/codec/CPng.h"
#include "platform/null/CNullWindowSystem.h"
#include "platform/posix/CPosixClock.h"
#include "tests/graphics/ImageTestSupport.h"
#include "tests/media/OggMovieWriter.h"

namespace velmora {
namespace {

constexpr int kRate = 44100;
// A sample louder than this is sound (the sweep's and the click's peaks are half of full scale).
constexpr int kLoud = 300;

// 40 ms of 1 kHz on the left channel, silence on the right.
bool writeClick(const std::string& path) {
    return bench::writeStereoWave(path, kRate / 25, kRate, [](uint32_t i) {
        const double s = 0.5 * std::sin(2 * M_PI * 1000.0 * i / kRate);
        return std::pair<int16_t, int16_t>(static_cast<int16_t>(std::lround(s * 32767)), 0);
    });
}

// The two delays in sample frames, -1 where the sound was not found.
struct SDelays {
    int64_t first = -1;
    int64_t second = -1;
};

SDelays findDelays(const std::vector<int16_t>& samples) {
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    auto left = [&](int64_t i) { return std::abs(static_cast<int>(samples[static_cast<size_t>(i) * 2])); };
    auto right = [&](int64_t i) { return std::abs(static_cast<int>(samples[static_cast<size_t>(i) * 2 + 1])); };
    SDelays delays;
    int64_t i = 0;
    for (int movie = 0; movie < 2; ++movie) {
        // The click: loud on the left while the right is silent.
        while (i < frames && !(left(i) > kLoud && right(i) <= kLoud)) {
            ++i;
        }
        const int64_t click = i;
        while (i < frames && right(i) <= kLoud) {
            ++i;
        }
        if (i >= frames) {
            break;
        }
        (movie == 0 ? delays.first : delays.second) = i - click;
        // The movie's sound ends with a quarter of a second of silence on the right.
        int64_t quiet = 0;
        while (i < frames && quiet < kRate / 4) {
            quiet = right(i) > kLoud ? 0 : quiet + 1;
            ++i;
        }
    }
    return delays;
}

// Runs the game in a fresh process to its end, with what it plays written to output; samples gets the
// written sound (16-bit stereo). True when the engine did not run to its end.
bool playGame(const std::filesystem::path& folder, const std::string& output, std::vector<int16_t>& samples) {
    std::filesystem::remove(output);
    const char* video = std::getenv("SDL_VIDEODRIVER");
    bench::SEngineRun run = bench::runEngineProcess(
        {"-game", folder.string()}, {{"SDL_AUDIODRIVER", "disk"},
                                     {"SDL_DISKAUDIOFILE", output},
                                     {"SDL_VIDEODRIVER", video != nullptr ? video : "offscreen"}});
    if (run.failed || run.exitCode != 0) {
        return true;
    }
    std::ifstream in(output, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    samples.resize(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return false;
}

// Plays the game in folder once per iteration and hands the sound of each run to measure, which says whether
// it found what it looks for (notFound tells the benchmark when it did not); the folder goes once the runs
// are over.
void playRuns(benchmark::State& state, const std::filesystem::path& folder, const char* notFound,
              const std::function<bool(const std::vector<int16_t>&)>& measure) {
    const std::string output = (folder / "sound.raw").string();
    for (auto _ : state) {
        std::vector<int16_t> samples;
        if (playGame(folder, output, samples)) {
            state.SkipWithError("the engine did not run to its end");
            break;
        }
        if (!measure(samples)) {
            state.SkipWithError(notFound);
            break;
        }
    }
    std::filesystem::remove_all(folder);
}

// Sorts the figures and gives the benchmark their median and largest as name_median and name_max.
void countMedianAndMax(benchmark::State& state, const std::string& name, std::vector<double>& figures) {
    std::sort(figures.begin(), figures.end());
    state.counters[name + "_median"] = figures[figures.size() / 2];
    state.counters[name + "_max"] = figures.back();
}

// The frame limiter's interval on the real clock, in milliseconds.
double measureFrameTime() {
    class CLoop : public CGameApplication {
    public:
        CLoop(IWindowSystem& system, IClock& clock) : CGameApplication(system, clock) {}
        void update() override {
            if (++frames == 61) {
                windowSystem.postQuit(0);
            }
        }
        void draw() override {}
        int frames = 0;
    };
    CNullWindowSystem system;
    CPosixClock clock;
    CLoop loop(system, clock);
    loop.update();  // the first wait only starts the schedule
    const auto begin = std::chrono::steady_clock::now();
    loop.run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() / 60.0;
}

void BM_MovieStartAfterTag(benchmark::State& state) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velmora_bench_movie_start_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "mov");
    testing::SOggMovie movie;
    movie.width = 320;
    movie.height = 240;
    movie.seconds = 1.0;
    movie.soundBehind = 0.0;
    if (testing::writeOggMovie((folder / "mov" / "a.ogv").string(), movie) ||
        writeClick((folder / "click.wav").string())) {
        state.SkipWithError("the game's files could not be written");
        return;
    }
    std::ofstream(folder / "system.ini") << "[WINDOWS]\nWIDTH=640\nHEIGHT=480\n";
    // The first movie comes a second after the first frame, as an opening movie after a title would.
    std::ofstream(folder / "main.iet") << "[wait time=1000 canskip=0]\n"
                                          "[seplay id=r file=click.wav]\n[video file=mov/a.ogv skip=0]\n"
                                          "[wait time=500 canskip=0]\n"
                                          "[seplay id=r file=click.wav]\n[video file=mov/a.ogv skip=0]\n"
                                          "[wait time=500 canskip=0]\n[exit]\n";
    std::vector<double> first;
    std::vector<double> second;
    playRuns(state, folder, "the movies' sound was not found in the output",
             [&](const std::vector<int16_t>& samples) {
                 const SDelays delays = findDelays(samples);
                 if (delays.first < 0 || delays.second < 0) {
                     return false;
                 }
                 first.push_back(static_cast<double>(delays.first) * 1000.0 / kRate);
                 second.push_back(static_cast<double>(delays.second) * 1000.0 / kRate);
                 return true;
             });
    if (first.empty()) {
        return;
    }
    const double frame = measureFrameTime();
    countMedianAndMax(state, "first_movie_ms", first);
    countMedianAndMax(state, "second_movie_ms", second);
    state.counters["frame_ms"] = frame;
    state.counters["first_in_frames"] = first.back() / frame;
    // The output starts a sound at the start of its next block (1024 sample frames, 23.2 ms): 0 means the
    // movie's sound begins in the click's block, one block that a pull fell between the two starts.
    state.counters["first_runs_in_clicks_block"] =
        static_cast<double>(std::count_if(first.begin(), first.end(), [](double ms) { return ms < 1.0; }));
    state.counters["second_runs_in_clicks_block"] =
        static_cast<double>(std::count_if(second.begin(), second.end(), [](double ms) { return ms < 1.0; }));
    state.SetLabel("tag to the movie's first sample, against one frame");
}
BENCHMARK(BM_MovieStartAfterTag)->Iterations(9)->Unit(benchmark::kSecond);

// The first sample of the first and of the second loud stretch on the left channel, -1 where missing.
std::pair<int64_t, int64_t> findClicks(const std::vector<int16_t>& samples) {
    const int64_t frames = static_cast<int64_t>(samples.size() / 2);
    auto loud = [&](int64_t i) {
        return std::abs(static_cast<int>(samples[static_cast<size_t>(i) * 2])) > kLoud;
    };
    int64_t i = 0;
    while (i < frames && !loud(i)) {
        ++i;
    }
    const int64_t first = i < frames ? i : -1;
    // The click lasts 40 ms; a tenth of a second of quiet ends it.
    int64_t quiet = 0;
    while (i < frames && quiet < kRate / 10) {
        quiet = loud(i) ? 0 : quiet + 1;
        ++i;
    }
    while (i < frames && !loud(i)) {
        ++i;
    }
    return {first, i < frames ? i : -1};
}

// How late a sound is heard whose frame goes on with slow work that is no movie: a click, half a second
// later a click followed in its frame by slowWork. The figure is the second click's distance from the
// first less the half second of the wait between them (within a frame of it when the sound is on time; the
// whole slow work when the frame holds it). prepare writes what slowWork needs besides the script, and
// tagsBefore stands before the second click in its frame.
void measureClickBeforeSlowWork(benchmark::State& state, const char* name, const std::string& slowWork,
                                const std::function<bool(const std::filesystem::path&)>& prepare,
                                const std::string& tagsBefore = "") {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velmora_bench_sound_" + std::string(name) + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    if (writeClick((folder / "click.wav").string()) || prepare(folder)) {
        state.SkipWithError("the game's files could not be written");
        std::filesystem::remove_all(folder);
        return;
    }
    std::ofstream(folder / "system.ini") << "[WINDOWS]\nWIDTH=640\nHEIGHT=480\n";
    // busy(): 300 ms of Lua.
    std::ofstream(folder / "main.iet") << "[lua]\nfunction busy()\n  local start = os.clock()\n"
                                          "  while os.clock() - start < 0.3 do end\nend\n[/lua]\n"
                                          "[wait time=1000 canskip=0]\n[seplay id=r file=click.wav]\n"
                                          "[wait time=500 canskip=0]\n"
                                       << tagsBefore << "[seplay id=r file=click.wav]\n"
                                       << slowWork << "[wait time=1000 canskip=0]\n[exit]\n";
    std::vector<double> late;
    playRuns(state, folder, "the clicks were not found in the output",
             [&](const std::vector<int16_t>& samples) {
                 const auto [first, second] = findClicks(samples);
                 if (first < 0 || second < 0) {
                     return false;
                 }
                 late.push_back(static_cast<double>(second - first) * 1000.0 / kRate - 500.0);
                 return true;
             });
    if (late.empty()) {
        return;
    }
    countMedianAndMax(state, "click_late_ms", late);
    state.counters["frame_ms"] = measureFrameTime();
    state.SetLabel("second click against the first, less the wait between them; a frame for scale");
}

// The slow work is 300 ms of Lua.
void BM_SoundBeforeSlowWork(benchmark::State& state) {
    measureClickBeforeSlowWork(state, "lua", "[calllua function=busy]\n",
                               [](const std::filesystem::path&) { return false; });
}
BENCHMARK(BM_SoundBeforeSlowWork)->Iterations(5)->Unit(benchmark::kSecond);

// The slow work is four full-HD pictures that no frame loaded before, each its own file.
void BM_SoundBeforePictures(benchmark::State& state) {
    constexpr int kPictures = 4;
    std::string layers;
    for (int i = 0; i < kPictures; ++i) {
        layers += "[lyc id=p" + std::to_string(i) + " file=p" + std::to_string(i) + ".png]\n";
    }
    measureClickBeforeSlowWork(state, "pictures", layers, [](const std::filesystem::path& folder) {
        for (int i = 0; i < kPictures; ++i) {
            auto surface = testing::makePictureSurface(1920, 1080, kSurfaceRgb);
            // Each picture differs, so that none is the cached copy of another.
            surface->getLine(0)[0] = static_cast<uint8_t>(i);
            CPng png;
            CPng::COutputBuffer out;
            if (png.save(surface, out, -1)) {
                return true;
            }
            std::ofstream(folder / ("p" + std::to_string(i) + ".png"), std::ios::binary)
                .write(reinterpret_cast<const char*>(out.bytes.data()), static_cast<std::streamsize>(out.size));
        }
        return false;
    });
}
BENCHMARK(BM_SoundBeforePictures)->Iterations(5)->Unit(benchmark::kSecond);

// An Ogg Vorbis file of seconds of a tone over noise on the right channel only, so that it never reads as
// the click on the left. True on failure.
bool writeRightTone(const std::string& path, int seconds) {
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 2, kRate, 0.3f) != 0) {
        vorbis_info_clear(&info);
        return true;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 303);
    ogg_packet headers[3];
    vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
    std::ofstream out(path, std::ios::binary);
    ogg_page page;
    auto writePages = [&](bool flush) {
        while (flush ? ogg_stream_flush(&stream, &page) > 0 : ogg_stream_pageout(&stream, &page) > 0) {
            out << testing::detail::pageBytes(page);
        }
    };
    // The first header alone on the first page, as readers require.
    ogg_stream_packetin(&stream, &headers[0]);
    writePages(true);
    ogg_stream_packetin(&stream, &headers[1]);
    ogg_stream_packetin(&stream, &headers[2]);
    writePages(true);
    const int64_t samples = int64_t{seconds} * kRate;
    uint32_t noise = 1;
    ogg_packet packet;
    for (int64_t written = 0;;) {
        const int count = static_cast<int>(std::min<int64_t>(4096, samples - written));
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, count);
            for (int i = 0; i < count; ++i) {
                // Noise under the tone fills the spectrum, as music does, so that decoding costs what a
                // real piece's does.
                noise = noise * 1103515245u + 12345u;
                buffer[0][i] = 0.0f;
                buffer[1][i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 440.0 * (written + i) / kRate) +
                                                  0.2 * ((noise >> 8) / 16777216.0 - 0.5));
            }
            written += count;
        }
        vorbis_analysis_wrote(&dsp, std::max(count, 0));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
            }
        }
        writePages(count <= 0);
        if (count <= 0) {
            break;
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return !out.good();
}

// The click's tag follows, in its frame, the tag of a music held whole (a minute of Ogg Vorbis, which the
// worker decodes before the music begins).
void BM_ClickBesideWholeMusic(benchmark::State& state) {
    measureClickBeforeSlowWork(
        state, "whole_music", "",
        [](const std::filesystem::path& folder) { return writeRightTone((folder / "music.ogg").string(), 60); },
        "[splay file=music.ogg buffer=-1]\n");
}
BENCHMARK(BM_ClickBesideWholeMusic)->Iterations(9)->Unit(benchmark::kSecond);

// The first sample of each loud stretch on a channel (0 left, 1 right), a stretch ending after a twentieth
// of a second of quiet.
std::vector<int64_t> findStarts(const std::vector<int16_t>& samples, int channel) {
    std::vector<int64_t> starts;
    int64_t quiet = kRate;
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (std::abs(static_cast<int>(samples[i + static_cast<size_t>(channel)])) > kLoud) {
            if (quiet >= kRate / 20) {
                starts.push_back(static_cast<int64_t>(i / 2));
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return starts;
}

// A voice and its effect started by two tags of one frame, the frame going on with slow work (a picture of
// 8192 x 8192 that no frame loaded before): a tone on the left and one on the right, three times a run. The
// figures are how far apart the two begin in the output, over every pair of every run (0 when they begin in
// one mix).
void BM_SoundsOfAFrameTogether(benchmark::State& state) {
    constexpr int kRounds = 3;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velmora_bench_sounds_together_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto tone = [](bool left) {
        return [left](uint32_t i) {
            const auto s =
                static_cast<int16_t>(std::lround(0.5 * std::sin(2 * M_PI * 1000.0 * i / kRate) * 32767));
            return left ? std::pair<int16_t, int16_t>(s, 0) : std::pair<int16_t, int16_t>(0, s);
        };
    };
    bool failed = bench::writeStereoWave((folder / "left.wav").string(), kRate / 10, kRate, tone(true)) ||
                  bench::writeStereoWave((folder / "right.wav").string(), kRate / 10, kRate, tone(false));
    std::string script = "[wait time=1000 canskip=0]\n";
    for (int i = 0; i < kRounds && !failed; ++i) {
        auto surface = testing::makePictureSurface(8192, 8192, kSurfaceRgb);
        surface->getLine(0)[0] = static_cast<uint8_t>(i);
        CPng png;
        CPng::COutputBuffer out;
        failed = png.save(surface, out, -1);
        const std::string name = "p" + std::to_string(i) + ".png";
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.bytes.data()), static_cast<std::streamsize>(out.size));
        script += "[seplay id=a file=left.wav][seplay id=b file=right.wav][lyc id=p file=" + name +
                  "]\n[wait time=700 canskip=0]\n";
    }
    if (failed) {
        state.SkipWithError("the game's files could not be written");
        std::filesystem::remove_all(folder);
        return;
    }
    std::ofstream(folder / "system.ini") << "[WINDOWS]\nWIDTH=640\nHEIGHT=480\n";
    std::ofstream(folder / "main.iet") << script << "[exit]\n";
    std::vector<double> apart;
    playRuns(state, folder, "the sounds were not found in the output",
             [&](const std::vector<int16_t>& samples) {
                 const std::vector<int64_t> left = findStarts(samples, 0);
                 const std::vector<int64_t> right = findStarts(samples, 1);
                 if (left.size() != kRounds || right.size() != kRounds) {
                     return false;
                 }
                 for (int i = 0; i < kRounds; ++i) {
                     apart.push_back(static_cast<double>(std::abs(left[i] - right[i])) * 1000.0 / kRate);
                 }
                 return true;
             });
    if (apart.empty()) {
        return;
    }
    countMedianAndMax(state, "apart_ms", apart);
    state.counters["pairs"] = static_cast<double>(apart.size());
    state.counters["pairs_together"] =
        static_cast<double>(std::count_if(apart.begin(), apart.end(), [](double ms) { return ms < 1.0; }));
    state.SetLabel("the two sounds of a frame, milliseconds apart in the output");
}
BENCHMARK(BM_SoundsOfAFrameTogether)->Iterations(5)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace velmora

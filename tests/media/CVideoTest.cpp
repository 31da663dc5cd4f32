#include <gtest/gtest.h>

#include <filesystem>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/CFileFactory.h"
#include "graphics/CStage.h"
#include "graphics/CSurface.h"
#include "graphics/IGraphicsRenderer.h"
#include "media/CAudioMixer.h"
#include "media/video/CVideo.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullAudioDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "tests/media/OggMovieWriter.h"
#include "tests/media/VideoTestSupport.h"
#include "tests/support/GlDriverResident.h"
#include "tests/support/TestFolder.h"

namespace velmora {
namespace {

TEST(CVideoFitTest, ThePictureKeepsItsAspectRatioCentredBetweenBlackBars) {
    const struct {
        int pictureWidth, pictureHeight, outputWidth, outputHeight;
        TRect<int> expected;
    } cases[] = {
        {64, 48, 800, 600, {0, 0, 800, 600}},      // the same shape fills the output
        {64, 48, 800, 400, {133, 0, 533, 400}},    // bars left and right
        {1280, 720, 800, 600, {0, 75, 800, 450}},  // bars above and below
        {0, 0, 800, 600, {0, 0, 800, 600}},        // sound only: no division by a zero size
        {64, 48, 0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CVideo::fitPicture(c.pictureWidth, c.pictureHeight, c.outputWidth, c.outputHeight),
                  c.expected)
            << c.pictureWidth << "x" << c.pictureHeight << " in " << c.outputWidth << "x" << c.outputHeight;
    }
}

// The stage on the null desktop (so the software renderer), its movie player on a clock the test turns, its
// sound into a null device that keeps what it plays.
class CVideoTest : public ::testing::Test {
protected:
    void SetUp() override {
        setProcessClock(&clock);
        window = std::make_unique<CGameWindow>(windows);
        ASSERT_FALSE(window->create(kCentered, kCentered, 80, 40, nullptr, "Velmora", "", kStyleFixedWindow,
                                    1, nullptr));
        stage = std::make_unique<CStage>(window.get());
        ASSERT_TRUE(stage->isSoftwareRenderer());
        video = stage->getVideo().get();
        video->setFileFactory(std::make_shared<CFileFactory>());
        device = std::make_shared<CNullAudioDevice>();
        device->setCapture(true);
        mixer = std::make_shared<CAudioMixer>(device, clock, CAudioMixer::EWorker::Manual);
        video->setAudioMixer(mixer);
        shown = windows.findWindow(window->getHandle()->getId());
    }
    void TearDown() override {
        stage.reset();
        mixer.reset();
        window.reset();
        setProcessClock(nullptr);
        CDynamicVariables::destroyInstance();
    }

    // One frame of the engine: the stage's update, the sound output's pull of the frame's time, the draw.
    void frame(uint32_t ms = 16) {
        clock.advance(ms);
        stage->update();
        mixer->service();
        device->play(ms * 441 / 10);
        stage->draw();
    }
    uint32_t shownPixel(int x, int y) const { return shown->shownPixels[static_cast<size_t>(y) * 80 + x]; }
    // The counting frame at the top left of the 64x48 picture, which fills 53x40 of the 80x40 window from
    // x 13. The movie's luma is in video range (16 black, 235 white), which the conversion stretches to 0 ..
    // 255.
    int shownFrame() const {
        const double luma = static_cast<double>(shownPixel(19, 6) >> 8 & 0xFF) * 219.0 / 255.0 + 16.0;
        const int frame = static_cast<int>(std::lround((luma - 20) / 20.0));
        return std::abs(luma - (20 + 20 * frame)) <= 6 ? frame : -1;
    }

    CManualClock clock{5000};
    CNullWindowSystem windows;
    std::unique_ptr<CGameWindow> window;
    std::unique_ptr<CStage> stage;
    CVideo* video = nullptr;
    std::shared_ptr<CNullAudioDevice> device;
    std::shared_ptr<CAudioMixer> mixer;
    CNullWindow* shown = nullptr;
};

TEST_F(CVideoTest, AMoviePlaysLetterboxedInTheWindowWithItsSoundAndEndsByItself) {
    ASSERT_FALSE(video->play(testing::videoFixturePath("movie.webm"), 1000, 0));
    EXPECT_TRUE(stage->isVideoActive());
    std::vector<int> frames;
    int64_t loud = 0;
    // The clock starts at the first update; the pictures are drawn at 25 ms and every 50 ms after.
    frame(0);
    for (int i = 0; i < 200 && stage->isVideoActive(); ++i) {
        frame(i == 0 ? 25 : 50);
        if (stage->isVideoActive()) {
            frames.push_back(shownFrame());
            EXPECT_EQ(shownPixel(2, 20), 0xFF000000u & shownPixel(2, 20)) << "the bars are black";
            EXPECT_EQ(video->getVideoRect(), TRect<int>(13, 0, 53, 40));
        }
        for (int16_t sample : device->takePlayed()) {
            loud += std::abs(sample) > 1000 ? 1 : 0;
        }
    }
    EXPECT_FALSE(stage->isVideoActive()) << "the movie ends by itself";
    // Frame n of the ten is due from n x 100 ms (and 3 ms, where the stream starts in the file).
    const std::vector<int> expected = {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9};
    EXPECT_EQ(frames, expected);
    EXPECT_GT(loud, 10000) << "the sine tone reached the sound output";
    frame();
    EXPECT_EQ(shownPixel(19, 6), 0u) << "after the movie the stage draws its own (empty) frame again";
    EXPECT_EQ(video->getHeldBufferBytes(), 0u) << "the last picture is not kept after the movie";
}

TEST_F(CVideoTest, SoundStoredASecondBehindThePicturesStillStartsAtItsFirstSample) {
    auto folder = testing::makeTestFolder("velmora_video");
    const std::string path = (folder / "late.ogv").string();
    testing::SOggMovie movie;
    movie.seconds = 2.0;
    movie.soundBehind = 1.0;
    ASSERT_FALSE(testing::writeOggMovie(path, movie));
    ASSERT_FALSE(video->play(path, 1000, 0));
    std::vector<int16_t> left;
    for (int i = 0; i < 20; ++i) {
        frame(16);
        const std::vector<int16_t> out = device->takePlayed();
        for (size_t j = 0; j < out.size(); j += 2) {
            left.push_back(out[j]);
        }
    }
    video->stop();
    std::filesystem::remove_all(folder);
    size_t onset = 0;
    while (onset < left.size() && std::abs(left[onset]) <= 300) {
        ++onset;
    }
    ASSERT_LT(onset, 441u) << "the sound starts with the movie";
    // Against the sweep's first 100 ms, at the best of a few samples around the onset (the codec smears the
    // first ones).
    double best = -1;
    for (size_t start = onset >= 20 ? onset - 20 : 0; start < onset + 20; ++start) {
        double dot = 0, outputEnergy = 0, sourceEnergy = 0;
        for (size_t i = 0; i < 4410 && start + i < left.size(); ++i) {
            const double source = testing::sweepSample(movie, static_cast<int64_t>(i));
            dot += left[start + i] * source;
            outputEnergy += static_cast<double>(left[start + i]) * left[start + i];
            sourceEnergy += source * source;
        }
        best = std::max(best, dot / std::sqrt(std::max(outputEnergy * sourceEnergy, 1e-9)));
    }
    EXPECT_GT(best, 0.9) << "the output begins with the sound's first samples";
}

TEST_F(CVideoTest, TheSoundAndTheFirstPictureStartInThePlaysOwnFrame) {
    auto folder = testing::makeTestFolder("velmora_video");
    const std::string path = (folder / "now.ogv").string();
    testing::SOggMovie movie;
    movie.seconds = 1.0;
    movie.soundBehind = 0.0;
    ASSERT_FALSE(testing::writeOggMovie(path, movie));
    ASSERT_FALSE(video->play(path, 1000, 0));
    // No update between the play (the tag) and this frame's sound pull and draw.
    mixer->service();
    device->play(441 * 16 / 10);
    stage->draw();
    int loud = 0;
    for (int16_t sample : device->takePlayed()) {
        loud += std::abs(sample) > 300 ? 1 : 0;
    }
    EXPECT_GT(loud, 500) << "the sound is in the output of the tag's frame";
    // The picture (a gradient over 64x48, fitted to 53x40 from x 13) is drawn by that frame too.
    EXPECT_NE(shownPixel(40, 20) & 0xFFFFFFu, 0u) << "the first picture is on the screen";
    EXPECT_EQ(shownPixel(2, 20) & 0xFFFFFFu, 0u) << "beside it the bar";
    video->stop();
    std::filesystem::remove_all(folder);
}

TEST_F(CVideoTest, StoppingMidMovieReleasesEverythingAndAMovieCanPlayAgain) {
    for (int round = 0; round < 5; ++round) {
        ASSERT_FALSE(video->play(testing::videoFixturePath("movie.webm"), 500, round));
        for (int i = 0; i < round * 3; ++i) {
            frame(30);
        }
        if (round % 2 != 0) {
            video->stop();
            EXPECT_FALSE(video->isActive());
            EXPECT_EQ(video->getHeldBufferBytes(), 0u);
            video->stop();
        }
    }
    EXPECT_TRUE(video->isActive()) << "the last play was not stopped";
    // A play while a movie plays starts the new movie from its beginning.
    frame(350);
    ASSERT_FALSE(video->play(testing::videoFixturePath("movie.webm"), 1000, 0));
    frame(0);
    EXPECT_EQ(shownFrame(), 0);
}

TEST_F(CVideoTest, VolumeFollowsTheSoundPlayersLaw) {
    const struct {
        int volume, attenuation;
    } cases[] = {{1000, 0}, {2000, 0}, {500, -602}, {0, -10000}, {-5, -10000}};
    for (const auto& c : cases) {
        ASSERT_FALSE(video->play(testing::videoFixturePath("movie.webm"), c.volume, 0));
        EXPECT_EQ(video->getAttenuation(), c.attenuation) << c.volume;
    }
}

TEST_F(CVideoTest, FilesThatCannotPlayFailAndLeaveThePlayerIdle) {
    auto folder = testing::makeTestFolder("velmora_video");
    testing::writeFileBelow(folder, "text.webm", std::string(3000, 'x'));
    testing::writeFileBelow(folder, "empty.mp4", "");
    for (const std::string name : {"missing.webm", "text.webm", "empty.mp4"}) {
        EXPECT_TRUE(video->play((folder / name).string(), 1000, 0)) << name;
        EXPECT_FALSE(video->isActive()) << name;
    }
    std::filesystem::remove_all(folder);
}

TEST_F(CVideoTest, DamagedMoviesPlayWhatTheyCanAndEnd) {
    auto good = testing::readVideoFixture("movie.webm");
    auto folder = testing::makeTestFolder("velmora_video");
    std::string half(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::string scrambled(good.begin(), good.end());
    for (size_t i = 400; i < scrambled.size(); i += 11) {
        scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
    }
    testing::writeFileBelow(folder, "half.webm", half);
    testing::writeFileBelow(folder, "scrambled.webm", scrambled);
    for (const std::string name : {"half.webm", "scrambled.webm"}) {
        if (video->play((folder / name).string(), 1000, 0)) {
            continue;  // too damaged to open: failing is fine too
        }
        for (int i = 0; i < 400 && video->isActive(); ++i) {
            frame(50);
        }
        EXPECT_FALSE(video->isActive()) << name << " never ended";
    }
    std::filesystem::remove_all(folder);
}

TEST(CVideoGpuTest, TheGpuRendererDrawsThePictureBetweenBlackBars) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    auto system = CPlatformFactory::createWindowSystem();
    if (system->initialize()) {
        GTEST_SKIP() << "no display backend";
    }
    CManualClock clock(5000);
    setProcessClock(&clock);
    {
        auto window = std::make_unique<CGameWindow>(*system);
        ASSERT_FALSE(window->create(kCentered, kCentered, 80, 40, nullptr, "Velmora", "", kStyleFixedWindow,
                                    1, nullptr));
        testing::keepGlDriverLoaded();
        CStage stage(window.get());
        if (stage.isSoftwareRenderer()) {
            GTEST_SKIP() << "no OpenGL 3.3 core context here";
        }
        stage.getVideo()->setFileFactory(std::make_shared<CFileFactory>());
        ASSERT_FALSE(stage.getVideo()->play(testing::videoFixturePath("movie.webm"), 1000, 0));
        stage.update();
        clock.advance(525);
        stage.update();
        stage.draw();
        auto frame = makeSurface();
        stage.getRenderer()->captureScreen(frame);
        EXPECT_EQ(frame->getPixel({2, 20}) & 0xFFFFFF, 0u) << "bar";
        EXPECT_EQ(frame->getPixel({77, 20}) & 0xFFFFFF, 0u) << "bar";
        // Frame 5: luma 120 of video range.
        const int green = static_cast<int>(frame->getPixel({19, 6}) >> 8 & 0xFF);
        EXPECT_NEAR(green, (120 - 16) * 255 / 219, 8);
        stage.stopVideo();
    }
    setProcessClock(nullptr);
    CDynamicVariables::destroyInstance();
    system->shutdown();
}

}  // namespace
}  // namespace velmora

// Turning a script's file name into a source: the names tried, in order, and the loader that wins.
#include <gtest/gtest.h>

#include "media/CSoundLoaders.h"
#include "media/CVorbis.h"
#include "media/CWave.h"
#include "tests/media/SoundFixtures.h"
#include "tests/media/SoundTestSupport.h"

namespace velmora {
namespace {

using testing::SMemoryFolder;

// Memory files that note every name they are asked to open.
class CNotingFactory : public CFileFactory {
public:
    // opened is held by reference, so the vector must outlive the factory and every file it makes,
    // as the fixture's member does.
    CNotingFactory(std::shared_ptr<const SMemoryFolder> folder, std::vector<std::string>& opened)
        : folder(std::move(folder)), opened(opened) {}
    // Each call gives a new file over the same folder, writing into the same vector, so the list
    // shows every open the loaders try, in order.
    std::shared_ptr<CFile> create() override { return std::make_shared<CNotingFile>(folder, opened); }

private:
    class CNotingFile : public testing::CMemoryFile {
    public:
        CNotingFile(std::shared_ptr<const SMemoryFolder> folder, std::vector<std::string>& opened)
            : CMemoryFile(std::move(folder)), opened(opened) {}
        bool open(const char* path) override {
            // The name is noted before the open, so names that find no file are listed too.
            opened.push_back(path);
            return CMemoryFile::open(path);
        }

    private:
        std::vector<std::string>& opened;
    };

    std::shared_ptr<const SMemoryFolder> folder;
    std::vector<std::string>& opened;
};

class CSoundLoadersTest : public ::testing::Test {
protected:
    // The loaders are added Vorbis first, then Wave; that order sets the order of the appended
    // names the tests expect.
    std::shared_ptr<CSoundLoaders> loadersOver(SMemoryFolder files) {
        auto loaders = std::make_shared<CSoundLoaders>(
            std::make_shared<CNotingFactory>(std::make_shared<SMemoryFolder>(std::move(files)), opened));
        loaders->addLoader(std::make_shared<CVorbisLoader>());
        loaders->addLoader(std::make_shared<CWaveLoader>());
        return loaders;
    }

    const std::string vorbis = testing::readSoundFixture("music.ogg");
    // A small WAVE file: mono, 8000 Hz, 8-bit, with six bytes of data.
    const std::string wave = testing::makeWave(1, 8000, 8, "abcdef");
    std::vector<std::string> opened;
};

TEST_F(CSoundLoadersTest, TriesTheNameThenEachLoadersExtensions) {
    auto loaders = loadersOver({});
    std::shared_ptr<ISound> sound;
    // loadFile returns true when nothing loads and leaves sound empty.
    EXPECT_TRUE(loaders->loadFile(sound, "se01"));
    EXPECT_FALSE(sound);
    // After the name as written, each loader's extensions are appended in lower case, then in
    // upper case.
    EXPECT_EQ(opened, (std::vector<std::string>{"se01", "se01.ogg", "se01.OGG", "se01.wav", "se01.WAV"}));
    opened.clear();
    // An empty name is still tried as it is, before the bare extensions.
    EXPECT_TRUE(loaders->loadFile(sound, ""));
    EXPECT_EQ(opened, (std::vector<std::string>{"", ".ogg", ".OGG", ".wav", ".WAV"}));
}

TEST_F(CSoundLoadersTest, TheLoaderThatReadsTheDataWins) {
    struct SCase {
        const char* what;
        SMemoryFolder files;
        const char* name;
        bool isVorbis;
    };
    const SCase cases[] = {
        {"the first extension that opens", {{"se01.ogg", vorbis}, {"se01.wav", wave}}, "se01", true},
        {"upper case extension", {{"se01.OGG", vorbis}, {"se01.wav", wave}}, "se01", true},
        {"the name as written first", {{"se01", wave}, {"se01.ogg", vorbis}}, "se01", false},
        {"WAVE data named .ogg", {{"se01.ogg", wave}}, "se01.ogg", false},
        {"a claimed extension, exactly", {{"Se01.OGG", vorbis}}, "Se01.OGG", true},
        {"an extension nobody claims", {{"se01.Ogg", vorbis}}, "se01.Ogg", true},
        {"a name that does not load falls back to the extensions",
         {{"se01", "junk"}, {"se01.wav", wave}},
         "se01",
         false},
    };
    // Each case gets fresh loaders over its own files, and SCOPED_TRACE names the case in any
    // failure.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto loaders = loadersOver(c.files);
        std::shared_ptr<ISound> sound;
        ASSERT_FALSE(loaders->loadFile(sound, c.name));
        ASSERT_TRUE(sound);
        // The type of the loaded sound tells which loader read it. In the WAVE-named-.ogg case the
        // data, not the name, decides.
        EXPECT_EQ(dynamic_cast<CVorbis*>(sound.get()) != nullptr, c.isVorbis);
    }
}

TEST_F(CSoundLoadersTest, ANameThatOpensButHoldsNoSoundTriesTheAppendedNames) {
    // The name opens but holds junk, so every loader fails on it.
    auto loaders = loadersOver({{"se01.wav", "junk"}});
    std::shared_ptr<ISound> sound;
    EXPECT_TRUE(loaders->loadFile(sound, "se01.wav"));
    // The name opened once; the appended names after every loader failed on it.
    EXPECT_EQ(opened, (std::vector<std::string>{"se01.wav", "se01.wav.ogg", "se01.wav.OGG", "se01.wav.wav",
                                                "se01.wav.WAV"}));
}

TEST_F(CSoundLoadersTest, AnIntroFoundByItsShortNamePairsWithItsLoopPart) {
    auto loaders = loadersOver(
        {{"bgm/title_a.wav", wave}, {"bgm/title_b.wav", testing::makeWave(1, 8000, 8, "0123456789")}});
    std::shared_ptr<ISound> sound;
    // The short name finds bgm/title_a.wav, and the test expects title_b.wav to become its loop
    // part.
    ASSERT_FALSE(loaders->loadFile(sound, "bgm/title_a"));
    // 6 is the six data bytes of the intro at 8-bit mono; 10 is those of title_b.
    EXPECT_EQ(sound->getSize(), 6);
    EXPECT_EQ(sound->getLoopSize(), 10);
}

// A file that was found but does not play says why, so that a log tells it from a wrong name; a name that
// finds no file says nothing more.
TEST_F(CSoundLoadersTest, AFileThatIsFoundButDoesNotPlayTellsWhy) {
    const std::string extensible = testing::makeExtensibleWave(2, 44100, 32, "abcdefgh");
    const std::string sox = "unsupported WAVE format: extensible, 32-bit";
    const struct {
        const char* what;
        SMemoryFolder files;
        const char* name;
        std::string refusal;
    } cases[] = {
        {"no such file", {}, "se01", ""},
        {"sox's default output", {{"se01.wav", extensible}}, "se01.wav", sox},
        {"found by its short name", {{"se01.wav", extensible}}, "se01", sox},
        {"WAVE data named .ogg", {{"se01.ogg", extensible}}, "se01.ogg", sox},
        {"an empty file", {{"se01.wav", ""}}, "se01.wav", CSoundLoaders::kEmptyFile},
        {"data of no kind",
         {{"se01.wav", "ID3 and the rest of an MP3"}},
         "se01.wav",
         CSoundLoaders::kNoLoader},
        // Found by an appended name, the file is offered to that extension's loader only.
        {"WAVE data found as .ogg",
         {{"se01.ogg", testing::makeWave(1, 8000, 8, "ab")}},
         "se01",
         CSoundLoaders::kNotItsExtension},
        {"a damaged Ogg file",
         {{"se01.ogg", vorbis.substr(0, 200)}},
         "se01",
         "damaged Ogg Vorbis file: its headers do not read"},
    };
    // The refusal is read after each failed load. A name that finds nothing leaves it empty, while
    // a found file names its cause, however the file was found.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto loaders = loadersOver(c.files);
        std::shared_ptr<ISound> sound;
        EXPECT_TRUE(loaders->loadFile(sound, c.name));
        EXPECT_EQ(loaders->getRefusal(), c.refusal);
    }
    // A success leaves nothing to tell.
    auto loaders = loadersOver({{"bad.wav", extensible}, {"good.wav", wave}});
    std::shared_ptr<ISound> sound;
    EXPECT_TRUE(loaders->loadFile(sound, "bad.wav"));
    // A failed load followed by a successful one clears the refusal.
    EXPECT_FALSE(loaders->loadFile(sound, "good.wav"));
    EXPECT_EQ(loaders->getRefusal(), "");
}

TEST_F(CSoundLoadersTest, LoadersAreAddedOnce) {
    class CCountingLoader : public ISoundLoader {
    public:
        // This loader claims only x, so for "a" the loaders try a, a.x and a.X, and only a exists.
        void getExtensions(std::vector<std::string>& extensions) override { extensions = {"x"}; }
        bool load(std::shared_ptr<ISound>& out, std::shared_ptr<CFile>) override {
            ++loads;
            out.reset();
            // This loader fails every time, so a second copy of it in the list would be asked
            // again about the same file.
            return true;
        }
        std::string getRefusal() const override { return "not mine"; }
        int loads = 0;
    };
    CSoundLoaders loaders(std::make_shared<testing::CMemoryFileFactory>(
        std::make_shared<SMemoryFolder>(SMemoryFolder{{"a", "bytes"}})));
    auto counting = std::make_shared<CCountingLoader>();
    // A null loader is refused with true. The second add of the same loader returns false, yet the
    // single load below shows it is listed once.
    EXPECT_TRUE(loaders.addLoader(nullptr));
    EXPECT_FALSE(loaders.addLoader(counting));
    EXPECT_FALSE(loaders.addLoader(counting));
    std::shared_ptr<ISound> sound;
    EXPECT_TRUE(loaders.loadFile(sound, "a"));
    // "a" opened once and the loader was asked once, so it sits in the list once.
    EXPECT_EQ(counting->loads, 1);
}

}  // namespace
}  // namespace velmora

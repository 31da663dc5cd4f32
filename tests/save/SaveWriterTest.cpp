// The save writer's queue: a file saved again before its copy went out replaces that copy where it waits, a
// script that saves in a loop holds one copy and lets the global files through, and saves of ever new files
// wait for the disk rather than pile up.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

#include "SaveTestSupport.h"
#include "foundation/SystemServices.h"
#include "foundation/TextEncoding.h"
#include "platform/null/CNullSystemServices.h"
#include "script/CVelmora.h"

namespace velmora {
namespace {

// A disk that finishes each flush only when the test lets it, so that the test sees the writes one by one.
class CSteppedDisk : public CNullSystemServices {
public:
    bool flushToDisk(std::FILE*) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait(lock, [this]() { return open || passed < allowed; });
        ++passed;
        return false;
    }
    // Waits until flush number n (from 1) is held, or the writer has nothing left (false).
    bool waitForFlush(int n, std::shared_future<void> idle) {
        std::unique_lock<std::mutex> lock(mutex);
        while (arrived < n) {
            if (idle.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                return false;
            }
            changed.wait_for(lock, std::chrono::milliseconds(10));
        }
        return true;
    }
    void allow(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        allowed = n;
        changed.notify_all();
    }
    void openUp() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int passed = 0;
    int allowed = 0;
    bool open = false;
};

// A writer whose thread waits until the test releases it.
struct SBlockedWriter {
    explicit SBlockedWriter(size_t limit = CSaveWriter::kMaxPendingBytes) : writer(limit), hold(writer) {}
    void unblock() { hold.release(); }
    CSaveWriter writer;
    CWriterHold hold;
};

std::shared_ptr<CMemory> bytesOf(const std::string& text) {
    return CMemory::copyOf(text.data(), text.size());
}

// The payload of a container file below the folder, found as the engine finds it whatever the case of its
// name ("" when it is missing or none).
std::string payloadBelow(const std::filesystem::path& folder, const std::string& name) {
    std::string path;
    if (!toSystemPath(name, kEncodingUtf8, EFileBase::Save, path)) {
        return "";
    }
    std::string found;
    if (!std::filesystem::exists(path) && findPathIgnoringCase(path, folder.string().size(), found)) {
        path = found;
    }
    const std::string bytes = testing::readFileBelow("/", path);
    SSaveContainer container;
    if (decodeSaveContainer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), container)) {
        return "";
    }
    return std::string(reinterpret_cast<const char*>(container.payload->getData()),
                       static_cast<size_t>(container.payload->getSize()));
}

class SaveWriter : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testing::makeTestFolder("velmora_writer");
        CFileBases::setSaveFolder(folder.string());
    }
    void TearDown() override {
        CFileBases::reset();
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder;
};

// Each case posts its saves while the writer is busy, then lets it write: what every file holds at the end,
// and how many copies were waiting meanwhile.
TEST_F(SaveWriter, AFileSavedAgainReplacesItsWaitingCopy) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> saves;
        size_t waiting;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"one file in a loop",
         {{"loop.dat", "1"}, {"loop.dat", "2"}, {"loop.dat", "3"}},
         1,
         {{"loop.dat", "3"}}},
        {"two files in turn",
         {{"a.dat", "1"}, {"b.dat", "1"}, {"a.dat", "2"}, {"b.dat", "2"}, {"a.dat", "3"}},
         2,
         {{"a.dat", "3"}, {"b.dat", "2"}}},
        {"the same file under two spellings",
         {{"sub/x.dat", "1"}, {"sub\\x.dat", "2"}, {"sub//./x.dat", "3"}},
         1,
         {{"sub/x.dat", "3"}}},
        // "X.DAT" finds "x.dat" once that is on the disk: the newest copy must be the last written.
        {"the same file under another case",
         {{"x.dat", "1"}, {"X.DAT", "2"}, {"x.dat", "3"}},
         2,
         {{"x.dat", "3"}}},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        {
            SBlockedWriter blocked;
            for (const auto& [name, text] : c.saves) {
                blocked.writer.postContainer(savefile::kSlot, bytesOf(text), name, kEncodingUtf8,
                                             EFileBase::Save);
            }
            EXPECT_EQ(blocked.writer.getPendingJobs(), c.waiting) << c.what;
            blocked.unblock();
            blocked.writer.waitIdle();
            EXPECT_TRUE(blocked.writer.takeFailures().empty()) << c.what;
        }
        for (const auto& [name, text] : c.files) {
            EXPECT_EQ(payloadBelow(folder, name), text) << c.what << ": " << name;
        }
        size_t written = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            written += entry.is_regular_file();
        }
        EXPECT_EQ(written, c.files.size()) << c.what;
    }
}

// Saves of ever new files do not pile up without end: once the copies waiting pass the limit, the next save
// waits until the writer has taken some; every file is written in the end.
TEST_F(SaveWriter, SavesOfNewFilesWaitWhileTooMuchIsWaiting) {
    const size_t limit = 16 * 1024;
    const std::string payload(4 * 1024, 'x');
    const int files = 12;
    SBlockedWriter blocked(limit);
    std::future<void> posting = std::async(std::launch::async, [&]() {
        for (int i = 0; i < files; ++i) {
            blocked.writer.postContainer(savefile::kSlot, bytesOf(payload), "f" + std::to_string(i) + ".dat",
                                         kEncodingUtf8, EFileBase::Save);
        }
    });
    // The poster gets as far as the limit allows, and no further while the writer is busy.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (blocked.writer.getPendingJobs() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(posting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_LE(blocked.writer.getPendingBytes(), limit);
    EXPECT_LT(blocked.writer.getPendingJobs(), static_cast<size_t>(files));
    blocked.unblock();
    posting.get();
    blocked.writer.waitIdle();
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(payloadBelow(folder, "f" + std::to_string(i) + ".dat"), payload) << i;
    }
}

// The script of the report: it saves a slot and changes a global and a system variable in a loop, faster than
// the disk writes. The writer holds one copy of the slot, the global files go out right behind it, and the
// last copy of each file is the one on the disk. (A loop of tags waits for each save's write before its next
// tag, so the loop that outruns the disk is the game's Lua, which saves through "tag" without waiting.)
// A write that replaced a link in the save folder says so in its file's outcome, also when the file was
// written again before the outcomes were taken.
TEST_F(SaveWriter, ALinkReplacedIsToldWithItsFilesOutcome) {
    namespace fs = std::filesystem;
    testing::writeFileBelow(folder, "elsewhere/notes.txt", "the player's notes");
    fs::create_symlink(folder / "elsewhere/notes.txt", folder / "slot1.dat");
    CSaveWriter writer;
    for (const char* text : {"first", "second"}) {
        writer.postContainer('S', bytesOf(text), "slot1.dat", kEncodingUtf8, EFileBase::Save);
        writer.waitIdle();
    }
    writer.postContainer('S', bytesOf("other"), "slot2.dat", kEncodingUtf8, EFileBase::Save);
    writer.waitIdle();
    const std::vector<CSaveWriter::SOutcome> outcomes = writer.takeOutcomes();
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].label, "slot1.dat");
    EXPECT_FALSE(outcomes[0].failed);
    EXPECT_EQ(outcomes[0].replacedLink, ELinkReplaced::NotOwn);
    EXPECT_EQ(outcomes[1].replacedLink, ELinkReplaced::None);
    EXPECT_EQ(payloadBelow(folder, "slot1.dat"), "second");
    EXPECT_EQ(testing::readFileBelow(folder, "elsewhere/notes.txt"), "the player's notes");
}

// Two names of one file key one file, so a read waits for the write of that file however the script spells
// it: the case of its letters, and the form of a character an input method types otherwise than code page 932
// maps it ("〜" and "～", "−" and "－").
TEST(SaveWriterKeys, TwoNamesOfOneFileKeyOneFile) {
    struct SCase {
        const char* first;
        const char* second;
        bool same;
    };
    const SCase cases[] = {
        {"Slot1.DAT", "slot1.dat", true},
        {"sub/../slot1.dat", "slot1.dat", true},
        {"a\xe3\x80\x9c.dat", "a\xef\xbd\x9e.dat", true},
        {"b\xe2\x88\x92.dat", "B\xef\xbc\x8d.DAT", true},
        {"slot1.dat", "slot2.dat", false},
        {"a\xe3\x80\x9c.dat", "a.dat", false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        const std::string first = CSaveWriter::foldedFileKey(c.first, kEncodingUtf8, EFileBase::Save);
        const std::string second = CSaveWriter::foldedFileKey(c.second, kEncodingUtf8, EFileBase::Save);
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(first == second, c.same);
    }
}

// The key is the file a name opens, whichever folder the name starts from: a slot of the save folder inside
// the game folder is one file under its name in either, as the writer and an exchange with a save server
// both key it, and files of two folders that differ stay apart.
TEST(SaveWriterKeys, AFileKeysAlikeFromEitherFolder) {
    CFileBases::setGameFolder("/games/one");
    CFileBases::setSaveFolder("/games/one/save");
    const struct {
        const char* name;
        EFileBase base;
        bool same;  // as "slot1.dat" of the save folder
    } cases[] = {
        {"save/slot1.dat", EFileBase::Game, true},
        {"save/Slot1.dat", EFileBase::Game, true},
        {"../save/slot1.dat", EFileBase::Save, true},
        {"slot1.dat", EFileBase::Game, false},
        {"/games/one/save/slot1.dat", EFileBase::Game, true},
    };
    const std::string slot = CSaveWriter::foldedFileKey("slot1.dat", kEncodingUtf8, EFileBase::Save);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CSaveWriter::foldedFileKey(c.name, kEncodingUtf8, c.base) == slot, c.same);
    }
    CFileBases::reset();
}

TEST(SaveWriterInAGame, ASlotSavedInALoopLetsTheGlobalFilesThrough) {
    std::string script;
    for (int i = 0; i < 200; ++i) {
        script += "[var name=pad" + std::to_string(i) + " data=" + std::to_string(i) + "]\n";
    }
    script +=
        "[lua]\nfunction loop(e)\n  for n = 1, 300 do\n"
        "    e:tag{'var', name = 'n', data = n} e:tag{'var', name = 'g.n', data = n}\n"
        "    e:tag{'var', name = 's.n', data = n} e:tag{'save', file = 'loop.dat'}\n  end\nend\n[/lua]\n"
        "[calllua function=loop]\n[stop]\n";
    CEngineHarness game({{"main.iet", script}}, kSaveGameIni);
    ISystemServices* services = getSystemServices();
    CSteppedDisk disk;
    setSystemServices(&disk);
    ASSERT_FALSE(game.boot());
    game.step();
    ASSERT_EQ(game.status(), CVelmora::Stopped);
    EXPECT_EQ(game.variable("n"), "300");

    // The writes in the order the disk sees them, each named by its temporary file.
    std::shared_future<void> idle =
        std::async(std::launch::async, []() { CSaveWriter::waitForAll(); }).share();
    std::vector<std::string> written;
    for (int n = 1; disk.waitForFlush(n, idle) && n <= 1000; ++n) {
        for (const auto& entry : std::filesystem::directory_iterator(CFileBases::getSaveFolder())) {
            const std::string name = entry.path().filename().string();
            // ".NAME.xxxxxxxx.velmora.tmp"
            constexpr size_t kSuffix = 22;
            if (name.size() > kSuffix && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0) {
                written.push_back(name.substr(1, name.size() - kSuffix));
            }
        }
        disk.allow(n);
    }
    disk.openUp();
    idle.wait();
    setSystemServices(services);

    const auto count = [&](const std::string& name) {
        return std::count(written.begin(), written.end(), name);
    };
    EXPECT_LE(count("loop.dat"), 2) << "the slot is written at most once while the loop runs, then once more";
    EXPECT_EQ(count("saveg.dat"), 1);
    EXPECT_EQ(count("system.dat"), 1);
    EXPECT_LE(written.size(), 4u);
    CSaveData& data = game.engine().getSaveData();
    CVelmoraVariables& variables = game.engine().getVariables();
    for (const char* name : {"n", "g.n", "s.n"}) {
        variables.setString(name, "0");
    }
    EXPECT_FALSE(data.load("saveg.dat", false));
    EXPECT_FALSE(data.load("system.dat", false));
    EXPECT_FALSE(data.load("loop.dat", false));
    for (const char* name : {"n", "g.n", "s.n"}) {
        EXPECT_EQ(game.variable(name), "300") << "the newest copy of each file is on the disk: " << name;
    }
}

}  // namespace
}  // namespace velmora

// Feeds arbitrary bytes to the save reader of a live engine. The first byte chooses the form: bit 0 clear,
// the rest is a save file (the "BOW" container with a slot, global or system record, or anything else);
// bit 0 set, the rest is a sequential slot record as Lua's memory saves and the end of a debug skip read
// it. Reading must never crash, hang, read past the data, allocate for bytes that are not there, or run a
// tag that a save may not name. Each input restores into the same engine, as loads in one game do.
//
// The game has sounds (one that claims far more data than it holds), a picture, a font, a movie, a FIFO nobody
// writes to (which a slot may name: opening it plainly would wait for ever) and the replay makes layers of any
// size, so a restore reaches the work a slot can ask for: layers, pixel edits, tweens, text tween lists,
// whole-sound buffers and layer movies. Run with the memory and time limits of fuzz/save_reader.options (make
// fuzz-save), a small slot that makes one load take much is a finding. The surfaces, layer edits and restore
// budget of this game have smaller limits than the engine's, so that what a load may take by design stays
// well inside those.
//
// With VELMORA_SAVE_SEEDS set to a folder, the first run writes seed inputs there: files the engine
// itself wrote for a game with histories, handlers, a call stack and pending blocks, and slots that ask for
// more than a restore keeps (each of the kinds of work above), or that name a file that is no regular one,
// one outside the game, the game's own files in many spellings, or names holding a NUL byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "foundation/FilePaths.h"
#include "foundation/SystemSettings.h"
#include "foundation/TextEncoding.h"
#include "graphics/CSurface.h"
#include "graphics/codec/CPng.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "save/CSaveData.h"
#include "save/SaveContainer.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"
#include "tests/support/NonRegularFiles.h"

namespace velmora {
namespace {

// Tags that a save may never run: the fuzzer stops when one of them is reached during a load.
const char* const kForbidden[] = {"calllua", "callnative", "openbrowser", "file",
                                  "httpget", "httppost",   "unison",      "lua"};

struct SGame {
    SGame() {
        folder = std::filesystem::temp_directory_path() /
                 ("velmora_save_fuzz_" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "main.iet") << "[var name=a data=1]\n[call file=sub.iet]\n[stop]\n";
        std::ofstream(folder / "sub.iet") << "[setonclick id=x handler=debugprint]\n@\n[return]\n";
        std::filesystem::create_directories(folder / "se");
        std::ofstream(folder / "se" / "loop.wav", std::ios::binary) << wave(800);
        std::ofstream(folder / "se" / "claim.wav", std::ios::binary) << wave(60000000);
        // A small Theora movie: the Theora reader's seed beside this file.
        std::filesystem::copy_file(std::filesystem::path(VELMORA_FUZZ_DIR) / "seeds" / "theora" / "color.ogv",
                                   folder / "tiny.ogv");
        testing::makeFifo(folder / "pipe.fifo");
        CFileBases::setGameFolder(folder.string());
        CFileBases::setSaveFolder(folder.string());
        std::shared_ptr<CSurface> picture = makeSurface();
        std::filesystem::create_directories(folder / "image");
        if (!picture->create(8, 8, kSurfaceArgb, 0)) {
            CPng().saveToFile(picture, "image/pic.png", kEncodingUtf8, EFileBase::Game);
        }
        // A font of the game, copied from the system's (none when the system has none).
        SFontMatch font;
        if (std::unique_ptr<ISystemServices> services = CPlatformFactory::createSystemServices();
            services != nullptr && !services->findFontFile("DejaVu Sans", false, false, false, font)) {
            std::error_code error;
            std::filesystem::copy_file(font.path, folder / "image" / "face.ttf", error);
        }
        loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\nNO_SAVE=1\n");
        setProcessClock(&clock);
        window = std::make_unique<CGameWindow>(windows);
        window->create(kCentered, kCentered, 320, 240, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
        engine = std::make_unique<CVelmora>(window.get(), input, clock);
        for (const char* name : kForbidden) {
            engine->tagTable[name] = [](CScriptBlock&, bool) { std::abort(); };
        }
        setSurfaceByteLimit(int64_t{256} << 20);
        engine->getSaveData().setEditPixelLimit(int64_t{64} << 20);
        engine->getSaveData().setRestoreByteLimit(int64_t{128} << 20);
        engine->boot(false);
        for (int i = 0; i < 4; ++i) {
            clock.advance(16);
            engine->update(clock.getMilliseconds());
        }
    }

    // A mono 8-bit WAVE file of 800 bytes of sound whose header claims the given bytes.
    static std::string wave(uint32_t claimed) {
        auto le = [](uint32_t v, int n) {
            std::string out;
            for (int i = 0; i < n; ++i) {
                out += static_cast<char>((v >> (8 * i)) & 0xFF);
            }
            return out;
        };
        const std::string format = le(1, 2) + le(1, 2) + le(8000, 4) + le(8000, 4) + le(1, 2) + le(8, 2);
        const std::string chunks =
            "fmt " + le(16, 4) + format + "data" + le(claimed, 4) + std::string(800, '\x90');
        return "RIFF" + le(static_cast<uint32_t>(chunks.size() + 4), 4) + "WAVE" + chunks;
    }

    static CScriptBlock block(const char* tag,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
        CScriptBlock made(tag, 2);
        made.params = CParamMap(params);
        return made;
    }

    void writeSeeds(const std::string& seeds) {
        CVelmora& e = *engine;
        CSaveData& data = e.getSaveData();
        data.tagHistory["bg"] = {
            block("lyc", {{"id", "bg"}, {"width", "64"}, {"height", "64"}, {"color", "00FF00"}}),
            block("lyprop", {{"id", "bg"}, {"left", "10"}}),
            block("lyedit", {{"id", "bg"}, {"mode", "negative"}}),
            block("lytween", {{"id", "bg"},
                              {"param", "alpha"},
                              {"from", "0"},
                              {"to", "255"},
                              {"time", "300"},
                              {"loop", "-1"}})};
        data.textHistory[""] = {CScriptBlock("print", "data", "hello", 5), CScriptBlock("sceout", 6)};
        data.soundEffectBlocks["voice"] =
            block("seplay", {{"id", "voice"}, {"file", "se/loop"}, {"buffer", "-1"}, {"loop", "1"}});
        data.bgmPlaying = true;
        data.bgmBlock = block("splay", {{"file", "se/loop"}});
        e.pushHandlers[13] = CScriptBlock("setonpush", "handler", "debugprint", 9);
        e.textAppearTweens["msg"].resize(2);
        e.getCaret().pendingBlocks = {CScriptBlock("rp", 10)};
        e.getVariables().setString("g.seen", "1");
        e.getVariables().setString("s.volume", "700");
        auto write = [&](const std::string& name, int mode, const std::vector<uint8_t>& bytes) {
            std::ofstream out(seeds + "/" + name, std::ios::binary);
            out.put(static_cast<char>(mode));
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        };
        auto container = [](char kind, CSerializer& record) {
            std::vector<uint8_t> bytes;
            encodeSaveContainer(kind, *record.finish(), bytes);
            return bytes;
        };
        CSerializer slot;
        data.writeSlotRecord(slot, true);
        write("slot", 0, container(savefile::kSlot, slot));
        CSerializer global;
        data.writeGlobalRecord(global);
        write("global", 0, container(savefile::kGlobal, global));
        CSerializer system;
        data.writeSystemRecord(system);
        write("system", 0, container(savefile::kSystem, system));
        CSerializer sequential;
        sequential.setSequential(true);
        data.writeSlotRecord(sequential, true);
        std::shared_ptr<CMemory> raw = sequential.finish();
        write("sequential", 1, std::vector<uint8_t>(raw->getData(), raw->getData() + raw->getSize()));

        // Slots that ask for more than a restore keeps.
        auto slotOf = [&](const char* name, const std::function<void()>& fill) {
            data.clearHistories();
            e.pushHandlers.clear();
            e.getCaret().pendingBlocks.clear();
            for (auto* lists :
                 {&e.textAppearTweens, &e.textClearTweens, &e.sceneInTweens, &e.sceneOutTweens}) {
                lists->clear();
            }
            fill();
            CSerializer record;
            data.writeSlotRecord(record, true);
            write(name, 0, container(savefile::kSlot, record));
        };
        const CScriptBlock canvas =
            block("lyc", {{"id", "bg"}, {"width", "4096"}, {"height", "4096"}, {"color", "FF0000"}});
        slotOf("asks_sound_memory", [&] {
            for (int i = 0; i < 300; ++i) {
                const std::string channel = "c" + std::to_string(i);
                data.soundEffectBlocks[channel] =
                    block("seplay", {{"id", channel}, {"file", "se/claim"}, {"buffer", "-1"}});
            }
        });
        slotOf("asks_text_tweens", [&] {
            e.textAppearTweens[""].resize(500);
            e.sceneInTweens[""].resize(500);
            data.textHistory[""] = {block("print", {{"data", std::string(100, 'a')}})};
        });
        slotOf("asks_layer_edits", [&] {
            data.tagHistory["bg"] = {canvas};
            data.tagHistory["bg"].insert(data.tagHistory["bg"].end(), 200,
                                         block("lyedit", {{"id", "bg"}, {"mode", "negative"}}));
        });
        slotOf("asks_endless_tweens", [&] {
            data.tagHistory["bg"] = {block("lyc", {{"id", "bg"}, {"width", "8"}, {"height", "8"}})};
            data.tagHistory["bg"].insert(data.tagHistory["bg"].end(), 5000,
                                         block("lytween", {{"id", "bg"},
                                                           {"param", "left"},
                                                           {"from", "0"},
                                                           {"to", "9"},
                                                           {"time", "500"},
                                                           {"loop", "-1"}}));
        });
        slotOf("asks_parameters", [&] {
            CScriptBlock wide("calllua", 2);
            CParamMap::Items items;
            for (int i = 0; i < 5000; ++i) {
                items.emplace_back("k" + std::to_string(i), "v");
            }
            wide.params = CParamMap::fromUnsorted(std::move(items), false);
            data.tagHistory["bg"] = {wide};
        });
        const auto askMovies = [&] {
            for (int i = 0; i < 4096; ++i) {
                const std::string id = "v" + std::to_string(i);
                data.tagHistory[id] = {block("video", {{"id", id}, {"file", "tiny.ogv"}, {"loop", "1"}})};
            }
        };
        slotOf("asks_movies", askMovies);
        // Every kind of name a slot gives, first as a FIFO of the game, then as files outside it.
        auto nameEverything = [&](const std::string& picture, const std::string& sound) {
            data.tagHistory["pic"] = {block("lyc", {{"id", "pic"}, {"file", picture}, {"mask", picture}})};
            data.tagHistory["frames"] = {
                block("anime", {{"id", "frames"}, {"mode", "init"}, {"file", picture}})};
            data.tagHistory["movie"] = {block("video", {{"id", "movie"}, {"file", picture}})};
            data.tagHistory["bg"] = {
                block("lyc", {{"id", "bg"}, {"width", "8"}, {"height", "8"}, {"color", "FF0000"}}),
                block("lyedit", {{"id", "bg"}, {"mode", "blend"}, {"file", picture}}),
                block("lyprop", {{"id", "bg"}, {"intermediate_render_mask", picture}})};
            data.textHistory[""] = {block("voice", {{"file", sound}}), CScriptBlock("/voice", 3),
                                    block("font", {{"face", picture}}),
                                    CScriptBlock("print", "data", "x", 5)};
            data.soundEffectBlocks["c"] = block("seplay", {{"id", "c"}, {"file", sound}, {"loop", "1"}});
            data.bgmPlaying = true;
            data.bgmBlock = block("splay", {{"file", sound}});
        };
        slotOf("names_not_regular", [&] { nameEverything("pipe.fifo", "pipe.fifo"); });
        // The game's own files, each named many ways (letter case, "./", doubled separators, no extension):
        // every layer, font stack and channel a spelling of its own, and a position in a script the same.
        std::string dots;
        for (int i = 0; i < 1000; ++i) {
            dots += "./";
        }
        const auto spelled = [&dots](std::string name, int variant) {
            for (size_t i = 0; i < name.size(); ++i) {
                if ((variant >> (i % 12) & 1) != 0 && name[i] >= 'a' && name[i] <= 'z') {
                    name[i] = static_cast<char>(name[i] - 'a' + 'A');
                }
            }
            return (variant % 3 == 0 ? dots : std::string(static_cast<size_t>(variant % 5), '.') + "/") +
                   name;
        };
        const std::string caretFile = e.getCaret().file;
        const auto nameSpelled = [&] {
            nameEverything(spelled("image/pic.png", 1), spelled("se/loop.wav", 2));
            for (int i = 0; i < 512; ++i) {
                const std::string id = "s" + std::to_string(i);
                data.tagHistory[id] = {block("lyc", {{"id", id}, {"file", spelled("image/pic.png", i)}})};
                data.textHistory[id] = {block("font", {{"face", spelled("image/face.ttf", i)}}),
                                        block("print", {{"data", "x"}})};
            }
            for (int i = 0; i < 8; ++i) {
                const std::string channel = "c" + std::to_string(i);
                data.soundEffectBlocks[channel] =
                    block("seplay", {{"id", channel}, {"file", spelled("se/loop", i)}, {"loop", "1"}});
            }
            e.getCaret().file = dots + caretFile;
        };
        slotOf("names_spelled", nameSpelled);
        e.getCaret().file = caretFile;
        // Names holding a NUL byte, behind which ".." climbs back into the game (the system would read the
        // name up to the NUL), and a name longer than any path.
        slotOf("names_nul", [&] {
            std::string climb;
            for (int i = 0; i < 12; ++i) {
                climb += "/..";
            }
            const auto hidden = [&](const std::string& outside) {
                return outside + '\0' + climb + (folder / "main.iet").string();
            };
            nameEverything(hidden("/etc/hostname"), hidden("/usr/share/sounds/outside.wav"));
            e.getVariables().setString("f.src", hidden("/etc/hostname"));
            std::string overlong;
            for (int i = 0; i < 3; ++i) {
                overlong += dots;
            }
            data.tagHistory["long"] = {block("lyc", {{"id", "long"}, {"file", overlong + "image/pic.png"}})};
            e.getCaret().file = hidden("/etc/hostname");
        });
        e.getCaret().file = caretFile;
        e.getVariables().remove("f.src");
        slotOf("names_outside", [&] {
            nameEverything("/etc/hostname", "../../outside.ogg");
            e.avoidFile = "../avoid.png";
            e.defaultFont.face = "/usr/share/fonts/outside.ttf";
        });
        // Every kind of work at once, each within its own bound: whole sounds on several channels, big
        // layers, one layer made again and again, message layers full of text with the most scene-in
        // tweens, and long variables (last: the variables stay). The restore budget holds them together.
        const auto askEverything = [&] {
            for (int i = 0; i < 4; ++i) {
                const std::string channel = "c" + std::to_string(i);
                data.soundEffectBlocks[channel] =
                    block("seplay", {{"id", channel}, {"file", "se/claim"}, {"buffer", "-1"}, {"loop", "1"}});
            }
            for (int i = 0; i < 3; ++i) {
                const std::string id = "big" + std::to_string(i);
                data.tagHistory[id] = {
                    block("lyc", {{"id", id}, {"width", "8192"}, {"height", "8192"}, {"color", "FFFFFF"}})};
            }
            data.tagHistory["again"].assign(
                100, block("lyc", {{"id", "again"}, {"width", "4096"}, {"height", "4096"}, {"color", "FFFFFF"}}));
            for (int i = 0; i < 24; ++i) {
                const std::string id = "m" + std::to_string(i);
                data.textHistory[id] = {block("print", {{"data", std::string(1000, 'a')}})};
                e.sceneInTweens[id].resize(64);
            }
            for (int i = 0; i < 2000; ++i) {
                e.getVariables().setString("long" + std::to_string(i), std::string(1000, 'v'));
            }
        };
        slotOf("asks_everything", askEverything);
        // All of the above in one slot: the bounds hold together, not only one at a time.
        slotOf("asks_all_at_once", [&] {
            askMovies();
            nameSpelled();
            std::string overlong;
            for (int i = 0; i < 3; ++i) {
                overlong += dots;
            }
            data.tagHistory["long"] = {block("lyc", {{"id", "long"}, {"file", overlong + "image/pic.png"}})};
            const std::string hidden = std::string("/etc/hostname") + '\0' + "/../image/pic.png";
            data.tagHistory["nul"] = {block("lyc", {{"id", "nul"}, {"file", hidden}})};
            askEverything();
        });
        e.getCaret().file = caretFile;
    }

    std::filesystem::path folder;
    CNullWindowSystem windows;
    CManualClock clock;
    CNullInputDevice input;
    std::unique_ptr<CGameWindow> window;
    std::unique_ptr<CVelmora> engine;
};

SGame* game = nullptr;

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    velmora::game = new velmora::SGame();
    // The game lives as long as the process; its folder goes with it (a replay in the tests ends).
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(velmora::game->folder, error);
    });
    if (const char* seeds = std::getenv("VELMORA_SAVE_SEEDS")) {
        velmora::game->writeSeeds(seeds);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmora;
    if (size == 0) {
        return 0;
    }
    CVelmora& e = *game->engine;
    if ((data[0] & 1) == 0) {
        e.getSaveData().loadBytes(data + 1, size - 1, "fuzz.dat");
    } else {
        CSerializer record;
        record.setSequential(true);
        record.beginRead(0, CMemory::copyOf(data + 1, size - 1));
        e.getSaveData().readSlotRecord(record);
    }
    // A frame after the load, as the game would run one.
    game->clock.advance(16);
    e.update(game->clock.getMilliseconds());
    return 0;
}

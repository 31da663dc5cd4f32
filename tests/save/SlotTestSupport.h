#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SaveTestSupport.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "script/CVelmora.h"

// Slots made by a game for the restore tests: the same record as a file and as a memory save, and restores
// of it in games of their own.
namespace velmora {

// A slot as a file and as a memory save, written by a game whose state prepare filled in, and the script of
// that game, which a game that loads the slot must have.
struct SSlot {
    std::string file;
    std::shared_ptr<CMemory> memory;
    std::string script = "@\n[stop]\n";
};

// The slot of a game's state as it stands, in both forms.
inline SSlot slotOf(CVelmora& e) {
    SSlot slot;
    e.getSaveData().save(true, true, "slot.dat");
    slot.file = readSaveFile("slot.dat");
    CSerializer record;
    record.setSequential(true);
    e.getSaveData().writeSlotRecord(record, true);
    slot.memory = record.finish();
    return slot;
}

// The same, with the file as an engine wrote it that checked nothing of the record before it wrote it (an
// older engine's): a slot that no save of this engine writes.
inline SSlot olderSlotOf(CVelmora& e) {
    SSlot slot;
    CSerializer record;
    e.getSaveData().writeSlotRecord(record, true);
    std::vector<uint8_t> file;
    EXPECT_FALSE(encodeSaveContainer(savefile::kSlot, *record.finish(), file));
    slot.file.assign(file.begin(), file.end());
    CSerializer memory;
    memory.setSequential(true);
    e.getSaveData().writeSlotRecord(memory, true);
    slot.memory = memory.finish();
    return slot;
}

inline SSlot makeSlot(const std::function<void(CVelmora&)>& prepare,
                      const std::string& script = "@\n[stop]\n") {
    auto game = startGame({{"main.iet", script}});
    CVelmora& e = game->engine();
    prepare(e);
    SSlot slot = slotOf(e);
    slot.script = script;
    return slot;
}

// Every text from replaced by one of the same length in both forms of the slot: names that the test made
// while it wrote the slot come back as names the engine has never seen.
inline void patchSlot(SSlot& slot, const std::string& from, const std::string& to) {
    auto patch = [&](std::string bytes) {
        for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
            bytes.replace(at, from.size(), to);
        }
        return bytes;
    };
    SSaveContainer container;
    ASSERT_FALSE(
        decodeSaveContainer(reinterpret_cast<const uint8_t*>(slot.file.data()), slot.file.size(), container));
    const std::string payload = patch(std::string(reinterpret_cast<const char*>(container.payload->getData()),
                                                  static_cast<size_t>(container.payload->getSize())));
    std::vector<uint8_t> file;
    ASSERT_FALSE(
        encodeSaveContainer(savefile::kSlot, *CMemory::copyOf(payload.data(), payload.size()), file));
    slot.file.assign(file.begin(), file.end());
    const std::string memory = patch(std::string(reinterpret_cast<const char*>(slot.memory->getData()),
                                                 static_cast<size_t>(slot.memory->getSize())));
    slot.memory = CMemory::copyOf(memory.data(), memory.size());
}

// The bytes of the slot's record, as its file holds them once inflated or as the memory save is.
inline size_t payloadSize(const SSlot& slot, bool fromMemory) {
    if (fromMemory) {
        return static_cast<size_t>(slot.memory->getSize());
    }
    SSaveContainer container;
    EXPECT_FALSE(
        decodeSaveContainer(reinterpret_cast<const uint8_t*>(slot.file.data()), slot.file.size(), container));
    return container.payload != nullptr ? static_cast<size_t>(container.payload->getSize()) : 0;
}

// Restores the slot in the game, from its file or from memory.
inline void restore(CEngineHarness& game, const SSlot& slot, bool fromMemory) {
    CSaveData& data = game.engine().getSaveData();
    if (fromMemory) {
        CSerializer reader;
        reader.setSequential(true);
        reader.beginRead(0, slot.memory);
        data.readSlotRecord(reader);
    } else {
        game.writeFile("slot.dat", slot.file);
        EXPECT_FALSE(data.load("slot.dat", true));
    }
}

// Restores the slot in a game of its own (of the slot's script), from the file and then from memory: before
// runs first (a limit or a handler of the test's own), check after, with the lines the restore logged. Each
// restore leaves the game at the click wait it was saved at.
using TGameCheck = std::function<void(CEngineHarness&, const std::vector<std::string>& lines)>;
inline void restoreBothWays(const SSlot& slot, const TGameCheck& check,
                            const std::function<void(CEngineHarness&)>& before = nullptr) {
    for (const bool fromMemory : {false, true}) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        auto game = startGame({{"main.iet", slot.script}});
        if (before) {
            before(*game);
        }
        game->takeLog();
        restore(*game, slot, fromMemory);
        check(*game, game->takeLog());
        EXPECT_EQ(game->status(), CVelmora::ClickWait);
    }
}

// Bytes as a Lua string literal.
inline std::string luaLiteral(const CMemory& bytes) {
    std::string literal = "\"";
    for (int64_t i = 0; i < bytes.getSize(); ++i) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(bytes.getData()[i]));
        literal += escape;
    }
    return literal + "\"";
}

inline size_t linesWith(const std::vector<std::string>& lines, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : lines) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace velmora

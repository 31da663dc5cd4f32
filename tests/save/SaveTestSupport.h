#pragma once

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CSerializer.h"
#include "foundation/FilePaths.h"
#include "save/CSaveData.h"
#include "save/CSaveWriter.h"
#include "save/SaveContainer.h"
#include "script/CVelmoraVariables.h"
#include "tests/script/EngineHarness.h"
#include "tests/support/TestFolder.h"

namespace velmora {

// A UTF-8 game that logs everything to memory.
inline const std::string kSaveGameIni = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=2\nDEBUG_LEVEL=3\n";

// Boots a game of these files and runs frames until its first wait or stop.
inline std::unique_ptr<CEngineHarness> startGame(
    std::initializer_list<std::pair<const std::string, std::string>> files,
    const std::string& ini = kSaveGameIni) {
    auto game = std::make_unique<CEngineHarness>(files, ini);
    EXPECT_FALSE(game->boot());
    game->step();
    game->stepThroughWrites();
    game->stepThroughServerExchange();
    return game;
}

// Holds a save writer's thread in a task until the test releases it (or the hold goes), so that what the
// test posts next waits behind it.
class CWriterHold {
public:
    explicit CWriterHold(CSaveWriter& writer) {
        std::shared_future<void> let = letGo.get_future().share();
        std::promise<void> started;
        std::future<void> busy = started.get_future();
        writer.postTask("", [let, &started]() {
            started.set_value();
            let.wait();
            return false;
        });
        // The writer has taken the task.
        busy.wait();
    }
    ~CWriterHold() { release(); }
    CWriterHold(const CWriterHold&) = delete;
    CWriterHold& operator=(const CWriterHold&) = delete;
    void release() {
        if (!released) {
            released = true;
            letGo.set_value();
        }
    }

private:
    std::promise<void> letGo;
    bool released = false;
};

// A file of the save folder ("" when there is none), once the saves so far are written.
inline std::string readSaveFile(const std::string& name) {
    CSaveWriter::waitForAll();
    return testing::readFileBelow(CFileBases::getSaveFolder(), name);
}

inline bool saveFileExists(const std::string& name) {
    CSaveWriter::waitForAll();
    return std::filesystem::exists(std::filesystem::path(CFileBases::getSaveFolder()) / name);
}

// The serializer over the payload of a save file, positioned at its root; null when the file does not decode.
inline std::unique_ptr<CSerializer> openPayload(const std::string& bytes, char* kind = nullptr) {
    SSaveContainer container;
    if (decodeSaveContainer(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), container)) {
        return nullptr;
    }
    if (kind != nullptr) {
        *kind = container.kind;
    }
    auto reader = std::make_unique<CSerializer>();
    reader->beginRead(container.readMode, container.payload);
    return reader;
}

inline bool hasVariable(CEngineHarness& game, const std::string& name) {
    return game.engine().getVariables().find(name) != nullptr;
}

// A fixture file made by make_save_fixtures.py.
inline std::string fixture(const std::string& name) {
    return testing::readFileBelow(VELMORA_SAVE_FIXTURES, name);
}

}  // namespace velmora

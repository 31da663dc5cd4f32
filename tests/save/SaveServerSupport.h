#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CMemory.h"
#include "platform/null/CNullIpcSystem.h"
#include "save/SaveContainer.h"
#include "tests/net/NetTestSupport.h"
#include "tests/save/SlotTestSupport.h"
#include "tests/script/EngineHarness.h"

namespace velmora {

// Answers the information request with info, the download with download and an upload with upload.
inline testing::CScriptedServer::Script saveServer(const std::string& info, const std::string& download = "",
                                                   const std::string& upload = "") {
    return [=](const std::string& request) {
        if (request.find("mode=info") != std::string::npos) {
            return std::vector<std::string>{testing::answerWith("200 OK", info)};
        }
        if (request.find("mode=down") != std::string::npos) {
            return std::vector<std::string>{download};
        }
        return std::vector<std::string>{upload};
    };
}

// Runs "unison" for file at the server in the game, "s.result" set to "untouched" before.
inline void runUnison(CEngineHarness& game, const testing::CScriptedServer& server, const std::string& file) {
    game.engine().getVariables().setString("s.result", "untouched");
    CScriptBlock tag("unison", 1);
    tag.params = {{"file", file},
                  {"server", server.url("/save")},
                  {"appname", "my game"},
                  {"id", "p1"},
                  {"pass", "s&cret"}};
    game.engine().executeTag(false, tag);
    game.stepThroughServerExchange();
}

// Runs "unison" for file at the server in a fresh game; the local file is written first when given, and
// before has its part first.
inline std::unique_ptr<CEngineHarness> unison(const testing::CScriptedServer& server, const std::string& file,
                                              const std::string* local = nullptr,
                                              const std::function<void(CEngineHarness&)>& before = nullptr) {
    auto game = startGame({{"main.iet", "[stop]\n"}});
    if (local != nullptr) {
        game->writeFile(file, *local);
    }
    if (before) {
        before(*game);
    }
    runUnison(*game, server, file);
    return game;
}

// A slot a game saved, one of whose variables holds text: what a save server keeps. Made by a game of its
// own, before the test's game.
inline std::string saveFileHolding(const std::string& text) {
    return makeSlot([&text](CVelmora& e) { e.getVariables().setString("f.copy", text); }).file;
}

// The game's network made a paced save server that holds its connections open: it answers the information
// request with the time given, a download with copy and an upload with "OK".
inline std::shared_ptr<testing::CPacedNetwork> pacedSaveServer(CEngineHarness& game, const std::string& serverTime,
                                                               const std::string& copy) {
    const std::string info = testing::answerWith("200 OK", "OK," + serverTime);
    auto network = std::make_shared<testing::CPacedNetwork>([info, copy](const std::string& request) {
        if (request.find("mode=info") != std::string::npos) {
            return info;
        }
        return request.find("mode=down") != std::string::npos ? testing::answerWith("200 OK", copy)
                                                               : testing::answerWith("200 OK", "OK");
    });
    network->holdOpen = true;
    game.engine().setNetworkServices(network, std::make_shared<CNullIpcSystem>());
    return network;
}

// Text no compression shortens, so that a save file holding it is as long as the text.
inline std::string noise(size_t length) {
    std::string text(length, ' ');
    uint32_t state = 12345;
    for (char& c : text) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>('!' + (state >> 16) % 90);
    }
    return text;
}

// A save server whose answers wait behind a gate that the test opens; a test that fails opens it as it goes,
// so that the server's thread never waits for ever.
class CGatedServer {
public:
    explicit CGatedServer(testing::CScriptedServer::Script script)
        : gate(std::make_shared<SGate>()),
          server([gate = gate, script = std::move(script)](const std::string& request) {
              gate->opened.wait();
              return script(request);
          }) {}
    ~CGatedServer() { open(); }
    void open() {
        std::call_once(gate->once, [this] { gate->open.set_value(); });
    }
    testing::CScriptedServer& get() { return server; }

private:
    struct SGate {
        std::promise<void> open;
        std::shared_future<void> opened = open.get_future().share();
        std::once_flag once;
    };
    std::shared_ptr<SGate> gate;
    testing::CScriptedServer server;
};

}  // namespace velmora

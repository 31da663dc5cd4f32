// The debug server inside an engine answering 1,000 small requests ("/var/<name>") from a local client
// thread, one connection per request as the server closes each answer; the engine's frame update polls
// the server as it does in a game, without frame pacing. Reports requests per second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "foundation/CDynamicVariables.h"
#include "foundation/SystemSettings.h"
#include "net/CDebugActor.h"
#include "net/CHttpSocket.h"
#include "net/CServerSocket.h"
#include "platform/CPlatformFactory.h"
#include "platform/null/CManualClock.h"
#include "platform/null/CNullInputDevice.h"
#include "platform/null/CNullWindowSystem.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

constexpr int kRequests = 1000;

void BM_DebugServerThousandRequests(benchmark::State& state) {
    loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\n");
    for (auto _ : state) {
        CNullWindowSystem windows;
        CManualClock clock;
        setProcessClock(&clock);
        CNullInputDevice input;
        CGameWindow window(windows);
        window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
        CVelmora engine(&window, input, clock);
        engine.getVariables().setString("t.answer", "forty-two");
        engine.debugActorFactory =
            std::make_shared<CDebugActorFactory>(&engine, "", 0, CDebugActorFactory::makeToken());
        engine.debugServer =
            std::make_shared<CServerSocket>(engine.getSocketSystem(), engine.debugActorFactory, 0);
        engine.debugServer->poll();
        const int port = engine.debugServer->getLocalPort();
        if (port == 0) {
            state.SkipWithError("the server does not listen");
            break;
        }

        std::atomic<int> answered{0};
        std::atomic<bool> wrong{false};
        auto start = std::chrono::steady_clock::now();
        std::thread client([&] {
            auto sockets = CPlatformFactory::createSocketSystem();
            for (int i = 0; i < kRequests && !wrong; ++i) {
                CHttpSocket socket(*sockets, "127.0.0.1", static_cast<uint16_t>(port));
                CHttpSocket::Block body;
                size_t length = 0;
                if (socket.get("/var/t.answer", body, length) || socket.getStatusCode() != 200 ||
                    std::string(reinterpret_cast<char*>(body.get()), length) != "forty-two") {
                    wrong = true;
                }
                ++answered;
            }
        });
        while (answered < kRequests && !wrong) {
            clock.advance(16);
            engine.update(clock.getMilliseconds());
        }
        client.join();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        setProcessClock(nullptr);
        if (wrong) {
            state.SkipWithError("a request was not answered right");
            break;
        }
        state.counters["requests_per_second"] = kRequests / seconds;
        std::printf("%d requests in %.3f s: %.0f requests per second\n", kRequests, seconds,
                    kRequests / seconds);
    }
    CDynamicVariables::destroyInstance();
}

BENCHMARK(BM_DebugServerThousandRequests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmora

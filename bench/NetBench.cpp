// The debug server inside an engine: answering 1,000 small requests ("/var/<name>") from a local client
// thread, one connection per request; and the frame loop running while many connections flood the server
// with pipelined requests for the whole variable page. The engine's frame update polls the server as it
// does in a game, without frame pacing. Reports frames and requests per second, beside a memcpy of the
// answers' bytes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchFolder.h"
#include "app/CGameWindow.h"
#include "app/Clock.h"
#include "bench/MemcpyReference.h"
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

// Each iteration builds a headless engine on null window and input devices and a manual clock,
// starts the debug server, then runs frames on this thread while a client thread sends the
// requests. The iteration ends once every request is counted or one came back wrong.
void BM_DebugServerThousandRequests(benchmark::State& state) {
    CBenchFolder folder("net");
    // Loaded once, outside the iteration loop, so every engine built inside it is made after these
    // settings are in place.
    loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\n");
    for (auto _ : state) {
        CNullWindowSystem windows;
        CManualClock clock;
        // The process clock points at this stack object, so it is set back to nullptr at the end
        // of the iteration, before the clock is destroyed.
        setProcessClock(&clock);
        CNullInputDevice input;
        CGameWindow window(windows);
        window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
        CVelmora engine(&window, input, clock);
        engine.getVariables().setString("t.answer", "forty-two");
        // The server built next is handed this factory, so the factory must be set first.
        engine.debugActorFactory =
            std::make_shared<CDebugActorFactory>(&engine, "", 0, CDebugActorFactory::makeToken());
        engine.debugServer =
            std::make_shared<CServerSocket>(engine.getSocketSystem(), clock, engine.debugActorFactory, 0);
        // One poll before the client starts, so the port read next is known before any connection
        // is made; a port of 0 is taken to mean the server is not listening.
        engine.debugServer->poll();
        const int port = engine.debugServer->getLocalPort();
        if (port == 0) {
            state.SkipWithError("the server does not listen");
            break;
        }

        // Shared by reference with the client thread and read by the frame loop on every frame,
        // hence atomics.
        std::atomic<int> answered{0};
        std::atomic<bool> wrong{false};
        auto start = std::chrono::steady_clock::now();
        std::thread client([&] {
            auto sockets = CPlatformFactory::createSocketSystem();
            // Stops early once a wrong answer is seen, so a failure ends both the client loop and
            // the frame loop.
            for (int i = 0; i < kRequests && !wrong; ++i) {
                CHttpSocket socket(*sockets, "127.0.0.1", static_cast<uint16_t>(port));
                CHttpSocket::Block body;
                size_t length = 0;
                // A request counts as right only when get returns 0, the status is 200 and the
                // body is exactly the value stored under "t.answer" above.
                if (socket.get("/var/t.answer", body, length) || socket.getStatusCode() != 200 ||
                    std::string(reinterpret_cast<char*>(body.get()), length) != "forty-two") {
                    wrong = true;
                }
                // Wrong requests are counted too; the frame loop also ends on wrong, so either way
                // it does not wait for answers that will not come.
                ++answered;
            }
        });
        // Requests are answered only inside engine.update, so this loop must keep running until
        // the client is done. The manual clock moves 16 ms per frame whatever the real time is,
        // and there is no sleep, so frames run back to back.
        while (answered < kRequests && !wrong) {
            clock.advance(16);
            engine.update(clock.getMilliseconds());
        }
        client.join();
        // Wall time from before the client thread started until after it was joined, so thread
        // start-up is included.
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        setProcessClock(nullptr);
        if (wrong) {
            state.SkipWithError("a request was not answered right");
            break;
        }
        // For example, 1000 requests in 0.5 s give 2000 requests per second.
        state.counters["requests_per_second"] = kRequests / seconds;
        std::printf("%d requests in %.3f s: %.0f requests per second\n", kRequests, seconds,
                    kRequests / seconds);
    }
    // Runs after all iterations, so the next benchmark in this process does not see this one's
    // variables.
    CDynamicVariables::destroyInstance();
}

// Real time, because the work is split between two threads and the CPU time of the main thread
// alone would leave out the client.
BENCHMARK(BM_DebugServerThousandRequests)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Number of timed frames; the warm-up frames below are not counted in it.
constexpr int kFloodFrames = 600;
// Each variable adds one entry to every "/var" answer, so this number sets the size of each
// answer.
constexpr int kFloodVariables = 200;
// At most this many requests are outstanding on one connection, because the next batch is sent
// only after every answer of this one has been read.
constexpr int kPipelined = 50;

// One flooding peer: sends kPipelined requests at a time on one connection and reads the answers, again
// and again, connecting anew whenever the server drops it. Counts the answers and their bytes.
void flood(int port, std::atomic<bool>& stop, std::atomic<long>& answers, std::atomic<long>& bytes) {
    // Each peer thread has its own socket system.
    auto sockets = CPlatformFactory::createSocketSystem();
    std::string batch;
    for (int i = 0; i < kPipelined; ++i) {
        // The same request repeated kPipelined times in one string, sent without waiting between
        // requests.
        batch += "GET /var HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    }
    while (!stop) {
        std::vector<SSocketAddress> addresses;
        // Resolved again on every reconnect.
        sockets->resolve("127.0.0.1", std::to_string(port), false, addresses);
        std::unique_ptr<ISocket> socket;
        // On any failure to resolve, create or connect, the peer sleeps 1 ms and tries again
        // instead of spinning.
        if (addresses.empty() || sockets->createSocket(addresses.front(), socket) != 0 ||
            socket->connect(addresses.front()) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // Set only after connect, so the connect itself blocks. From here on, send and receive can
        // return would-block.
        socket->setOption(ESocketOption::NonBlocking, true);
        bool open = true;
        while (open && !stop) {
            size_t sent = 0;
            int error = 0;
            // Partial sends move sent forward. Would-block, or a send of 0 bytes, sleeps 200 µs.
            // Any other error marks the connection closed, and the outer loop connects anew.
            while (open && !stop && sent < batch.size()) {
                long n = socket->send(batch.data() + sent, batch.size() - sent, error);
                if (n > 0) {
                    sent += static_cast<size_t>(n);
                } else if (n < 0 && error != kSocketWouldBlock) {
                    open = false;
                } else {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
            // Reads until every answer of the batch is there: each ends after its Content-Length.
            std::string pending;
            int answered = 0;
            char buffer[65536];
            while (open && !stop && answered < kPipelined) {
                long n = socket->receive(buffer, sizeof buffer, error);
                // A receive of 0 means the server closed the connection; it is treated like an
                // error and causes a reconnect.
                if (n == 0 || (n < 0 && error != kSocketWouldBlock)) {
                    open = false;
                    break;
                }
                // Only would-block reaches here; the peer waits, with 5 as the timeout, until the
                // socket is readable.
                if (n < 0) {
                    std::vector<SSocketWait> waits(1);
                    waits[0].socket = socket.get();
                    waits[0].wantRead = true;
                    sockets->wait(waits, 5, error);
                    continue;
                }
                pending.append(buffer, static_cast<size_t>(n));
                // Takes as many complete answers off the front of pending as have arrived. Earlier
                // answers are erased, so pending always starts at a header.
                for (;;) {
                    size_t end = pending.find("\r\n\r\n");
                    if (end == std::string::npos) {
                        break;
                    }
                    // Content-Length is used only if it lies before this header's end; otherwise
                    // the body is taken as empty. For example, a header ending at 100 with a
                    // length of 5000 needs 5104 bytes in pending.
                    size_t field = pending.find("Content-Length: ");
                    // stoul stops at the "\r" after the digits.
                    size_t length = field < end ? std::stoul(pending.substr(field + 16)) : 0;
                    if (pending.size() < end + 4 + length) {
                        break;
                    }
                    // Counts header and body bytes. The answers and bytes totals are shared by all
                    // peers, while the local answered count is reset for each batch.
                    bytes += static_cast<long>(end + 4 + length);
                    pending.erase(0, end + 4 + length);
                    ++answered;
                    ++answers;
                }
            }
        }
    }
}

// The argument is the number of flooding peers; 0 gives the frame rate with no load.
void BM_FramesWhileTheDebugServerIsFlooded(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    CBenchFolder folder("net");
    loadSystemIniText("[WINDOWS]\nCHARSET=UTF-8\n");
    for (auto _ : state) {
        CNullWindowSystem windows;
        CManualClock clock;
        setProcessClock(&clock);
        CNullInputDevice input;
        CGameWindow window(windows);
        window.create(kCentered, kCentered, 800, 600, nullptr, "Velmora", "", kStyleFixedWindow, 1, nullptr);
        CVelmora engine(&window, input, clock);
        // Gives each "/var" answer kFloodVariables entries.
        for (int i = 0; i < kFloodVariables; ++i) {
            engine.getVariables().setString("t.variable" + std::to_string(i),
                                            "value number " + std::to_string(i));
        }
        engine.debugActorFactory =
            std::make_shared<CDebugActorFactory>(&engine, "", 0, CDebugActorFactory::makeToken());
        engine.debugServer =
            std::make_shared<CServerSocket>(engine.getSocketSystem(), clock, engine.debugActorFactory, 0);
        engine.debugServer->poll();
        const int port = engine.debugServer->getLocalPort();
        if (port == 0) {
            state.SkipWithError("the server does not listen");
            break;
        }
        std::atomic<bool> stop{false};
        std::atomic<long> answers{0};
        std::atomic<long> bytes{0};
        std::vector<std::thread> peers;
        for (int i = 0; i < connections; ++i) {
            // The lambda captures port and the three atomics by reference; they stay alive until
            // the join below.
            peers.emplace_back([&] { flood(port, stop, answers, bytes); });
        }
        // Let the peers connect and fill the server before the frames are counted.
        for (int i = 0; i < 60; ++i) {
            clock.advance(16);
            engine.update(clock.getMilliseconds());
        }
        // Snapshots taken so that only answers parsed during the timed frames count. A peer counts
        // an answer when it parses it, which can be later than the frame that sent it.
        const long answersBefore = answers;
        const long bytesBefore = bytes;
        auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < kFloodFrames; ++frame) {
            clock.advance(16);
            engine.update(clock.getMilliseconds());
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Read before stop is set, so answers parsed while the peers wind down are not counted.
        const long answered = answers - answersBefore;
        const long answeredBytes = bytes - bytesBefore;
        // Every loop in flood checks stop, so each peer returns. The peers are joined before the
        // engine and the atomics go out of scope.
        stop = true;
        for (auto& peer : peers) {
            peer.join();
        }
        setProcessClock(nullptr);
        // For example, 600 frames in 1.2 s give 500 frames per second.
        state.counters["frames_per_second"] = kFloodFrames / seconds;
        state.counters["requests_per_second"] = static_cast<double>(answered) / seconds;
        state.counters["answer_bytes"] = static_cast<double>(answeredBytes);
        std::printf("%d flooding connections: %d frames in %.3f s (%.0f frames/s), %ld answers (%.0f/s)\n",
                    connections, kFloodFrames, seconds, kFloodFrames / seconds, answered, answered / seconds);
    }
    CDynamicVariables::destroyInstance();
}

BENCHMARK(BM_FramesWhileTheDebugServerIsFlooded)
    ->Arg(0)
    ->Arg(8)
    ->Arg(60)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same bytes as a flood's answers in one frame budget, copied: what moving them costs at the least.
void BM_MemcpyOfAFramesAnswers(benchmark::State& state) {
    // kMaxHandledPerPoll answers of a variable page of kFloodVariables entries, about 40 bytes each.
    copyBytesEachIteration(state,
                           static_cast<size_t>(CServerSocket::kMaxHandledPerPoll) * kFloodVariables * 40);
}

// Left to the library's default iteration count and CPU timing, unlike the two server benchmarks
// above.
BENCHMARK(BM_MemcpyOfAFramesAnswers);

}  // namespace
}  // namespace velmora

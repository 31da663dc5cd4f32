#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "save/CSaveWriter.h"

namespace velmora::testing {

// Holds a save writer busy with a task of its own, so that what is posted after it stays unwritten until
// released: a test sees whether code that reads a just-saved file waits for the writer.
class CHeldWriter {
public:
    explicit CHeldWriter(CSaveWriter& writer) : writer(writer), released(release.get_future().share()) {
        writer.postTask("", [gate = released]() {
            gate.wait();
            return false;
        });
    }
    CHeldWriter(const CHeldWriter&) = delete;
    CHeldWriter& operator=(const CHeldWriter&) = delete;
    ~CHeldWriter() {
        if (!let) {
            release.set_value();
        }
    }

    // Runs work on a thread of its own and lets the writer go once work waits for it, or once work has
    // ended without waiting.
    void runThenRelease(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread thread([&work, &done]() {
            work();
            done = true;
        });
        while (!done && writer.getIdleWaiters() == 0) {
            std::this_thread::yield();
        }
        release.set_value();
        let = true;
        thread.join();
    }

private:
    CSaveWriter& writer;
    std::promise<void> release;
    std::shared_future<void> released;
    bool let = false;
};

}  // namespace velmora::testing

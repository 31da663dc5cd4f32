#include "foundation/CRestoreBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(CRestoreBudget, ChargesFromManyThreadsTogetherNeverPassTheLimit) {
    CRestoreBudget budget;
    budget.setLimit(CRestoreBudget::Memory, 1000);
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (!CRestoreBudget::charge(CRestoreBudget::Memory, 3)) {
                    taken.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(taken.load(), 333);
    EXPECT_EQ(budget.getUsed(CRestoreBudget::Memory), 999);
    EXPECT_TRUE(budget.isSpent());
    EXPECT_TRUE(CRestoreBudget::spentNow());
}

// A decoder thread charges whatever restore is under way while restores begin and end on the main thread:
// a budget that goes must never be charged afterwards (the sanitizer build sees such a use).
TEST(CRestoreBudget, ABudgetThatGoesIsNeverChargedByAThreadThatFoundItJustBefore) {
    std::atomic<bool> stop{false};
    std::atomic<int> charged{0};
    std::thread decoder([&] {
        while (!stop.load()) {
            if (CRestoreBudget::charge(CRestoreBudget::Memory, 1) || CRestoreBudget::spentNow()) {
                continue;
            }
            charged.fetch_add(1);
        }
    });
    int restoresCharged = 0;
    while (restoresCharged < 200) {
        auto budget = std::make_unique<CRestoreBudget>();
        while (budget->getUsed(CRestoreBudget::Memory) == 0) {
            std::this_thread::yield();
        }
        budget.reset();
        ++restoresCharged;
    }
    stop.store(true);
    decoder.join();
    EXPECT_GE(charged.load(), 200);
    EXPECT_FALSE(CRestoreBudget::charge(CRestoreBudget::Memory, 1)) << "no restore is under way";
}

}  // namespace
}  // namespace velmora

#include "foundation/CRestoreBudget.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace velmora {

namespace {

// The budget of the restore under way: the image loader's and the mixer's threads make things for it too.
std::atomic<CRestoreBudget*> g_active{nullptr};
// The charges under way on any thread: a budget that goes waits for them, so that a decoder thread that
// took the pointer just before never charges a budget that is gone.
std::atomic<int> g_charging{0};

// Runs use with the active budget (or nullptr), held for the call.
template <typename TUse>
bool withActive(TUse use) {
    g_charging.fetch_add(1);
    const bool result = use(g_active.load());
    g_charging.fetch_sub(1);
    return result;
}

}  // namespace

CRestoreBudget::CRestoreBudget() {
    CRestoreBudget* none = nullptr;
    installed = g_active.compare_exchange_strong(none, this);
}

CRestoreBudget::~CRestoreBudget() {
    if (installed) {
        g_active.store(nullptr);
        while (g_charging.load() != 0) {
            std::this_thread::yield();
        }
    }
}

bool CRestoreBudget::charge(EKind kind, int64_t amount) {
    return amount > 0 && withActive([&](CRestoreBudget* budget) {
               return budget != nullptr && budget->take(kind, amount);
           });
}

void CRestoreBudget::chargeAnyway(EKind kind, int64_t amount) {
    if (amount > 0) {
        withActive([&](CRestoreBudget* budget) {
            if (budget != nullptr) {
                budget->takeAnyway(kind, amount);
            }
            return false;
        });
    }
}

bool CRestoreBudget::spentNow() {
    return withActive([](CRestoreBudget* budget) { return budget != nullptr && budget->isSpent(); });
}

bool CRestoreBudget::toldBefore(const char* message) {
    return withActive([message](CRestoreBudget* budget) {
        if (budget == nullptr || message == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(budget->toldMutex);
        const bool told = std::any_of(budget->told.begin(), budget->told.end(), [message](const char* other) {
            return std::strcmp(other, message) == 0;
        });
        if (!told) {
            budget->told.push_back(message);
        }
        return told;
    });
}

bool CRestoreBudget::take(EKind kind, int64_t amount) {
    if (isSpent()) {
        return true;
    }
    int64_t before = used[kind].load();
    do {
        if (amount > limits[kind] - before) {
            int none = kNone;
            spent.compare_exchange_strong(none, kind);
            return true;
        }
    } while (!used[kind].compare_exchange_weak(before, before + amount));
    return false;
}

void CRestoreBudget::takeAnyway(EKind kind, int64_t amount) {
    if (used[kind].fetch_add(amount) + amount > limits[kind]) {
        int none = kNone;
        spent.compare_exchange_strong(none, kind);
    }
}

const char* CRestoreBudget::spentMessage() const {
    switch (spent.load()) {
        case Memory:
            return kMemorySpent;
        case Pixels:
            return kPixelsSpent;
        default:
            return nullptr;
    }
}

size_t CRestoreBudget::spentLimit() const {
    const int kind = spent.load();
    return kind == kNone ? 0 : static_cast<size_t>(limits[kind] >> 20);
}

}  // namespace velmora

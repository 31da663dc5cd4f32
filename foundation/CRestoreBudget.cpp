#include "foundation/CRestoreBudget.h"

namespace velmora {

namespace {

// The budget of the restore under way: the image loader's and the mixer's threads make things for it too.
std::atomic<CRestoreBudget*> g_active{nullptr};

}  // namespace

CRestoreBudget::CRestoreBudget() {
    CRestoreBudget* none = nullptr;
    installed = g_active.compare_exchange_strong(none, this);
}

CRestoreBudget::~CRestoreBudget() {
    if (installed) {
        g_active.store(nullptr);
    }
}

bool CRestoreBudget::charge(EKind kind, int64_t amount) {
    CRestoreBudget* budget = g_active.load(std::memory_order_acquire);
    return budget != nullptr && amount > 0 && budget->take(kind, amount);
}

bool CRestoreBudget::spentNow() {
    CRestoreBudget* budget = g_active.load(std::memory_order_acquire);
    return budget != nullptr && budget->isSpent();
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

#include "graphics/tween/CTweenQueue.h"

namespace velmora {

void CTweenQueue::add(ITween* tween) {
    if (tween != nullptr) {
        tweens.emplace_back(tween);
    }
}

bool CTweenQueue::update(unsigned now) {
    while (!tweens.empty()) {
        std::shared_ptr<ITween> head = tweens.front();
        if (!head->update(now)) {
            return false;
        }
        // The head's finish function may have emptied the queue or already dropped the head.
        if (!tweens.empty() && tweens.front() == head) {
            tweens.pop_front();
        }
    }
    return true;
}

void CTweenQueue::stop() {
    // Walked outside the queue: a tween's stop may reach this queue again.
    std::deque<std::shared_ptr<ITween>> ended;
    ended.swap(tweens);
    while (!ended.empty()) {
        std::shared_ptr<ITween> tween = std::move(ended.front());
        ended.pop_front();
        tween->stop();
    }
}

void CTweenQueue::finish() {
    // Walked outside the queue: finish functions may finish this queue again or look into it.
    std::deque<std::shared_ptr<ITween>> ended;
    ended.swap(tweens);
    while (!ended.empty()) {
        std::shared_ptr<ITween> tween = std::move(ended.front());
        ended.pop_front();
        tween->finish();
    }
}

}  // namespace velmora

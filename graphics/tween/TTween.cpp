#include "graphics/tween/TTween.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "graphics/tween/EEaseType.h"

namespace velmora {

namespace {

// Frame times wrap around after 49.7 days, so they are compared by their difference.
bool isAtOrBefore(unsigned now, unsigned time) {
    return static_cast<int32_t>(now - time) <= 0;
}

// 0 means "not started yet", so a pass never begins at time 0: it begins a millisecond later.
unsigned startTime(unsigned time) {
    return time != 0 ? time : 1;
}

}  // namespace

template <>
int TTween<int>::convert(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483648.0) {
        return std::numeric_limits<int>::max();
    }
    if (value <= -2147483649.0) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

template <>
float TTween<float>::convert(double value) {
    return static_cast<float>(value);
}

template <typename T>
TTween<T>::TTween(Setter setter, T from, T to, unsigned duration, unsigned delay)
    : from(static_cast<double>(from)),
      to(static_cast<double>(to)),
      duration(duration),
      delay(delay),
      setter(std::move(setter)) {}

template <typename T>
void TTween<T>::apply(double value) {
    if (setter) {
        setter(convert(value));
    }
}

template <typename T>
void TTween<T>::runFinish() {
    // Moved out first: a finish function that ends up destroying this tween (finishing the queue that owns
    // it, for example) must not destroy itself while it runs.
    FinishFunction function = std::move(onFinish);
    onFinish = nullptr;
    if (function) {
        function();
    }
}

template <typename T>
bool TTween<T>::update(unsigned now) {
    if (finished) {
        return true;
    }
    if (start == 0) {
        start = startTime(now + delay);
        end = start + duration;
    }
    if (isAtOrBefore(now, start)) {
        apply(from);
        return false;
    }
    unsigned elapsed = now - start;
    if (elapsed >= duration) {
        if (repeat == 0 && yoyo == 0) {
            finished = true;
            apply(to);
            runFinish();
            return true;
        }
        // A late frame is made up for; one later than a whole pass starts the next pass cleanly.
        unsigned overshoot = elapsed - duration;
        if (overshoot >= duration) {
            overshoot = 0;
        }
        start = startTime(now + loopDelay - overshoot);
        end = start + duration;
        if (repeat != 0) {
            if (repeat != -1) {
                --repeat;
            }
        } else {
            if (yoyo != -1) {
                --yoyo;
            }
            std::swap(from, to);
        }
        if (isAtOrBefore(now, start)) {
            apply(from);
            return false;
        }
    }
    apply(easeValue(ease, static_cast<double>(now - start), from, to - from, static_cast<double>(duration),
                    amplitude, period));
    return false;
}

template <typename T>
void TTween<T>::stop() {
    finished = true;
}

template <typename T>
void TTween<T>::finish() {
    if (finished) {
        return;
    }
    // An odd number of passes still to run back would end where the current pass began.
    double value = yoyo > 0 && yoyo % 2 == 1 ? from : to;
    finished = true;
    apply(value);
    runFinish();
}

template class TTween<int>;
template class TTween<float>;

}  // namespace velmora

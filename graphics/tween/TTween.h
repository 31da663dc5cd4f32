#pragma once

#include <functional>
#include <utility>

#include "graphics/tween/ITween.h"

namespace velmora {

// A tween of one value of type T (int or float) handed to a setter once per frame: it waits for its delay
// showing from, runs one pass from from to to over duration with its easing, then repeats, runs back the
// other way (yoyo) or finishes. The creator writes ease, repeat, yoyo and loopDelay before the first update.
template <typename T>
class TTween : public ITween {
public:
    using Setter = std::function<void(T)>;
    using FinishFunction = std::function<void()>;

    TTween(Setter setter, T from, T to, unsigned duration, unsigned delay);

    bool update(unsigned now) override;
    void stop() override;
    void finish() override;
    void setOnFinish(FinishFunction function) { onFinish = std::move(function); }

    // What the setter receives for a value: ints are truncated toward zero (and kept inside the int
    // range), floats rounded to the nearest.
    static T convert(double value);

    int ease = 0;
    // Elastic amplitude and back overshoot; 0 chooses the curve's default.
    double amplitude = 0.0;
    // Elastic period in ms; 0 chooses the default.
    double period = 0.0;
    // The current pass: a yoyo pass swaps them.
    double from;
    double to;
    unsigned duration;
    unsigned delay;
    // Frame time at which the current pass begins; 0 until the first update.
    unsigned start = 0;
    unsigned end = 0;
    // Further passes from the beginning; -1 endless.
    int repeat = 0;
    // Further passes back the other way, after the repeats; -1 endless.
    int yoyo = 0;
    // Pause between two passes.
    unsigned loopDelay = 0;
    Setter setter;
    // Runs once, when the tween ends on its own or by finish.
    FinishFunction onFinish;
    bool finished = false;

private:
    void apply(double value);
    // Leaves this tween alone afterwards: the finish function may destroy it.
    void runFinish();
};

template <>
int TTween<int>::convert(double value);
template <>
float TTween<float>::convert(double value);

extern template class TTween<int>;
extern template class TTween<float>;

}  // namespace velmora

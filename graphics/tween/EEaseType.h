#pragma once

#include <string>

namespace velmora {

// The easing curves of tweens; scripts name them "easein_quad" to "easeinout_bounce" (linear has no name).
enum EEaseType : int {
    kEaseLinear = 0,
    kEaseInQuad = 1,
    kEaseOutQuad = 2,
    kEaseInOutQuad = 3,
    kEaseInCubic = 4,
    kEaseOutCubic = 5,
    kEaseInOutCubic = 6,
    kEaseInQuart = 7,
    kEaseOutQuart = 8,
    kEaseInOutQuart = 9,
    kEaseInQuint = 10,
    kEaseOutQuint = 11,
    kEaseInOutQuint = 12,
    kEaseInExpo = 13,
    kEaseOutExpo = 14,
    kEaseInOutExpo = 15,
    kEaseInCirc = 16,
    kEaseOutCirc = 17,
    kEaseInOutCirc = 18,
    kEaseInSine = 19,
    kEaseOutSine = 20,
    kEaseInOutSine = 21,
    kEaseInBack = 22,
    kEaseOutBack = 23,
    kEaseInOutBack = 24,
    kEaseInElastic = 25,
    kEaseOutElastic = 26,
    kEaseInOutElastic = 27,
    kEaseInBounce = 28,
    kEaseOutBounce = 29,
    kEaseInOutBounce = 30,
};

constexpr int kEaseTypeCount = 31;

// The easing a script names: exact, case-sensitive match; anything else (and the empty text) is linear.
int easeTypeFromName(const std::string& name);
// The script name of an easing; the empty text for linear and unknown ids.
const char* easeTypeName(int ease);

// The eased value at time t of a change from b by c over d (0 < t < d). amplitude 0 and period 0 choose
// the defaults of the back and elastic curves. Ids outside 1..30 are linear.
double easeValue(int ease, double t, double b, double c, double d, double amplitude = 0.0,
                 double period = 0.0);
double easeInBounce(double t, double b, double c, double d);
double easeOutBounce(double t, double b, double c, double d);

}  // namespace velmora

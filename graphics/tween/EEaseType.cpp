/*
 * Converts easing names to ids and back through one table indexed by id, and evaluates eased
 * values. easeValue dispatches on the id and maps elapsed time t of duration d onto b plus a share
 * of the change c. The in-out curves count time in halves of d and pass about b + c/2 at the
 * midpoint. The back and elastic curves take an overshoot, amplitude or period and replace each 0
 * with a default, and every bounce curve is built on easeOutBounce.
 */
#include "graphics/tween/EEaseType.h"

#include <cmath>

namespace velmora {

namespace {

// The curves are evaluated in double precision with single-precision constants, and every product and sum
// runs left to right as written: the results must be the same bit for bit on every machine.
constexpr double kBackOvershoot = static_cast<double>(1.70158f);
constexpr double kBackInOutFactor = static_cast<double>(1.525f);
constexpr double kHalfPi = static_cast<double>(1.5707963705062866f);
constexpr double kPi = static_cast<double>(3.1415927410125732f);
constexpr double kTwoPi = static_cast<double>(6.2831854820251465f);
constexpr double kElasticPeriod = static_cast<double>(0.3f);
// 0.3 x 1.5 computed in single precision.
constexpr double kElasticInOutPeriod = static_cast<double>(0.3f * 1.5f);

// Indexed by EEaseType value, so each name sits at its id; slot 0 is linear's empty name, which
// the lookup below skips.
const char* const kEaseNames[kEaseTypeCount] = {
    "",
    "easein_quad",
    "easeout_quad",
    "easeinout_quad",
    "easein_cubic",
    "easeout_cubic",
    "easeinout_cubic",
    "easein_quart",
    "easeout_quart",
    "easeinout_quart",
    "easein_quint",
    "easeout_quint",
    "easeinout_quint",
    "easein_expo",
    "easeout_expo",
    "easeinout_expo",
    "easein_circ",
    "easeout_circ",
    "easeinout_circ",
    "easein_sine",
    "easeout_sine",
    "easeinout_sine",
    "easein_back",
    "easeout_back",
    "easeinout_back",
    "easein_elastic",
    "easeout_elastic",
    "easeinout_elastic",
    "easein_bounce",
    "easeout_bounce",
    "easeinout_bounce",
};

// s shifts the sine so the in curve ends on b + c: at t = d it gives b + a·sin(2π·s/p), which is b
// + c both for s = p/4 with a = c and for the asin branch.
struct SElastic {
    double a;
    double s;
};

// An amplitude at least as large as the change is used as it is; otherwise the curve swings by the change.
SElastic elasticShape(double c, double p, double amplitude) {
    // Example: a change of 50 with amplitude 80 keeps a = 80, while amplitude 30, 0 or a negative
    // one falls back to a = 50 and s = p/4.
    if (amplitude != 0.0 && amplitude >= std::fabs(c)) {
        return {amplitude, p / kTwoPi * std::asin(c / amplitude)};
    }
    return {c, p * 0.25};
}

double backOvershoot(double amplitude) {
    return amplitude != 0.0 ? amplitude : kBackOvershoot;
}

}  // namespace

int easeTypeFromName(const std::string& name) {
    if (name.empty()) {
        return kEaseLinear;
    }
    for (int id = 1; id < kEaseTypeCount; ++id) {
        if (name == kEaseNames[id]) {
            return id;
        }
    }
    return kEaseLinear;
}

const char* easeTypeName(int ease) {
    return ease > 0 && ease < kEaseTypeCount ? kEaseNames[ease] : "";
}

double easeOutBounce(double t, double b, double c, double d) {
    double u = t / d;
    // Four arcs, each lower than the last, with thresholds worked out in single precision. At u =
    // 1 the last arc gives 0.984375 + 7.5625·(0.125/2.75)², about 1, so the value ends near b + c.
    if (u < static_cast<double>(1.0f / 2.75f)) {
        return (u * 7.5625 * u) * c + b;
    }
    if (u < static_cast<double>(2.0f / 2.75f)) {
        u = u - static_cast<double>(1.5f / 2.75f);
        return (u * 7.5625 * u + 0.75) * c + b;
    }
    if (u < static_cast<double>(2.5f / 2.75f)) {
        u = u - static_cast<double>(2.25f / 2.75f);
        return (u * 7.5625 * u + 0.9375) * c + b;
    }
    u = u - static_cast<double>(2.625f / 2.75f);
    return (u * 7.5625 * u + 0.984375) * c + b;
}

double easeInBounce(double t, double b, double c, double d) {
    // Mirrors the out curve in time and value: t = 0 gives c minus about c plus b, which is about
    // b, and t = d gives c − 0 + b.
    return c - easeOutBounce(d - t, 0.0, c, d) + b;
}

double easeValue(int ease, double t, double b, double c, double d, double amplitude, double period) {
    double u = 0.0;
    switch (ease) {
        case kEaseInQuad:
            u = t / d;
            return c * u * u + b;
        case kEaseOutQuad:
            u = t / d;
            return b - c * u * (u - 2.0);
        // The first half ends at u = 1 with b + c/2. The second half reuses u − 1, so at u = 2 it
        // gives b − (c/2)·(−2) = b + c.
        case kEaseInOutQuad:
            u = t / (d * 0.5);
            if (u < 1.0) {
                return (c * 0.5) * u * u + b;
            }
            u = u - 1.0;
            return b - (c * 0.5) * (u * (u - 2.0) - 1.0);
        case kEaseInCubic:
            u = t / d;
            return c * u * u * u + b;
        case kEaseOutCubic:
            u = t / d - 1.0;
            return c * (u * u * u + 1.0) + b;
        case kEaseInOutCubic:
            u = t / (d * 0.5);
            if (u < 1.0) {
                return (c * 0.5) * u * u * u + b;
            }
            u = u - 2.0;
            return (c * 0.5) * (u * u * u + 2.0) + b;
        case kEaseInQuart:
            u = t / d;
            return c * u * u * u * u + b;
        case kEaseOutQuart:
            u = t / d - 1.0;
            return b - c * (u * u * u * u - 1.0);
        case kEaseInOutQuart:
            u = t / (d * 0.5);
            if (u < 1.0) {
                return (c * 0.5) * u * u * u * u + b;
            }
            u = u - 2.0;
            return b - (c * 0.5) * (u * u * u * u - 2.0);
        case kEaseInQuint:
            u = t / d;
            return c * u * u * u * u * u + b;
        case kEaseOutQuint:
            u = t / d - 1.0;
            return c * (u * u * u * u * u + 1.0) + b;
        case kEaseInOutQuint:
            u = t / (d * 0.5);
            if (u < 1.0) {
                return (c * 0.5) * u * u * u * u * u + b;
            }
            u = u - 2.0;
            return (c * 0.5) * (u * u * u * u * u + 2.0) + b;
        case kEaseInExpo:
            // There is no clamp at the ends: t = 0 gives b + c/1024, and the out curve at t = d
            // gives b + c·1023/1024.
            return c * std::pow(2.0, 10.0 * (t / d - 1.0)) + b;
        case kEaseOutExpo:
            return c * (1.0 - std::pow(2.0, t * -10.0 / d)) + b;
        case kEaseInOutExpo:
            u = t / (d * 0.5);
            if (u < 1.0) {
                return (c * 0.5) * std::pow(2.0, 10.0 * (u - 1.0)) + b;
            }
            return (c * 0.5) * (2.0 - std::pow(2.0, -10.0 * (u - 1.0))) + b;
        case kEaseInCirc:
            u = t / d;
            return b - c * (std::sqrt(1.0 - u * u) - 1.0);
        case kEaseOutCirc:
            u = t / d - 1.0;
            return c * std::sqrt(1.0 - u * u) + b;
        case kEaseInOutCirc:
            u = t / (d * 0.5);
            if (u < 1.0) {
                return b - (c * 0.5) * (std::sqrt(1.0 - u * u) - 1.0);
            }
            u = u - 2.0;
            return (c * 0.5) * (std::sqrt(1.0 - u * u) + 1.0) + b;
        case kEaseInSine:
            return (c - c * std::cos(t / d * kHalfPi)) + b;
        case kEaseOutSine:
            return c * std::sin(t / d * kHalfPi) + b;
        case kEaseInOutSine:
            return b - (c * 0.5) * (std::cos(t * kPi / d) - 1.0);
        case kEaseInBack: {
            double s = backOvershoot(amplitude);
            u = t / d;
            // At u = 1 this gives c·(s + 1 − s) + b = b + c. Early on, the factor (s + 1)·u − s is
            // negative, so the value first moves away from the change.
            return c * u * u * ((s + 1.0) * u - s) + b;
        }
        case kEaseOutBack: {
            double s = backOvershoot(amplitude);
            u = t / d - 1.0;
            return c * (u * u * ((s + 1.0) * u + s) + 1.0) + b;
        }
        case kEaseInOutBack: {
            // The overshoot is scaled for the in-out curve, so the default becomes about 1.70158 ×
            // 1.525 ≈ 2.595.
            double s = backOvershoot(amplitude) * kBackInOutFactor;
            u = t / (d * 0.5);
            if (u < 1.0) {
                return (c * 0.5) * (u * u * ((s + 1.0) * u - s)) + b;
            }
            u = u - 2.0;
            return (c * 0.5) * (u * u * ((s + 1.0) * u + s) + 2.0) + b;
        }
        case kEaseInElastic: {
            u = t / d;
            // The default period is 0.3 of the duration: d = 1000 gives p = 300 ms.
            double p = period != 0.0 ? period : d * kElasticPeriod;
            SElastic e = elasticShape(c, p, amplitude);
            return b - e.a * std::pow(2.0, 10.0 * (u - 1.0)) * std::sin(((u - 1.0) * d - e.s) * kTwoPi / p);
        }
        case kEaseOutElastic: {
            u = t / d;
            double p = period != 0.0 ? period : d * kElasticPeriod;
            SElastic e = elasticShape(c, p, amplitude);
            // At t = 0 with the defaults a = c and s = p/4, the sine is sin(−π/2) = −1, so the
            // value starts at −c + c + b = b.
            return e.a * std::pow(2.0, -10.0 * u) * std::sin((u * d - e.s) * kTwoPi / p) + c + b;
        }
        case kEaseInOutElastic: {
            u = t / (d * 0.5);
            double p = period != 0.0 ? period : d * kElasticInOutPeriod;
            SElastic e = elasticShape(c, p, amplitude);
            // w serves both halves. At u = 1 the second branch gives a·w·0.5 + c + b, and since w
            // = sin(−2π·s/p) = −c/a, the value is b + c/2.
            double w = std::sin(((u - 1.0) * d - e.s) * kTwoPi / p);
            if (u < 1.0) {
                return b - e.a * std::pow(2.0, 10.0 * (u - 1.0)) * w * 0.5;
            }
            return e.a * std::pow(2.0, -10.0 * (u - 1.0)) * w * 0.5 + c + b;
        }
        case kEaseInBounce:
            return easeInBounce(t, b, c, d);
        case kEaseOutBounce:
            return easeOutBounce(t, b, c, d);
        case kEaseInOutBounce:
            // The first half plays the in-bounce at double speed over half the change. The second
            // half plays the out-bounce from b + c/2, starting at easeOutBounce(0) = 0.
            if (t < d * 0.5) {
                return easeInBounce(t * 2.0, 0.0, c, d) * 0.5 + b;
            }
            return easeOutBounce(t * 2.0 - d, 0.0, c, d) * 0.5 + c * 0.5 + b;
        default:
            // Any id outside 1..30 lands here: t = 250 of d = 1000 with b = 0 and c = 80 gives
            // 80/1000·250 = 20.
            return c / d * t + b;
    }
}

}  // namespace velmora

#!/usr/bin/env python3
"""Prints the expected easing values of EasingTest.cpp, computed from the curves' formulas.

Each curve E(t, b, c, d) is written out here on its own, in double precision with the single-precision
constants the engine uses, so the test compares the engine against an independent evaluation.
"""
import math
import struct


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


BACK = f32(1.70158)
BACK_INOUT = f32(1.525)
HALF_PI = f32(math.pi / 2)
PI = f32(math.pi)
TWO_PI = f32(2 * math.pi)
P03 = f32(0.3)
P045 = f32(f32(0.3) * 1.5)
T1, T2, T3 = f32(1 / 2.75), f32(2 / 2.75), f32(2.5 / 2.75)
O1, O2, O3 = f32(1.5 / 2.75), f32(2.25 / 2.75), f32(2.625 / 2.75)
assert (BACK, BACK_INOUT, HALF_PI, PI, TWO_PI, P03, P045) == (
    1.7015800476074219, 1.524999976158142, 1.5707963705062866, 3.1415927410125732,
    6.2831854820251465, 0.30000001192092896, 0.45000001788139343)
assert (T1, T2, T3, O1, O2, O3) == (0.3636363744735718, 0.7272727489471436, 0.9090909361839294,
                                    0.5454545617103577, 0.8181818127632141, 0.9545454382896423)


def out_bounce(t, b, c, d):
    u = t / d
    if u < T1:
        return (u * 7.5625 * u) * c + b
    if u < T2:
        u = u - O1
        return (u * 7.5625 * u + 0.75) * c + b
    if u < T3:
        u = u - O2
        return (u * 7.5625 * u + 0.9375) * c + b
    u = u - O3
    return (u * 7.5625 * u + 0.984375) * c + b


def in_bounce(t, b, c, d):
    return c - out_bounce(d - t, 0.0, c, d) + b


def elastic(c, p, amp):
    if amp != 0 and amp >= abs(c):
        return amp, p / TWO_PI * math.asin(c / amp)
    return c, p * 0.25


def ease(k, t, b, c, d, amp=0.0, period=0.0):
    if k == 1:
        u = t / d; return c * u * u + b
    if k == 2:
        u = t / d; return b - c * u * (u - 2)
    if k == 3:
        u = t / (d * 0.5)
        if u < 1: return (c * 0.5) * u * u + b
        u = u - 1; return b - (c * 0.5) * (u * (u - 2) - 1)
    if k == 4:
        u = t / d; return c * u * u * u + b
    if k == 5:
        u = t / d - 1; return c * (u * u * u + 1) + b
    if k == 6:
        u = t / (d * 0.5)
        if u < 1: return (c * 0.5) * u * u * u + b
        u = u - 2; return (c * 0.5) * (u * u * u + 2) + b
    if k == 7:
        u = t / d; return c * u * u * u * u + b
    if k == 8:
        u = t / d - 1; return b - c * (u * u * u * u - 1)
    if k == 9:
        u = t / (d * 0.5)
        if u < 1: return (c * 0.5) * u * u * u * u + b
        u = u - 2; return b - (c * 0.5) * (u * u * u * u - 2)
    if k == 10:
        u = t / d; return c * u * u * u * u * u + b
    if k == 11:
        u = t / d - 1; return c * (u * u * u * u * u + 1) + b
    if k == 12:
        u = t / (d * 0.5)
        if u < 1: return (c * 0.5) * u * u * u * u * u + b
        u = u - 2; return (c * 0.5) * (u * u * u * u * u + 2) + b
    if k == 13:
        return c * math.pow(2, 10 * (t / d - 1)) + b
    if k == 14:
        return c * (1 - math.pow(2, t * -10 / d)) + b
    if k == 15:
        u = t / (d * 0.5)
        if u < 1: return (c * 0.5) * math.pow(2, 10 * (u - 1)) + b
        return (c * 0.5) * (2 - math.pow(2, -10 * (u - 1))) + b
    if k == 16:
        u = t / d; return b - c * (math.sqrt(1 - u * u) - 1)
    if k == 17:
        u = t / d - 1; return c * math.sqrt(1 - u * u) + b
    if k == 18:
        u = t / (d * 0.5)
        if u < 1: return b - (c * 0.5) * (math.sqrt(1 - u * u) - 1)
        u = u - 2; return (c * 0.5) * (math.sqrt(1 - u * u) + 1) + b
    if k == 19:
        return (c - c * math.cos(t / d * HALF_PI)) + b
    if k == 20:
        return c * math.sin(t / d * HALF_PI) + b
    if k == 21:
        return b - (c * 0.5) * (math.cos(t * PI / d) - 1)
    if k in (22, 23, 24):
        s = amp if amp != 0 else BACK
        if k == 22:
            u = t / d; return c * u * u * ((s + 1) * u - s) + b
        if k == 23:
            u = t / d - 1; return c * (u * u * ((s + 1) * u + s) + 1) + b
        s = s * BACK_INOUT
        u = t / (d * 0.5)
        if u < 1: return (c * 0.5) * (u * u * ((s + 1) * u - s)) + b
        u = u - 2; return (c * 0.5) * (u * u * ((s + 1) * u + s) + 2) + b
    if k == 25:
        u = t / d; p = period if period != 0 else d * P03; a, s = elastic(c, p, amp)
        return b - a * math.pow(2, 10 * (u - 1)) * math.sin(((u - 1) * d - s) * TWO_PI / p)
    if k == 26:
        u = t / d; p = period if period != 0 else d * P03; a, s = elastic(c, p, amp)
        return a * math.pow(2, -10 * u) * math.sin((u * d - s) * TWO_PI / p) + c + b
    if k == 27:
        u = t / (d * 0.5); p = period if period != 0 else d * P045; a, s = elastic(c, p, amp)
        w = math.sin(((u - 1) * d - s) * TWO_PI / p)
        if u < 1: return b - a * math.pow(2, 10 * (u - 1)) * w * 0.5
        return a * math.pow(2, -10 * (u - 1)) * w * 0.5 + c + b
    if k == 28:
        return in_bounce(t, b, c, d)
    if k == 29:
        return out_bounce(t, b, c, d)
    if k == 30:
        if t < d * 0.5: return in_bounce(t * 2, 0, c, d) * 0.5 + b
        return out_bounce(t * 2 - d, 0, c, d) * 0.5 + c * 0.5 + b
    return c / d * t + b


B, C, D = 5.0, 20.0, 1000.0
for k in range(31):
    # Early and late in the pass: both branches of the in-out curves.
    print("    {%d, {%r, %r}}," % (k, ease(k, 300.0, B, C, D), ease(k, 700.0, B, C, D)))
print("bounce ranges:", [repr(out_bounce(t, B, C, D)) for t in (200.0, 500.0, 850.0, 950.0)])
print("amplitude 30, period 200:", [repr(ease(k, 300.0, B, C, D, 30.0, 200.0)) for k in (22, 25, 26, 27)])

// Money arithmetic shared by the live session and the simulator.
//
// round2 returns bit for bit what Python's round(x, 2) returns for a float:
// the exact stored value rounded to the nearest multiple of 0.01, exact halves
// to the even digit, and then the double nearest to that decimal.  py_mod is
// Python's float % (a floored remainder with the sign of the divisor).
//
// No string round trip and no long double: the exact product x * 100 is
// carried as a sum of two doubles, which is portable to MSVC and cheap enough
// for the simulator's inner loop.  Translation units that include this header
// must be compiled without FMA contraction (the build sets -ffp-contract=off;
// MSVC contracts only under /fp:contract from Visual Studio 2022 on, and the
// pragma below keeps older versions from contracting too).
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#pragma fp_contract(off)
#endif

#include <cmath>
#include <cstdint>

namespace brevanto::core::money {

namespace detail {

// Values of at least 2**52 are whole numbers: rounding leaves them alone.
constexpr double kWholeFrom = 4503599627370496.0;  // 2**52
// Below 2**45, x * 100 stays below 2**52, so the nearest integer of the exact
// product fits a double and n / 100.0 is correctly rounded by IEEE division.
constexpr double kFastBelow = 35184372088832.0;  // 2**45

// Nearest integer (ties to even) of the exact product ax * 100, for
// 0 <= ax < 2**45, as a double holding a whole number.
inline double hundredths_of(double ax) {
    // ax * 100 = (4 ax) * 25; 4 ax is exact, and splitting it into a 26-bit
    // head and a 27-bit tail makes each partial product by 25 (5 bits) exact.
    const double a = ax * 4.0;
    const double splitter = 134217729.0;  // 2**27 + 1 (Veltkamp)
    const double t = splitter * a;
    const double head = t - (t - a);
    const double tail = a - head;
    const double p1 = head * 25.0;
    const double p2 = tail * 25.0;
    // Two-sum: p + err == p1 + p2 exactly.
    const double p = p1 + p2;
    const double b = p - p1;
    const double err = (p1 - (p - b)) + (p2 - b);

    // |err| <= ulp(p) / 2 and p < 2**52, so frac (exact) decides unless it is
    // exactly one half; then the sign of err breaks the tie, and a true tie
    // goes to the even neighbour.
    const double whole = std::floor(p);
    const double frac = p - whole;
    if (frac > 0.5) return whole + 1.0;
    if (frac < 0.5) return whole;
    if (err > 0.0) return whole + 1.0;
    if (err < 0.0) return whole;
    return std::fmod(whole, 2.0) == 0.0 ? whole : whole + 1.0;
}

// The rare range 2**45 <= ax < 2**52, in exact integer arithmetic: ax is
// m / 2**s with a 53-bit integer m and 1 <= s <= 7.
inline double round2_large(double ax) {
    int exponent = 0;
    std::frexp(ax, &exponent);  // ax = f * 2**exponent, 0.5 <= f < 1
    const int s = 53 - exponent;
    const auto m = static_cast<std::uint64_t>(std::ldexp(ax, s));
    // n = nearest integer of 100 m / 2**s, ties to even.
    const std::uint64_t scaled = m * 100u;
    const std::uint64_t unit = std::uint64_t{1} << s;
    std::uint64_t n = scaled >> s;
    const std::uint64_t rest = scaled & (unit - 1u);
    const std::uint64_t half = unit >> 1;
    if (rest > half || (rest == half && (n & 1u) != 0u)) ++n;
    // Nearest double to n / 100, again as k / 2**s (the value stays within
    // one binade step of ax, and k <= 2**53 is exact).  It is never a tie:
    // r * 2**s is 50 modulo 100 only for s = 1 and r = 25 or 75, and with
    // s = 1 n is 50 m, whose r is 0 or 50.
    const std::uint64_t q = n / 100u;
    const std::uint64_t r = n % 100u;
    const std::uint64_t frac_units = r << s;
    std::uint64_t k = (q << s) + frac_units / 100u;
    if (frac_units % 100u > 50u) ++k;
    return std::ldexp(static_cast<double>(k), -s);
}

}  // namespace detail

// Python's round(x, 2) for a float x.
inline double round2(double x) {
    const double ax = std::fabs(x);
    if (!(ax < detail::kWholeFrom)) return x;  // whole numbers, infinities, NaN
    double rounded;
    if (ax < detail::kFastBelow) {
        rounded = detail::hundredths_of(ax) / 100.0;
    } else {
        rounded = detail::round2_large(ax);
    }
    return std::copysign(rounded, x);  // round(-0.001, 2) is -0.0
}

// Python's float x % y for y != 0 (the callers only divide by constants).
inline double py_mod(double x, double y) {
    double mod = std::fmod(x, y);
    if (mod != 0.0) {
        if ((y < 0.0) != (mod < 0.0)) mod += y;
    } else {
        mod = std::copysign(0.0, y);
    }
    return mod;
}

// Whole hundredths of a value that is already a cent value.
inline double hundredths(double cents_value) { return std::nearbyint(cents_value * 100.0); }

}  // namespace brevanto::core::money

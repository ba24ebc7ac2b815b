/*
 * Works out the value of a fixture's effect at one moment. DeriveEffectWaveArgs turns the stored
 * fields into period, phase, width and amplitude, and ComputeEffectWaveValue takes these, offsets
 * the phase per group copy and runs one of the ten shapes. The result is either the pulse itself
 * or, for movement kinds, a swing around the channel's level. Results depend on the arguments
 * alone, except for the random shape and free run, which reads a clock.
 */
#include "common/model/EffectWave.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

#include "common/model/Fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Position inside the period, or -1 when outside the pulse window.
inline bool InWindow(double x, double width, double period, double& a) {
    // fmod keeps the sign of x, so a negative remainder falls outside the window. A period of 0
    // gives NaN, which fails both comparisons and yields 0 as well.
    a = std::fmod(x, period);
    return a >= 0.0 && a < width;
}

// A monotonic clock cut to 32 bits, so the value starts again from 0 about every 49.7 days.
uint32_t WallClockMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

double WaveGauss(double x, double b, double period, double d) {
    double a;
    if (!InWindow(x, b, period, a)) return 0.0;
    // Sigma is a sixth of the width, so the window spans three sigmas each side of the peak at b /
    // 2. At the edges about 0.011 of d remains.
    const double s = b / 6.0;
    const double u = a - b / 2.0;
    return d * std::exp(-(u * u) / (2.0 * s * s));
}

double WaveSquare(double x, double b, double period, double d) {
    double a;
    return InWindow(x, b, period, a) ? d : 0.0;
}

double WaveTriangle(double x, double b, double period, double d) {
    double a;
    if (!InWindow(x, b, period, a)) return 0.0;
    return d * (1.0 - std::fabs((a - b / 2.0) * 2.0 / b));
}

double WaveRamp(double x, double b, double period, double d) {
    double a;
    return InWindow(x, b, period, a) ? d * a / b : 0.0;
}

double WaveHalfSine(double x, double b, double period, double d) {
    double a;
    return InWindow(x, b, period, a) ? d * std::sin(kPi * a / b) : 0.0;
}

double WaveTrapezoid(double x, double b, double period, double d) {
    double a;
    if (!InWindow(x, b, period, a)) return 0.0;
    // Rises over the first quarter, holds, and falls over the last: with b = 4, a = 3.5 gives half
    // of d.
    const double q = b * 0.25;
    if (a < q) return d * a / q;
    if (a > b - q) return d * (b - a) / q;
    return d;
}

double WaveDecay(double x, double b, double period, double d) {
    double a;
    return InWindow(x, b, period, a) ? d * std::exp(-a / (b / 5.0)) : 0.0;
}

double WaveRandom(double x, double b, double period, double d) {
    double a;
    if (!InWindow(x, b, period, a)) return 0.0;
    const int r = std::rand();
    // The factor runs from 0.50 to 0.99 and is drawn anew on each call, so two copies at the same
    // moment can differ.
    return d * ((r % 50) / 100.0 + 0.5);
}

double WaveLogDecay(double x, double b, double period, double d) {
    double a;
    // The logarithm's argument falls from 10 to 1 across the window, so the factor goes from 1 to
    // 0, passing about 0.74 halfway.
    return InWindow(x, b, period, a) ? d * std::log10((1.0 - a / b) * 9.0 + 1.0) : 0.0;
}

double WaveDoubleBump(double x, double b, double period, double d) {
    double a;
    if (!InWindow(x, b, period, a)) return 0.0;
    // One full bump in the first half, a gap up to 0.6 of the width, then a bump of 0.6 height.
    if (a < b * 0.5) return d * std::sin(kPi * a / (b * 0.5));
    if (a > b * 0.6) return d * 0.6 * std::sin(kPi * (a - b * 0.6) / (b * 0.4));
    return 0.0;
}

bool IsMovementEffectKind(int k) {
    return k == 20 || k == 21 || k == 22 || k == 23 || k == 46 || k == 47;
}

double ComputeEffectWaveValue(const CFixtureData* fixture, const int16_t* groupCount, int index,
                              double t, double phase, double width, double period, double level,
                              double amplitude, uint8_t freeRun) {
    if (!fixture) return 0.0;

    // The base copy is never shifted. With period 4 and three groups, copy 1 moves by 3 in case 2,
    // by 1 in the default case and by 1.33 in case 3, which shifts odd copies only.
    if (index > 0 && groupCount && fixture->effectSpread != 0 && *groupCount > 0) {
        const double r = *groupCount;
        switch (fixture->effectSpread) {
        case 3: phase += period / r * (index & 1); break;
        case 2: phase += period / (r + 1.0) * (r - index + 1.0); break;
        default: phase += period / (r + 1.0) * index; break;
        }
    }

    double x = t + phase;
    if (freeRun) x = WallClockMs() / 1000.0 + phase;

    const bool movement = IsMovementEffectKind(fixture->effectMoveKind);
    // A movement fills the whole period and scales with amplitude; other kinds pulse within width
    // and scale with the channel's level.
    const double w = movement ? period : width;
    const double d = movement ? amplitude : level;
    const int shape = static_cast<int8_t>(fixture->effectShape);

    double value = 0.0;
    switch (shape) {
    case 0: value = WaveGauss(x, w, period, d); break;
    case 1: value = WaveSquare(x, w, period, d); break;
    case 2: value = WaveTriangle(x, w, period, d); break;
    case 3: value = WaveRamp(x, w, period, d); break;
    case 4:
        // A movement swings through a full raised sine rather than a pulse.
        value = movement ? (std::sin(kPi * x / period) + 1.0) * 0.5 * amplitude
                         : WaveHalfSine(x, w, period, d);
        break;
    case 5: value = WaveTrapezoid(x, w, period, d); break;
    case 6: value = WaveDecay(x, w, period, d); break;
    case 7: value = WaveRandom(x, w, period, d); break;
    case 8: value = WaveLogDecay(x, w, period, d); break;
    case 9: value = WaveDoubleBump(x, w, period, d); break;
    default: value = 0.0; break;
    }

    if (!movement) return value;
    // The sum equals level + value - amplitude / 2, which centres the swing on the level: level
    // 0.5 and amplitude 0.4 range from 0.3 to 0.7.
    double result = level + value - 0.5 + (1.0 - amplitude) * 0.5;
    if (result > 1.0) result = 1.0;
    if (result < 0.0) result = 0.0;
    return result;
}

EffectWaveArgs DeriveEffectWaveArgs(const CFixtureData& f) {
    EffectWaveArgs a{};
    float bpm = f.effectBpm;
    // Written as a negated test so that NaN also becomes 1. The period thus stays between 0.24 and
    // 60 seconds.
    if (!(bpm >= 1.0f)) bpm = 1.0f;
    if (bpm > 250.0f) bpm = 250.0f;
    a.period = 60.0 / bpm;
    // Phase and size reduction are in thousandths: at 120 bpm the period is 0.5, and a phase of
    // 250 gives 0.125 seconds.
    a.phase = f.effectPhase * a.period / 1000.0;
    const double keep = 1.0 - f.effectSizeReduction / 1000.0;
    a.amplitude = static_cast<float>(keep * 0.99);
    const float w = static_cast<float>(a.period * keep * 0.99);
    // The floor keeps the width above zero, since several shapes divide by it.
    a.width = w < 0.05f ? 0.05 : w;
    a.freeRun = f.effectFreeRun;
    return a;
}

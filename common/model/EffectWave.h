// Periodic fixture effect: ten wave shapes and the value of a fixture's effect
// at a play position, shared by the DMX render and the clip views.
#pragma once

#include <cstdint>

struct CFixtureData;

// Each shape reduces x to a = fmod(x, period) and is 0 outside 0 <= a < width.
double WaveGauss(double x, double width, double period, double amplitude);
double WaveSquare(double x, double width, double period, double amplitude);
double WaveTriangle(double x, double width, double period, double amplitude);
double WaveRamp(double x, double width, double period, double amplitude);
double WaveHalfSine(double x, double width, double period, double amplitude);
double WaveTrapezoid(double x, double width, double period, double amplitude);
double WaveDecay(double x, double width, double period, double amplitude);
double WaveRandom(double x, double width, double period, double amplitude);
double WaveLogDecay(double x, double width, double period, double amplitude);
double WaveDoubleBump(double x, double width, double period, double amplitude);

// Kind codes whose effect swings around the channel's own level.
bool IsMovementEffectKind(int moveKind);

// Times in seconds. groupCount is the clip's group-channel count (or null),
// index the group copy being evaluated (0 = base). Null fixture gives 0.
double ComputeEffectWaveValue(const CFixtureData* fixture, const int16_t* groupCount, int index,
                              double t, double phase, double width, double period, double level,
                              double amplitude, uint8_t freeRun);

// The effect arguments every caller derives from a fixture's effect fields.
struct EffectWaveArgs {
    double period;
    double phase;
    double width;
    double amplitude;
    uint8_t freeRun;
};
EffectWaveArgs DeriveEffectWaveArgs(const CFixtureData& fixture);

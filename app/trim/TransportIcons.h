// The drawn button images of the trim window and the preview bar: each a
// strip of four 20 x 16 states (normal, pressed, hover, disabled) for
// GradientButton::LoadStateBitmap.
#pragma once

#include <QImage>

enum class TransportIcon {
    Play,
    Pause,
    PlayInOut,
    ToStart,
    Back,
    Forward,
    ToEnd,
    SetIn,
    SetOut,
    Go,
    LockIn,
    LockOut,
    LockDuration,
    Mute,
    MarkPoint,
    Fit,
    Update,
    UpdateExit,
    Dmx,
    Loop
};
QImage TransportIconStrip(TransportIcon icon);

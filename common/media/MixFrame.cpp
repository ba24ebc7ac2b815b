/*
 * Clears a frame record between uses while its lock and kept fields survive, and rounds times to
 * whole multiples of a duration.
 */
#include "common/media/MixFrame.h"

#include <cmath>

void MixFrame::Reset() {
    const int64_t keep0 = keep[0], keep1 = keep[1];
    const int32_t bank = queueBank;
    // The cast limits the assignment to the plain-data base, so the lock is left alone.
    static_cast<MixFrameFields&>(*this) = MixFrameFields{};
    keep[0] = keep0;
    keep[1] = keep1;
    queueBank = bank;
}

int MixFrame::CloseLock() {
    lock.Close();
    return 0;
}

double QuantizeTime(double time, double q) {
    if (q == 0) return time;
    // An exact half goes down: 25.5 + 0.4999 truncates to 25.
    return std::trunc(time / q + 0.4999) * q;
}

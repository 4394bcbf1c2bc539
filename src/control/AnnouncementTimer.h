// AnnouncementTimer: counts the runs of ten identity announcements.
//
// The clock itself lives outside: startClock and stopClock switch a
// periodic 100 ms timer on and off, and the timer calls onTick().
//
// Inputs:  start() on every client connect; onTick() from the clock.
// Outputs: tick (one per announcement), startClock, stopClock.
//
// start() during a run only sets Remaining back to 10; the clock keeps its
// phase. The run ends on the tick that brings Remaining to 0.
#pragma once

#include "base/Output.h"

namespace ferrolink {

class AnnouncementTimer {
public:
    static constexpr int kIntervalMs = 100;
    static constexpr int kRunLength = 10;

    Output<> tick;
    Output<> startClock;
    Output<> stopClock;

    void start();
    void onTick();

    bool running() const { return m_running; }
    int remaining() const { return m_remaining; }

private:
    int m_remaining = kRunLength;
    bool m_running = false;
};

} // namespace ferrolink

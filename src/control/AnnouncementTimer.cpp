#include "control/AnnouncementTimer.h"

namespace ferrolink {

void AnnouncementTimer::start()
{
    m_remaining = kRunLength;
    if (m_running)
        return;
    m_running = true;
    startClock.fire();
}

void AnnouncementTimer::onTick()
{
    if (!m_running)
        return; // a tick already queued when the run ended
    --m_remaining;
    const bool lastOfRun = m_remaining == 0;
    tick.fire();
    if (lastOfRun) {
        m_running = false;
        stopClock.fire();
    }
}

} // namespace ferrolink

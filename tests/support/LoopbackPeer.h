// The loopback peers of UdpPeer.h for the in-process Qt tests: waiting
// pumps the Qt event loop, so Ferrolink's own main thread runs meanwhile.
#pragma once

#include "support/UdpPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace ferrolink::test {

inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A UdpPeer whose waits keep the event loop running.
class QtUdpPeer : public UdpPeer {
public:
    QtUdpPeer()
        : UdpPeer(processEventsUntil)
    {
    }
};

} // namespace ferrolink::test

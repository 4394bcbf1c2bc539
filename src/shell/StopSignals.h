// StopSignals: turns the operating system's polite stop requests (SIGINT,
// SIGTERM) into an output fired on the main event loop.
//
// The signal handler itself only writes one byte to a socket pair; the
// event loop reads it and fires stopRequested, so no Qt call ever runs
// inside the handler.
#pragma once

#include "base/Output.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace ferrolink {

class StopSignals : public QObject {
public:
    StopSignals();
    ~StopSignals() override;

    Output<> stopRequested;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace ferrolink

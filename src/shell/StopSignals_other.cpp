#include "shell/StopSignals.h"

#include <QSocketNotifier>

namespace ferrolink {

// No POSIX signals here: the window's own close is the only way out.
StopSignals::StopSignals() = default;
StopSignals::~StopSignals() = default;

} // namespace ferrolink

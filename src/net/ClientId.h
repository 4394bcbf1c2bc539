// ClientId: how the TCP server names each connection it accepted. Ids grow
// from 1 with each accept and are never reused in a run. A plain number, so
// that the Qt-free modules that keep per-client state can use it too.
#pragma once

#include <cstdint>

namespace ferrolink {

using ClientId = std::uint64_t;

} // namespace ferrolink

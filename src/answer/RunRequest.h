// RunRequest: what a client's run (0x0018 with p2 = 02) asks for, from its
// session's settings; the stream's rules (StreamPlanner) decide the rest.
#pragma once

#include "base/SampleFormat.h"
#include "radio/SampleRates.h"

#include <cstdint>
#include <optional>

namespace ferrolink {

struct RunRequest {
    SampleFormat format;
    std::uint16_t dataPort = 0;     // 0x00C5's port; 0: none named
    std::optional<ServedRate> rate; // its 0x00B8 set, as served; none: the radio's
};

} // namespace ferrolink

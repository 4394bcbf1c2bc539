// StreamSwitch: starts and stops the radio's I/Q stream.
//
// The HiQSDR streams to the address and port that sent it "rr" on its data
// port, until it gets "ss" there. So both go out on the socket that then
// receives the stream.
//
// Inputs:  start(), stop().
// Outputs: starting, just before each "rr" (the radio's stream, and its
//          numbering, start afresh); toRadio ("rr" or "ss", for the radio's
//          data port).
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"

#include <array>
#include <cstdint>

namespace ferrolink {

class StreamSwitch {
public:
    static constexpr std::array<std::uint8_t, 2> kStart = {'r', 'r'};
    static constexpr std::array<std::uint8_t, 2> kStop = {'s', 's'};

    Output<> starting;
    Output<ByteView> toRadio;

    void start()
    {
        starting.fire();
        toRadio.fire(kStart);
    }
    void stop() { toRadio.fire(kStop); }
};

} // namespace ferrolink

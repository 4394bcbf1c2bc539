// RadioWatch: notices a radio that sends nothing while a stream is wanted
// and asks it again. A HiQSDR switched on after Ferrolink, or one that
// restarted (a power glitch), has forgotten its tuning and the "rr" it was
// sent; it stays silent until it is told both again.
//
// Inputs:  want() whether a client runs; onTick() once a second with the
//          running total of datagrams from the radio.
// Outputs: resend: ask the radio again (the control block in force, then
//          "rr"), on every tick that closes a whole second without a
//          datagram while a stream is wanted; quiet, once, the first time
//          that happens; back, once, when datagrams come again after it.
//
// The first tick after want(true) only starts the count: the time since
// the run is less than a second, and the radio needs a moment to answer.
// A radio found quiet stays so until its datagrams are back, whether or not
// a client runs meanwhile, so a client that runs, stops and runs again on
// a silent radio does not make it say so again.
#pragma once

#include "base/Output.h"

#include <cstdint>

namespace ferrolink {

class RadioWatch {
public:
    Output<> resend;
    Output<> quiet;
    Output<> back;

    void want(bool wanted);
    void onTick(std::uint64_t datagrams);

private:
    bool m_wanted = false;
    bool m_counting = false; // a whole second is under watch
    bool m_quiet = false;
    std::uint64_t m_lastTotal = 0;
};

} // namespace ferrolink

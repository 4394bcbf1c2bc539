// DiscoveryResponder: answers SDR-IP discovery requests as a receiver does,
// with the receiver's name and serial (ReceiverIdentity), the address the
// request came in for and the control port's number; once for each control
// port, each port a receiver with a serial of its own (the first port's
// FL000001, the second's FL000002, ...), in port order.
//
// Inputs:  setControlPorts() once the control ports listen (nothing is
//          answered before); respond() with each datagram that arrived on
//          the discovery port: its bytes, its source, the local address of
//          the interface it arrived on (0 when none is known) and the time.
// Output:  answerReady (destination, answer): each answer, for the asker's
//          address only (the shell sends it to port 48322 there).
//
// Not answered: anything but a whole request (DiscoveryMessage.h): wrong
// size, length, key or operation; an answer (operation 1) above all, or two
// receivers would answer each other for ever. Nor requests without a local
// address (an answer must never name 0.0.0.0), requests from a source that
// cannot be one host (0.0.0.0/8, multicast, 240.0.0.0/4 and the broadcast
// address), and requests over the AnswerLimiter's limits.
//
// The limiter counts requests answered, not answers: a request gets all of
// its answers or none. A client shown some of the receivers and not others
// would list a partial set that changes from search to search; and the
// limits still bound what goes out, to at most as many times theirs as
// there are control ports (16 at most, fixed at start).
//
// Addresses are IPv4 in host order.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "discovery/AnswerLimiter.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ferrolink {

class DiscoveryResponder {
public:
    Output<std::uint32_t, ByteView> answerReady;

    void setControlPorts(std::vector<std::uint16_t> ports) { m_controlPorts = std::move(ports); }
    void setControlPort(std::uint16_t port) { setControlPorts({port}); }
    void respond(ByteView datagram, std::uint32_t source, std::uint32_t localAddress,
                 AnswerLimiter::Clock::time_point now);

private:
    AnswerLimiter m_limiter;
    std::vector<std::uint16_t> m_controlPorts;
};

} // namespace ferrolink

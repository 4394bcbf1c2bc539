// DiscoveryResponder: answers SDR-IP discovery requests as a receiver does,
// with the receiver's name and serial (ReceiverIdentity), the address the
// request came in for and the control port's number.
//
// Inputs:  setControlPort() once the control port listens (nothing is
//          answered before); respond() with each datagram that arrived on
//          the discovery port: its bytes, its source, the local address of
//          the interface it arrived on (0 when none is known) and the time.
// Output:  answerReady (destination, answer): the answer, for the asker's
//          address only (the shell sends it to port 48322 there).
//
// Not answered: anything but a whole request (DiscoveryMessage.h): wrong
// size, length, key or operation; an answer (operation 1) above all, or two
// receivers would answer each other for ever. Nor requests without a local
// address (an answer must never name 0.0.0.0), requests from a source that
// cannot be one host (0.0.0.0/8, multicast, 240.0.0.0/4 and the broadcast
// address), and requests over the AnswerLimiter's limits.
//
// Addresses are IPv4 in host order.
#pragma once

#include "base/Bytes.h"
#include "base/Output.h"
#include "discovery/AnswerLimiter.h"

#include <cstdint>

namespace ferrolink {

class DiscoveryResponder {
public:
    Output<std::uint32_t, ByteView> answerReady;

    void setControlPort(std::uint16_t port) { m_controlPort = port; }
    void respond(ByteView datagram, std::uint32_t source, std::uint32_t localAddress,
                 AnswerLimiter::Clock::time_point now);

private:
    AnswerLimiter m_limiter;
    std::uint16_t m_controlPort = 0;
};

} // namespace ferrolink

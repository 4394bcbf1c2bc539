// Ferrolink's UDP peers (the radio's control and data ports, the client's
// data port, a client's discovery port) played by sockets of the test, and
// the Endpoints that point Application at them: everything on 127.0.0.1,
// discovery requests taken on a port the system chooses.
#pragma once

#include "shell/Application.h"
#include "support/LoopbackPeer.h"

#include <cstdint>
#include <initializer_list>

namespace ferrolink::test {

struct LoopbackPeers {
    Endpoints endpoints() const
    {
        Endpoints endpoints;
        endpoints.controlPort = freeTcpPort();
        endpoints.radioAddress = "127.0.0.1";
        endpoints.radioControlPort = radioControl.port();
        endpoints.radioDataPort = radioData.port();
        endpoints.clientAddress = "127.0.0.1";
        endpoints.clientDataPort = clientData.port();
        endpoints.discoveryPort = 0;
        endpoints.discoveryAnswerPort = discoveryClient.port();
        return endpoints;
    }

    QtUdpPeer radioControl;
    QtUdpPeer radioData;
    QtUdpPeer clientData;
    QtUdpPeer discoveryClient;
};

// The 22-byte control block the radio should get: "St", the tuning word
// (least significant byte first) twice, then the fixed bytes and the rate code.
inline Datagram controlBlock(std::initializer_list<std::uint8_t> word, std::uint8_t rateCode)
{
    Datagram block = {'S', 't'};
    block.insert(block.end(), word);
    block.insert(block.end(), word);
    block.insert(block.end(), {0x06, 0x06, rateCode, 0x04, 0, 0, 0, 0, 0, 0, 0, 0});
    return block;
}

} // namespace ferrolink::test

// Ferrolink's three UDP peers (the radio's control and data ports, the
// client's data port) played by sockets of the test, and the Endpoints that
// point Application at them: everything on 127.0.0.1.
#pragma once

#include "shell/Application.h"
#include "support/LoopbackPeer.h"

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
        return endpoints;
    }

    UdpPeer radioControl;
    UdpPeer radioData;
    UdpPeer clientData;
};

} // namespace ferrolink::test

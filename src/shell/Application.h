// Application: builds every module once, wires the fixed module graph,
// runs the start sequence and the event loop, and tears everything down.
//
// The control mode (CommandLine) is fixed at construction and picks how
// wire() joins the control channel and the stream: announcing (identity
// message, frequency requests picked out of the bytes, every datagram
// relayed to the fixed client port) or answering (each client's messages
// answered, the stream re-packed for the client that ran it).
//
// Members are declared in creation order, so C++ destroys them in reverse
// order; MainWindow is declared first and goes last. All connections are
// made in one place, wire(). Constructors fire nothing, and nothing is
// connected before every module exists, so an event raised during
// construction reaches no one.
#pragma once

#include "control/AnnouncementTimer.h"
#include "control/ClientSessions.h"
#include "control/ControlServer.h"
#include "control/FrequencyDecoder.h"
#include "control/IdentityAnnouncer.h"
#include "net/UdpEndpoint.h"
#include "radio/RadioControl.h"
#include "relay/PacketFormatter.h"
#include "relay/RateMeter.h"
#include "relay/StreamRelay.h"
#include "shell/CommandLine.h"
#include "shell/InfoWindowOpener.h"
#include "shell/MainWindow.h"
#include "shell/StopSignals.h"

#include <QTimer>

#include <cstdint>
#include <string>

namespace ferrolink {

// Where Ferrolink's peers are. The shipped program always uses these
// built-in values; tests put everything on loopback.
struct Endpoints {
    std::uint16_t controlPort = ControlServer::kDefaultPort;
    std::string radioAddress = "192.168.2.196";
    std::uint16_t radioControlPort = 48248;
    std::uint16_t radioDataPort = 48247;
    std::string clientAddress = "127.0.0.1";
    std::uint16_t clientDataPort = 50;
};

class Application {
public:
    // Room for a quarter of a second of the radio's fastest stream (about
    // 1,000 datagrams with the kernel's bookkeeping), so a busy window
    // loses nothing.
    static constexpr int kRadioDataReceiveBuffer = 4 * 1024 * 1024;

    explicit Application(const Endpoints& endpoints = Endpoints{});
    Application(ControlMode mode, const Endpoints& endpoints);

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void start();
    int run();

    MainWindow& mainWindow() { return m_mainWindow; }
    ControlServer& controlServer() { return m_controlServer; }
    UdpEndpoint& radioControlSocket() { return m_radioControlSocket; }
    UdpEndpoint& radioDataSocket() { return m_radioDataSocket; }
    UdpEndpoint& clientDataSocket() { return m_clientDataSocket; }
    const RateMeter& rateMeter() const { return m_rateMeter; }
    const ClientSessions& clientSessions() const { return m_clientSessions; }
    ControlMode mode() const { return m_mode; }

private:
    void wire();
    void wireAnnouncing();
    void wireAnswering();
    void aimStream(ClientId client, SampleFormat format, std::uint16_t dataPort);
    void runStartFanOut();
    void openSockets();

    ControlMode m_mode;
    MainWindow m_mainWindow;
    ControlServer m_controlServer;
    IdentityAnnouncer m_identityAnnouncer;
    AnnouncementTimer m_announcementTimer;
    QTimer m_announcementClock;
    FrequencyDecoder m_frequencyDecoder;
    UdpEndpoint m_radioControlSocket;
    UdpEndpoint m_radioDataSocket;
    UdpEndpoint m_clientDataSocket;
    StreamRelay m_streamRelay;
    RadioControl m_radioControl;
    ClientSessions m_clientSessions{m_radioControl};
    PacketFormatter m_packetFormatter;
    RateMeter m_rateMeter;
    QTimer m_rateClock;
    InfoWindowOpener m_infoOpener;
    StopSignals m_stopSignals;
};

// Name of the top-level object in the generated schema.
using TClassMainForm_15FAA30 = Application;

} // namespace ferrolink

// Application: builds every module once, wires the fixed module graph,
// runs the start sequence and the event loop, and tears everything down.
//
// The control mode (CommandLine) is fixed at construction. The modules both
// modes share are members of their own; each mode's modules are one struct
// (Announcing, Answering), of which only the mode's own is built. wire()
// makes the shared connections and then, in one switch, the mode's.
//
// Members are declared in creation order, so C++ destroys them in reverse
// order; MainWindow is declared first and goes last. All connections are
// made in one place, wire(). Constructors fire nothing, and nothing is
// connected before every module exists, so an event raised during
// construction reaches no one.
#pragma once

#include "config/CommandLine.h"
#include "control/AnnouncementTimer.h"
#include "control/ClientSessions.h"
#include "control/FrequencyDecoder.h"
#include "control/IdentityAnnouncer.h"
#include "discovery/DiscoveryMessage.h"
#include "discovery/DiscoveryResponder.h"
#include "net/DiscoverySocket.h"
#include "net/TcpServer.h"
#include "net/UdpSocket.h"
#include "radio/RadioControl.h"
#include "radio/RadioWatch.h"
#include "radio/StreamSwitch.h"
#include "relay/RateMeter.h"
#include "shell/InfoWindowOpener.h"
#include "shell/MainWindow.h"
#include "shell/StopSignals.h"
#include "stream/DataPath.h"

#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

namespace ferrolink {

// Where Ferrolink's peers are. The built-in values are the radio's and the
// client's; the command line may choose the control port. Tests put
// everything on loopback.
struct Endpoints {
    std::uint16_t controlPort = CommandLine::kAnnouncingPort;
    std::string radioAddress = "192.168.2.196";
    std::uint16_t radioControlPort = 48248;
    std::uint16_t radioDataPort = 48247;
    std::string clientAddress = "127.0.0.1";
    std::uint16_t clientDataPort = 50;
    // Discovery (answering mode only): whether requests are answered, for
    // which local address (0.0.0.0: any), where they arrive and to which
    // port of the asker the answers go.
    bool answersDiscovery = true;
    std::string discoveryAddress = "0.0.0.0";
    std::uint16_t discoveryPort = discovery::kRequestPort;
    std::uint16_t discoveryAnswerPort = discovery::kAnswerPort;
};

class Application {
public:
    // Room for a quarter of a second of the radio's fastest stream (about
    // 1,000 datagrams with the kernel's bookkeeping), so that a stream
    // thread kept from running for a moment (a busy machine) loses nothing.
    static constexpr int kRadioDataReceiveBuffer = 4 * 1024 * 1024;

    explicit Application(const Endpoints& endpoints = Endpoints{});
    Application(ControlMode mode, const Endpoints& endpoints);

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void start();
    int run();

    MainWindow& mainWindow() { return m_mainWindow; }
    TcpServer& controlServer() { return m_controlServer; }
    const DataPath& dataPath() const { return m_dataPath; }
    const RateMeter& rateMeter() const { return m_rateMeter; }
    // The answering mode's sessions (that mode only).
    const ClientSessions& clientSessions() const { return m_answering.value().clientSessions; }
    // The port discovery requests arrive on (that mode only; 0 when closed).
    std::uint16_t discoveryPort() const { return m_answering.value().discoverySocket.port(); }
    ControlMode mode() const { return m_mode; }

private:
    // The default mode: an identity message to every client after each
    // connect, frequency requests picked out of the bytes; the data path
    // relays every radio datagram to the fixed client port.
    struct Announcing {
        IdentityAnnouncer identityAnnouncer;
        AnnouncementTimer announcementTimer;
        QTimer announcementClock;
        FrequencyDecoder frequencyDecoder;
    };
    // The answering mode (--answer): each client's messages answered to
    // that client; the data path re-packs the stream for the client that
    // ran it; the radio streams only while a client runs, and is asked
    // again when it sends nothing then. Discovery requests are answered.
    struct Answering {
        explicit Answering(const Endpoints& endpoints);

        ClientSessions clientSessions;
        RadioWatch radioWatch;
        bool radioStreaming = false; // "rr" sent, "ss" not yet
        std::string radioAddress;    // for messages
        bool answersDiscovery;
        DiscoveryResponder discoveryResponder;
        DiscoverySocket discoverySocket;
    };

    void wire();
    void wireAnnouncing(Announcing& mode);
    void wireAnswering(Answering& mode);
    bool aimStream(ClientId client, SampleFormat format, std::uint16_t dataPort);
    void startStream(Answering& mode, ClientId client, SampleFormat format, std::uint16_t dataPort);
    void stopStream(Answering& mode);
    void runStartFanOut();
    void openSockets();
    void stopSending();
    // The modes' own steps of the start sequence, once the sockets are open
    // and once the control port is; and at close, before the shared
    // sockets close.
    Output<> m_socketsOpened;
    Output<> m_controlPortOpened;
    Output<> m_stopping;

    // Shared by both modes.
    ControlMode m_mode;
    MainWindow m_mainWindow;
    TcpServer m_controlServer;
    UdpSocket m_radioControlSocket;
    DataPath m_dataPath;
    RadioControl m_radioControl;
    StreamSwitch m_streamSwitch;
    RateMeter m_rateMeter;
    QTimer m_rateClock;
    InfoWindowOpener m_infoOpener;
    StopSignals m_stopSignals;
    // One of the two, as the mode says.
    std::optional<Announcing> m_announcing;
    std::optional<Answering> m_answering;
};

} // namespace ferrolink

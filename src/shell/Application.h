// Application: builds every module once, wires the fixed module graph,
// runs the start sequence and the event loop, and tears everything down.
//
// The control mode and the presentation (CommandLine) are fixed at
// construction. The modules both modes share are members of their own; each
// mode's modules are one struct (Announcing, Answering), of which only the
// mode's own is built. The windows are one struct too, built only with
// Presentation::Windows: headless, Application builds no widget at all and
// needs no more than a QCoreApplication. wire() makes the shared
// connections, the windows' if there are windows, and then, in one switch,
// the mode's.
//
// Headless, start() runs the start fan-out itself, and SIGINT/SIGTERM shut
// down in the same order as closing the main window (the stream's thread
// halted, "ss", the sockets closed) and end the event loop. What happens is
// told on the log (Log): the start, the radio's tuning and rates, the
// stream's runs and stops, the exit.
//
// Members are declared in creation order, so C++ destroys them in reverse
// order; the windows are declared first and go last. All connections are
// made in one place, wire(). Constructors fire nothing, and nothing is
// connected before every module exists, so an event raised during
// construction reaches no one.
#pragma once

#include "answer/ClientSessions.h"
#include "answer/StreamPlanner.h"
#include "config/CommandLine.h"
#include "control/AnnouncementTimer.h"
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
#include "shell/InfoWindowOpener.h"
#include "shell/MainWindow.h"
#include "shell/RateMeter.h"
#include "shell/StopSignals.h"
#include "stream/DataPath.h"
#include "stream/LossReport.h"

#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>

namespace ferrolink {

// Where Ferrolink's peers are. The built-in values are the radio's and the
// client's; the command line may choose the control port, the address it
// listens on and the radio's address. Tests put everything on loopback.
struct Endpoints {
    std::uint16_t controlPort = CommandLine::kAnnouncingPort;
    std::size_t controlPortCount = 1; // consecutive control ports from controlPort (--receivers)
    std::string listenAddress = ipv4::kAnyAddress;
    std::string radioAddress = CommandLine::kRadioAddress;
    std::uint16_t radioControlPort = 48248;
    std::uint16_t radioDataPort = 48247;
    std::string clientAddress = "127.0.0.1";
    std::uint16_t clientDataPort = 50; // the default mode's
    // Discovery (answering mode only): whether requests are answered, for
    // which local address (0.0.0.0: any), where they arrive and to which
    // port of the asker the answers go.
    bool answersDiscovery = true;
    std::string discoveryAddress = ipv4::kAnyAddress;
    std::uint16_t discoveryPort = discovery::kRequestPort;
    std::uint16_t discoveryAnswerPort = discovery::kAnswerPort;
};

class Application {
public:
    // Room for a quarter of a second of the radio's fastest stream (about
    // 1,000 datagrams with the kernel's bookkeeping), so that a stream
    // thread kept from running for a moment (a busy machine) loses nothing.
    static constexpr int kRadioDataReceiveBuffer = 4 * 1024 * 1024;

    // Ticks of the shared one-second clock: the window's figure, the log's
    // summaries, the radio's watch.
    static constexpr int kTickIntervalMs = 1000;
    // Ticks without a stream after which kept converters are let go.
    static constexpr int kIdleTicksBeforeRelease = 10;

    Application(ControlMode mode, const Endpoints& endpoints, Presentation presentation = Presentation::Windows);

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Answering mode: the radio stays at this centre and 960 kHz from the
    // start on, whatever clients ask (--centre); call before start().
    void fixRadioCentre(std::int32_t centreHz);
    void start();
    int run();

    // The main window (Presentation::Windows only).
    MainWindow& mainWindow() { return m_windows.value().mainWindow; }
    bool hasWindows() const { return m_windows.has_value(); }
    TcpServer& controlServer() { return m_controlServer; }
    const DataPath& dataPath() const { return m_dataPath; }
    // The answering mode's sessions (that mode only).
    const ClientSessions& clientSessions() const { return m_answering.value().clientSessions; }
    // The port discovery requests arrive on (that mode only; 0 when closed).
    std::uint16_t discoveryPort() const { return m_answering.value().discoverySocket.port(); }

private:
    // The default mode: an identity message to every client after each
    // connect, frequency requests picked out of the bytes; the data path
    // relays every radio datagram to the fixed client port.
    struct Announcing {
        explicit Announcing(const Endpoints& endpoints);

        IdentityAnnouncer identityAnnouncer;
        AnnouncementTimer announcementTimer;
        QTimer announcementClock;
        FrequencyDecoder frequencyDecoder;
        RateMeter rateMeter;
        std::string clientDestination; // "address:port", for the log
    };
    // The answering mode (--answer): each client's messages answered to
    // that client; the stream's rules (StreamPlanner) decide where the
    // stream goes and what the radio is set to; the radio streams only
    // while a client runs, and is asked again when it sends nothing then.
    // Discovery requests are answered.
    struct Answering {
        explicit Answering(const Endpoints& endpoints);

        ClientSessions clientSessions;
        StreamPlanner streamPlanner;
        std::uint64_t pairsShown = 0;              // the data path's pair count at the last tick
        std::size_t streamsShown = 0;              // channels running at the last tick
        int idleTicks = 0;                         // ticks since a channel last ran
        std::string lossText;                      // what was lost from the radio, as last told
        std::optional<std::int32_t> fixedCentreHz; // --centre
        RadioWatch radioWatch;
        bool answersDiscovery;
        DiscoveryResponder discoveryResponder;
        DiscoverySocket discoverySocket;
    };
    struct Windows {
        Windows()
            : infoOpener(mainWindow.infoWindow())
        {
        }
        MainWindow mainWindow;
        InfoWindowOpener infoOpener;
    };

    void wire();
    void wireWindows(Windows& windows);
    void wireAnnouncing(Announcing& mode);
    void wireAnswering(Answering& mode);
    // The radio's settings, each shown in the window (if any) and logged.
    void tune(std::int32_t frequencyHz);
    void chooseRate(RateChoice choice);                // the window's choice: also back to 14 MHz
    void setRateCode(int code);                        // a client's rate request
    void moveRadio(RadioState state, const char* why); // for several clients' streams
    void showRate(const std::string& text);            // in the window, if any
    void showStatus(const Answering& mode);            // the answering mode's status line
    void reportLoss();                                 // the data path's loss counters to the log and the window
    void showLoss(const std::string& text);            // the radio's datagrams lost since start, likewise
    void runStartFanOut();
    void openSockets();
    void shutDown();
    void stopSending();
    // The modes' own steps of the start sequence, once the sockets are open
    // and once the control port is; and at close, before the shared
    // sockets close.
    Output<> m_socketsOpened;
    Output<> m_controlPortOpened;
    Output<> m_stopping;

    // Shared by both modes.
    ControlMode m_mode;
    std::string m_radioAddress;
    std::optional<Windows> m_windows;
    TcpServer m_controlServer;
    UdpSocket m_radioControlSocket;
    DataPath m_dataPath;
    RadioControl m_radioControl;
    StreamSwitch m_streamSwitch;
    QTimer m_clock; // one tick a second
    LossReport m_lossReport;
    StopSignals m_stopSignals;
    bool m_shutDown = false;
    // One of the two, as the mode says.
    std::optional<Announcing> m_announcing;
    std::optional<Answering> m_answering;
};

} // namespace ferrolink

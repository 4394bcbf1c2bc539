#include "shell/Application.h"

#include "base/Log.h"
#include "base/Text.h"
#include "radio/SampleRates.h"
#include "shell/InfoWindow.h"

#include <QCoreApplication>

#include <utility>

namespace ferrolink {

namespace {

const char* formatName(SampleFormat format)
{
    if (format.wide)
        return format.large ? "24-bit large" : "24-bit small";
    return format.large ? "16-bit large" : "16-bit small";
}

std::string addressAndPort(const std::string& address, std::uint16_t port)
{
    return address + ':' + std::to_string(port);
}

} // namespace

Application::Answering::Answering(const Endpoints& endpoints)
    : answersDiscovery(endpoints.answersDiscovery)
    , discoverySocket({"DiscoverySocket", endpoints.discoveryAddress, endpoints.discoveryPort,
                       endpoints.discoveryAnswerPort})
{
}

Application::Application(const Endpoints& endpoints)
    : Application(ControlMode::Announcing, endpoints)
{
}

Application::Application(ControlMode mode, const Endpoints& endpoints, Presentation presentation)
    : m_mode(mode)
    , m_radioAddress(endpoints.radioAddress)
    , m_clientDestination(addressAndPort(endpoints.clientAddress, endpoints.clientDataPort))
    // Answering clients wait for each reply before they ask again.
    , m_controlServer({"ControlServer", endpoints.controlPort, endpoints.listenAddress,
                       mode == ControlMode::Answering})
    , m_radioControlSocket({"RadioControlSocket", endpoints.radioAddress, endpoints.radioControlPort})
    , m_dataPath({{"RadioDataSocket", endpoints.radioAddress, endpoints.radioDataPort, kRadioDataReceiveBuffer},
                  {"ClientDataSocket", endpoints.clientAddress, endpoints.clientDataPort}})
{
    if (presentation == Presentation::Windows)
        m_windows.emplace();
    switch (m_mode) {
    case ControlMode::Announcing:
        m_announcing.emplace();
        m_announcing->announcementClock.setInterval(AnnouncementTimer::kIntervalMs);
        m_announcing->announcementClock.setTimerType(Qt::PreciseTimer);
        break;
    case ControlMode::Answering:
        m_answering.emplace(endpoints);
        break;
    }
    m_rateClock.setInterval(RateMeter::kTickIntervalMs);
    m_rateClock.setTimerType(Qt::PreciseTimer);
    wire();
    // Runs from construction; its ticks wait for the event loop.
    m_rateClock.start();
}

void Application::wire()
{
    // Shell: a stop signal closes the main window, whose close shuts down
    // (and the last window closed ends the event loop); headless, it shuts
    // down and ends the loop itself.
    if (m_windows)
        wireWindows(*m_windows);
    m_stopSignals.stopRequested.connect([this] {
        if (m_windows) {
            m_windows->mainWindow.close();
            return;
        }
        shutDown();
        QCoreApplication::quit();
    });

    // Radio: control blocks, the stream's start and stop
    m_radioControl.blockReady.connect([this](ByteView block) { m_radioControlSocket.send(block); });
    m_streamSwitch.starting.connect([this] { m_dataPath.restartNumbering(); });
    m_streamSwitch.toRadio.connect([this](ByteView message) { m_dataPath.sendToRadio(message); });

    // The log's summaries of the lines it held back, checked every second.
    QObject::connect(&m_rateClock, &QTimer::timeout, [] { Log::instance().tick(); });

    // The radio's datagrams lost on the way in: what is new to the log, the
    // total since start to the window, each tick.
    QObject::connect(&m_rateClock, &QTimer::timeout, [this] { reportLoss(); });
    m_lossReport.lost.connect(
        [](std::uint64_t unread, std::uint64_t gaps, double seconds) { Log::instance().radioLost(unread, gaps, seconds); });
    m_lossReport.totalText.connect([this](const std::string& text) { showLoss(text); });

    // The one place where the mode makes a difference (each mode also shows
    // its own figure on the rate clock's tick).
    switch (m_mode) {
    case ControlMode::Announcing:
        wireAnnouncing(*m_announcing);
        break;
    case ControlMode::Answering:
        wireAnswering(*m_answering);
        break;
    }
}

void Application::wireWindows(Windows& windows)
{
    MainWindow& window = windows.mainWindow;
    window.created.connect([this] { runStartFanOut(); });
    window.closeRequested.connect([this] { shutDown(); });
    window.rateChosen.connect([this](RateChoice choice) { chooseRate(choice); });
    window.infoPressed.connect([&windows] { windows.infoOpener.showInfo(); });
}

void Application::wireAnnouncing(Announcing& mode)
{
    // Control channel: the server's client ids play no part here.
    m_controlServer.accepted.connect([&mode](ClientId) { mode.announcementTimer.start(); });
    m_controlServer.chunkReceived.connect([&mode](ClientId, ByteView chunk) { mode.frequencyDecoder.feed(chunk); });
    mode.announcementTimer.startClock.connect([&mode] { mode.announcementClock.start(); });
    mode.announcementTimer.stopClock.connect([&mode] { mode.announcementClock.stop(); });
    QObject::connect(&mode.announcementClock, &QTimer::timeout, [&mode] { mode.announcementTimer.onTick(); });
    mode.announcementTimer.tick.connect([&mode] { mode.identityAnnouncer.announce(); });
    mode.identityAnnouncer.messageReady.connect([this](ByteView message) { m_controlServer.broadcast(message); });
    mode.frequencyDecoder.frequencyDecoded.connect([this](std::int32_t frequencyHz) { tune(frequencyHz); });

    // Stream: every datagram relayed to the fixed client port from the
    // start, then "rr"; the display counts the packets sent.
    m_socketsOpened.connect([this] {
        m_dataPath.relay();
        Log::instance().relaying(m_clientDestination);
        m_streamSwitch.start();
    });
    QObject::connect(&m_rateClock, &QTimer::timeout, [this, &mode] {
        mode.rateMeter.countTotal(m_dataPath.counters().packets);
        mode.rateMeter.onTick();
    });
    mode.rateMeter.rateText.connect([this](const std::string& text) { showRate(text); });
}

void Application::wireAnswering(Answering& mode)
{
    // Control channel: each client's messages answered to that client
    ClientSessions& sessions = mode.clientSessions;
    m_controlServer.accepted.connect([&sessions](ClientId client) { sessions.addClient(client); });
    m_controlServer.chunkReceived.connect([&sessions](ClientId client, ByteView chunk) { sessions.feed(client, chunk); });
    m_controlServer.gone.connect([&sessions](ClientId client) { sessions.removeClient(client); });
    sessions.replyReady.connect([this](ClientId client, ByteView reply) { m_controlServer.sendTo(client, reply); });
    sessions.disconnectRequested.connect([this](ClientId client) {
        m_controlServer.disconnect(client, "its control messages cannot be framed");
    });
    sessions.tuneRequested.connect([this](std::int32_t frequencyHz) { tune(frequencyHz); });
    sessions.rateChosen.connect([this, &mode](ClientId client, ServedRate rate) {
        if (mode.clientSessions.streamingClient() == client)
            mode.streamHz = rate.clientHz; // its running stream follows
        setRateCode(rate.code);
    });
    // Requests read back what the radio was last told, whoever told it; a
    // running stream follows the radio's rate and its client's.
    m_radioControl.stateChanged.connect([this, &mode](RadioState state) {
        mode.clientSessions.setRadioState(state);
        const std::uint32_t radioHz = SampleRates::rateOf(state.rateCode);
        m_dataPath.setRates(radioHz, mode.streamHz != 0 ? mode.streamHz : radioHz);
    });
    sessions.streamStarted.connect(
        [this, &mode](ClientId client, StreamRequest request) { startStream(mode, client, request); });
    sessions.streamStopped.connect([this, &mode] { stopStream(mode); });

    // Stream: re-packed, at the rate it asked for, for the running client.
    // The radio streams only while a client runs ("rr" on its run, "ss" when
    // the stream ends; none at start); one that sends nothing meanwhile is
    // asked again once a second. The display shows the samples per second
    // the client gets.
    mode.radioWatch.resend.connect([this] {
        m_radioControl.resend();
        m_streamSwitch.start();
    });
    mode.radioWatch.quiet.connect([this] { Log::instance().radioQuiet(m_radioAddress); });
    mode.radioWatch.back.connect([this] { Log::instance().radioBack(m_radioAddress); });
    QObject::connect(&m_rateClock, &QTimer::timeout, [this, &mode] {
        const DataPath::Counters counters = m_dataPath.counters();
        showRate(integerToText(static_cast<std::int64_t>(counters.pairs - mode.pairsShown)));
        mode.pairsShown = counters.pairs;
        mode.radioWatch.onTick(counters.datagrams);
    });
    m_stopping.connect([&mode] { mode.radioWatch.want(false); });

    // Discovery: answered once the control port listens, with its port;
    // without a control port there is nothing to find.
    if (!mode.answersDiscovery)
        return;
    m_controlPortOpened.connect([this, &mode] {
        if (!m_controlServer.isListening())
            return;
        mode.discoveryResponder.setControlPort(m_controlServer.port());
        mode.discoverySocket.open();
    });
    mode.discoverySocket.requestReceived.connect(
        [&mode](ByteView datagram, std::uint32_t source, std::uint32_t localAddress) {
            mode.discoveryResponder.respond(datagram, source, localAddress, AnswerLimiter::Clock::now());
        });
    mode.discoveryResponder.answerReady.connect(
        [&mode](std::uint32_t asker, ByteView answer) { mode.discoverySocket.sendTo(asker, answer); });
    m_stopping.connect([&mode] { mode.discoverySocket.close(); });
}

void Application::showRate(const std::string& text)
{
    if (m_windows)
        m_windows->mainWindow.showRate(text);
}

void Application::reportLoss()
{
    const DataPath::Counters counters = m_dataPath.counters();
    m_lossReport.onTick(counters.lostUnread, counters.lostGaps, counters.lostPairs,
                        SampleRates::rateOf(m_radioControl.currentRateCode()));
}

void Application::showLoss(const std::string& text)
{
    // The default mode's main window keeps its look; the Info window tells.
    if (!m_windows)
        return;
    if (m_mode == ControlMode::Answering)
        m_windows->mainWindow.showStatus(text);
    else
        m_windows->mainWindow.infoWindow().showLoss(text);
}

void Application::tune(std::int32_t frequencyHz)
{
    if (m_windows)
        m_windows->mainWindow.showFrequency(frequencyHz);
    m_radioControl.tune(frequencyHz);
    Log::instance().tuned(frequencyHz);
}

void Application::chooseRate(RateChoice choice)
{
    m_radioControl.selectRate(choice);
    Log::instance().rateSet(SampleRates::rateOf(m_radioControl.currentRateCode()));
    Log::instance().tuned(m_radioControl.frequency());
}

void Application::setRateCode(int code)
{
    m_radioControl.setRateCode(code);
    if (m_windows)
        m_windows->mainWindow.markRate(SampleRates::windowChoice(code));
    Log::instance().rateSet(SampleRates::rateOf(code));
}

bool Application::aimStream(ClientId client, const StreamRequest& request)
{
    // The client's own address, from its connection; the port it named, or
    // else the port it connected to.
    const std::string address = m_controlServer.peerAddress(client);
    const std::uint16_t port = request.dataPort != 0 ? request.dataPort : m_controlServer.port();
    // Its rate: the one it set, served from the radio rate above it (which
    // another client may have left elsewhere meanwhile), or else the
    // radio's own, which it then follows.
    int code = m_radioControl.currentRateCode();
    std::uint32_t clientHz = SampleRates::rateOf(code);
    if (request.rateHz != 0) {
        const ServedRate served = SampleRates::serve(request.rateHz);
        code = served.code;
        clientHz = served.clientHz;
    }
    m_answering->streamHz = request.rateHz != 0 ? clientHz : 0;
    if (address.empty() || !m_dataPath.format(request.format, address, port, SampleRates::rateOf(code), clientHz))
        return false;
    m_streamDestination = addressAndPort(address, port);
    Log::instance().runStarted(formatName(request.format), clientHz, m_streamDestination);
    if (code != m_radioControl.currentRateCode())
        setRateCode(code);
    return true;
}

void Application::startStream(Answering& mode, ClientId client, const StreamRequest& request)
{
    // The client's frequency and rate have reached the radio already: its
    // sets were answered, and their blocks sent, before its run (and the
    // radio's rate set again above if another client had moved it).
    if (!aimStream(client, request)) {
        stopStream(mode);
        return;
    }
    mode.radioWatch.want(true);
    // Once per stream: another client's run takes the stream over.
    if (!mode.radioStreaming) {
        mode.radioStreaming = true;
        m_streamSwitch.start();
    }
}

void Application::stopStream(Answering& mode)
{
    m_dataPath.stop();
    if (!m_streamDestination.empty())
        Log::instance().runStopped(std::exchange(m_streamDestination, {}));
    mode.radioWatch.want(false);
    if (mode.radioStreaming) {
        mode.radioStreaming = false;
        m_streamSwitch.stop();
    }
}

void Application::start()
{
    Log::instance().started(m_mode == ControlMode::Answering ? "answering" : "announcing",
                            m_controlServer.listenAddress(), m_controlServer.port(), m_radioAddress);
    if (!m_windows) {
        runStartFanOut();
        return;
    }
    m_windows->mainWindow.runStartHandler();
    m_windows->mainWindow.infoWindow().runStartHandler();
}

void Application::runStartFanOut()
{
    if (m_windows)
        m_windows->infoOpener.closeInfo();
    openSockets();
    m_socketsOpened.fire();
    m_controlServer.open();
    m_controlPortOpened.fire();
    if (!m_windows) {
        chooseRate(RateChoice::Rate100kHz);
        return;
    }
    // As a click: the window marks the choice and fires rateChosen.
    m_windows->mainWindow.infoWindow().centreOverOwner();
    m_windows->mainWindow.chooseRate(RateChoice::Rate100kHz);
}

void Application::openSockets()
{
    m_radioControlSocket.open();
    m_dataPath.open();
}

void Application::shutDown()
{
    if (std::exchange(m_shutDown, true))
        return;
    // Nothing reaches a client once "ss" is out: the stream's thread ends
    // first.
    m_dataPath.halt();
    m_streamSwitch.stop();
    stopSending();
    reportLoss(); // what the thread counted since the last tick
    Log::instance().flush();
    Log::instance().exiting();
}

void Application::stopSending()
{
    // "ss" is the last datagram toward the radio and nothing reaches a client
    // after it. Events already pending when the window closed (client
    // chunks, ticks) are still dispatched before the event loop ends, so
    // every sending socket is shut now rather than at destruction.
    m_stopping.fire();
    m_controlServer.close();
    m_radioControlSocket.close();
    m_dataPath.close();
}

int Application::run()
{
    return QCoreApplication::exec();
}

} // namespace ferrolink

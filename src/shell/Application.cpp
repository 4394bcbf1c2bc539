#include "shell/Application.h"

#include "radio/SampleRates.h"
#include "shell/InfoWindow.h"

#include <QApplication>

#include <cstdio>

namespace ferrolink {

namespace {

// The radio's data stopping while a client runs (a warning) and coming back
// (an event): one line each on standard error, written in one place so that
// both move to a logging module together.
void reportRadioData(bool flowing, const std::string& radioAddress)
{
    if (flowing)
        std::fprintf(stderr, "the radio at %s sends again\n", radioAddress.c_str());
    else
        std::fprintf(stderr, "ferrolink: the radio at %s sends nothing; asking it again every second\n",
                     radioAddress.c_str());
}

} // namespace

Application::Answering::Answering(const Endpoints& endpoints)
    : radioAddress(endpoints.radioAddress)
    , answersDiscovery(endpoints.answersDiscovery)
    , discoverySocket({"DiscoverySocket", endpoints.discoveryAddress, endpoints.discoveryPort,
                       endpoints.discoveryAnswerPort})
{
}

Application::Application(const Endpoints& endpoints)
    : Application(ControlMode::Announcing, endpoints)
{
}

Application::Application(ControlMode mode, const Endpoints& endpoints)
    : m_mode(mode)
    , m_controlServer({"ControlServer", endpoints.controlPort})
    , m_radioControlSocket({"RadioControlSocket", endpoints.radioAddress, endpoints.radioControlPort})
    , m_dataPath({{"RadioDataSocket", endpoints.radioAddress, endpoints.radioDataPort, kRadioDataReceiveBuffer},
                  {"ClientDataSocket", endpoints.clientAddress, endpoints.clientDataPort}})
    , m_infoOpener(m_mainWindow.infoWindow())
{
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
    // Shell
    m_mainWindow.created.connect([this] { runStartFanOut(); });
    m_mainWindow.closeRequested.connect([this] {
        // Nothing reaches a client once "ss" is out: the stream's thread
        // ends first.
        m_dataPath.halt();
        m_streamSwitch.stop();
        stopSending();
    });
    m_mainWindow.rateChosen.connect([this](RateChoice choice) { m_radioControl.selectRate(choice); });
    m_mainWindow.infoPressed.connect([this] { m_infoOpener.showInfo(); });
    m_stopSignals.stopRequested.connect([this] { m_mainWindow.close(); });

    // Radio: control blocks, the stream's start and stop
    m_radioControl.blockReady.connect([this](ByteView block) { m_radioControlSocket.send(block); });
    m_streamSwitch.toRadio.connect([this](ByteView message) { m_dataPath.sendToRadio(message); });

    // The rate display (each mode feeds the meter on the clock's tick)
    m_rateMeter.rateText.connect([this](const std::string& text) { m_mainWindow.showRate(text); });

    // The one place where the mode makes a difference.
    switch (m_mode) {
    case ControlMode::Announcing:
        wireAnnouncing(*m_announcing);
        break;
    case ControlMode::Answering:
        wireAnswering(*m_answering);
        break;
    }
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
    mode.frequencyDecoder.frequencyDecoded.connect([this](std::int32_t frequencyHz) {
        m_mainWindow.showFrequency(frequencyHz);
        m_radioControl.tune(frequencyHz);
    });

    // Stream: every datagram relayed to the fixed client port from the
    // start, then "rr"; the display counts the packets sent.
    m_socketsOpened.connect([this] {
        m_dataPath.relay();
        m_streamSwitch.start();
    });
    QObject::connect(&m_rateClock, &QTimer::timeout, [this] {
        m_rateMeter.countTotal(m_dataPath.counters().packets);
        m_rateMeter.onTick();
    });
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
    sessions.tuneRequested.connect([this](std::int32_t frequencyHz) {
        m_mainWindow.showFrequency(frequencyHz);
        m_radioControl.tune(frequencyHz);
    });
    sessions.rateCodeChosen.connect([this](int code) {
        m_radioControl.setRateCode(code);
        m_mainWindow.markRate(SampleRates::windowChoice(code));
    });
    // Requests read back what the radio was last told, whoever told it.
    m_radioControl.stateChanged.connect([&sessions](RadioState state) { sessions.setRadioState(state); });
    sessions.streamStarted.connect([this, &mode](ClientId client, SampleFormat format, std::uint16_t dataPort) {
        startStream(mode, client, format, dataPort);
    });
    sessions.streamStopped.connect([this, &mode] { stopStream(mode); });

    // Stream: re-packed for the running client. The radio streams only
    // while a client runs ("rr" on its run, "ss" when the stream ends; none
    // at start); one that sends nothing meanwhile is asked again once a
    // second. The display counts the radio's datagrams (240 samples each),
    // whatever the client's format.
    mode.radioWatch.resend.connect([this] {
        m_radioControl.resend();
        m_streamSwitch.start();
    });
    mode.radioWatch.quiet.connect([&mode] { reportRadioData(false, mode.radioAddress); });
    mode.radioWatch.back.connect([&mode] { reportRadioData(true, mode.radioAddress); });
    QObject::connect(&m_rateClock, &QTimer::timeout, [this, &mode] {
        const std::uint64_t datagrams = m_dataPath.counters().datagrams;
        m_rateMeter.countTotal(datagrams);
        m_rateMeter.onTick();
        mode.radioWatch.onTick(datagrams);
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

bool Application::aimStream(ClientId client, SampleFormat format, std::uint16_t dataPort)
{
    // The client's own address, from its connection; the port it named, or
    // else the port it connected to.
    const std::string address = m_controlServer.peerAddress(client);
    const std::uint16_t port = dataPort != 0 ? dataPort : m_controlServer.port();
    return !address.empty() && m_dataPath.format(format, address, port);
}

void Application::startStream(Answering& mode, ClientId client, SampleFormat format, std::uint16_t dataPort)
{
    // The client's frequency and rate have reached the radio already: its
    // sets were answered, and their blocks sent, before its run.
    if (!aimStream(client, format, dataPort)) {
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
    mode.radioWatch.want(false);
    if (mode.radioStreaming) {
        mode.radioStreaming = false;
        m_streamSwitch.stop();
    }
}

void Application::start()
{
    m_mainWindow.runStartHandler();
    m_mainWindow.infoWindow().runStartHandler();
}

void Application::runStartFanOut()
{
    m_infoOpener.closeInfo();
    openSockets();
    m_socketsOpened.fire();
    m_controlServer.open();
    m_controlPortOpened.fire();
    m_mainWindow.infoWindow().centreOverOwner();
    m_mainWindow.chooseRate(RateChoice::Rate100kHz);
}

void Application::openSockets()
{
    m_radioControlSocket.open();
    m_dataPath.open();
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
    return QApplication::exec();
}

} // namespace ferrolink

#include "shell/Application.h"

#include "base/Text.h"
#include "radio/SampleRates.h"
#include "shell/InfoWindow.h"

#include <QApplication>

namespace ferrolink {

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
        m_answering.emplace();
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
    QObject::connect(&m_rateClock, &QTimer::timeout, [this, &mode] {
        mode.rateMeter.countTotal(m_dataPath.counters().packets);
        mode.rateMeter.onTick();
    });
    mode.rateMeter.rateText.connect([this](const std::string& text) { m_mainWindow.showRate(text); });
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
    sessions.rateChosen.connect([this, &mode](ClientId client, ServedRate rate) {
        if (mode.clientSessions.streamingClient() == client)
            mode.streamHz = rate.clientHz; // its running stream follows
        setRadioRate(rate.code);
    });
    // Requests read back what the radio was last told, whoever told it; a
    // running stream follows the radio's rate and its client's.
    m_radioControl.stateChanged.connect([this, &mode](RadioState state) {
        mode.clientSessions.setRadioState(state);
        const std::uint32_t radioHz = SampleRates::rateOf(state.rateCode);
        m_dataPath.setRates(radioHz, mode.streamHz != 0 ? mode.streamHz : radioHz);
    });
    sessions.streamStarted.connect([this](ClientId client, StreamRequest request) { aimStream(client, request); });
    sessions.streamStopped.connect([this] { m_dataPath.stop(); });

    // Stream: "rr" from the start; re-packed, at the rate it asked for, for
    // the running client. The display shows the samples per second that
    // client gets.
    m_socketsOpened.connect([this] { m_streamSwitch.start(); });
    QObject::connect(&m_rateClock, &QTimer::timeout, [this, &mode] {
        const std::uint64_t pairs = m_dataPath.counters().pairs;
        m_mainWindow.showRate(integerToText(static_cast<std::int64_t>(pairs - mode.pairsShown)));
        mode.pairsShown = pairs;
    });
}

void Application::setRadioRate(int code)
{
    m_radioControl.setRateCode(code);
    m_mainWindow.markRate(SampleRates::windowChoice(code));
}

void Application::aimStream(ClientId client, const StreamRequest& request)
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
        return;
    if (code != m_radioControl.currentRateCode())
        setRadioRate(code);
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
    m_controlServer.close();
    m_radioControlSocket.close();
    m_dataPath.close();
}

int Application::run()
{
    return QApplication::exec();
}

} // namespace ferrolink

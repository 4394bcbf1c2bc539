#include "shell/Application.h"

#include "base/Log.h"
#include "base/Text.h"
#include "radio/SampleRates.h"
#include "shell/InfoWindow.h"

#include <QCoreApplication>

#include <utility>

namespace ferrolink {

namespace {

ChannelSettings channelSettings(const ChannelSetup& setup)
{
    return {setup.format, setup.address, setup.port, setup.radioHz, setup.clientHz, setup.offsetHz};
}

std::string addressAndPort(const std::string& address, std::uint16_t port)
{
    return address + ':' + std::to_string(port);
}

} // namespace

Application::Announcing::Announcing(const Endpoints& endpoints)
    : clientDestination(addressAndPort(endpoints.clientAddress, endpoints.clientDataPort))
{
    announcementClock.setInterval(AnnouncementTimer::kIntervalMs);
    announcementClock.setTimerType(Qt::PreciseTimer);
}

Application::Answering::Answering(const Endpoints& endpoints)
    : answersDiscovery(endpoints.answersDiscovery)
    , discoverySocket(
          {"DiscoverySocket", endpoints.discoveryAddress, endpoints.discoveryPort, endpoints.discoveryAnswerPort})
{
}

Application::Application(ControlMode mode, const Endpoints& endpoints, Presentation presentation)
    : m_mode(mode)
    , m_radioAddress(endpoints.radioAddress)
    // Answering clients wait for each reply before they ask again.
    , m_controlServer({"ControlServer", endpoints.controlPort, endpoints.listenAddress, mode == ControlMode::Answering,
                       endpoints.controlPortCount})
    , m_radioControlSocket({"RadioControlSocket", endpoints.radioAddress, endpoints.radioControlPort})
    , m_dataPath({{"RadioDataSocket", endpoints.radioAddress, endpoints.radioDataPort, kRadioDataReceiveBuffer},
                  {"ClientDataSocket", endpoints.clientAddress, endpoints.clientDataPort}})
{
    if (presentation == Presentation::Windows)
        m_windows.emplace();
    switch (m_mode) {
    case ControlMode::Announcing:
        m_announcing.emplace(endpoints);
        break;
    case ControlMode::Answering:
        m_answering.emplace(endpoints);
        break;
    }
    m_clock.setInterval(kTickIntervalMs);
    m_clock.setTimerType(Qt::PreciseTimer);
    wire();
    // Runs from construction; its ticks wait for the event loop.
    m_clock.start();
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
    QObject::connect(&m_clock, &QTimer::timeout, [] { Log::instance().tick(); });

    // The radio's datagrams lost on the way in: what is new to the log, the
    // total since start to the window, each tick.
    QObject::connect(&m_clock, &QTimer::timeout, [this] { reportLoss(); });
    m_lossReport.lost.connect([](std::uint64_t unread, std::uint64_t gaps, double seconds) {
        Log::instance().radioLost(unread, gaps, seconds);
    });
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
    m_socketsOpened.connect([this, &mode] {
        m_dataPath.relay();
        Log::instance().relaying(mode.clientDestination);
        m_streamSwitch.start();
    });
    QObject::connect(&m_clock, &QTimer::timeout, [this, &mode] {
        mode.rateMeter.countTotal(m_dataPath.counters().packets);
        mode.rateMeter.onTick();
    });
    mode.rateMeter.rateText.connect([this](const std::string& text) { showRate(text); });
}

void Application::wireAnswering(Answering& mode)
{
    // Control channel: each client's messages answered to that client; what
    // they ask of the radio and the stream goes to the stream's rules.
    ClientSessions& sessions = mode.clientSessions;
    StreamPlanner& planner = mode.streamPlanner;
    // Each control port is a receiver of its own (its serial); a client's
    // stream goes by default to the port it came through.
    m_controlServer.accepted.connect([this, &sessions, &planner](ClientId client) {
        planner.addClient(client, {m_controlServer.peerAddress(client), m_controlServer.localPort(client)});
        sessions.addClient(client, ReceiverIdentity::serialFor(m_controlServer.portIndex(client).value_or(0)));
    });
    m_controlServer.chunkReceived.connect(
        [&sessions](ClientId client, ByteView chunk) { sessions.feed(client, chunk); });
    m_controlServer.gone.connect([&sessions](ClientId client) { sessions.removeClient(client); });
    sessions.replyReady.connect([this](ClientId client, ByteView reply) { m_controlServer.sendTo(client, reply); });
    sessions.disconnectRequested.connect(
        [this](ClientId client) { m_controlServer.disconnect(client, "its control messages cannot be framed"); });
    sessions.tuneRequested.connect([&planner](ClientId client, std::int32_t hz) { planner.tune(client, hz); });
    sessions.rateChosen.connect([&planner](ClientId client, ServedRate rate) { planner.setRate(client, rate); });
    sessions.runRequested.connect([&planner](ClientId client, const RunRequest& run) { planner.run(client, run); });
    sessions.stopRequested.connect([&planner](ClientId client) { planner.stop(client); });
    sessions.left.connect([&planner](ClientId client) { planner.removeClient(client); });
    planner.streaming.connect(
        [&sessions](ClientId client, bool streaming) { sessions.setStreaming(client, streaming); });

    // The rules' decisions: the radio's settings (shown and logged), each
    // client's channel in the stream's table, "rr"/"ss" and the radio's
    // watch.
    planner.tuneRadio.connect([this](std::int32_t hz) { tune(hz); });
    planner.setRadioRate.connect([this](int code) { setRateCode(code); });
    planner.moveRadio.connect([this](RadioState state, const char* why) { moveRadio(state, why); });
    planner.channelOpened.connect([this, &planner](const ChannelSetup& setup) {
        if (!m_dataPath.openChannel(setup.slot, channelSettings(setup)))
            planner.channelFailed(setup.slot);
    });
    planner.channelRerated.connect([this, &planner](const ChannelSetup& setup) {
        if (!m_dataPath.rerateChannel(setup.slot, channelSettings(setup), setup.mutePairs))
            planner.channelFailed(setup.slot);
    });
    planner.channelRetuned.connect(
        [this](const ChannelSetup& setup) { m_dataPath.retuneChannel(setup.slot, setup.offsetHz, setup.mutePairs); });
    planner.channelSilenced.connect(
        [this](const ChannelSetup& setup) { m_dataPath.silenceChannel(setup.slot, setup.silent); });
    planner.channelClosed.connect([this](std::size_t slot) { m_dataPath.closeChannel(slot); });
    planner.radioWanted.connect([this, &mode](bool wanted) {
        mode.radioWatch.want(wanted);
        // The window's rates would move the radio under the streams.
        if (m_windows)
            m_windows->mainWindow.enableRateChoices(!wanted);
    });
    planner.radioStart.connect([this] { m_streamSwitch.start(); });
    planner.radioStop.connect([this] { m_streamSwitch.stop(); });
    // Requests read back what the radio was last told, whoever told it (a
    // click on the window's rates included); a running stream follows it.
    m_radioControl.stateChanged.connect([&sessions, &planner](RadioState state) {
        sessions.setRadioState(state);
        planner.radioChanged(state);
    });

    // A radio that sends nothing while a client runs is asked again once a
    // second. The display shows the samples per second the client gets.
    mode.radioWatch.resend.connect([this] {
        m_radioControl.resend();
        m_streamSwitch.start();
    });
    mode.radioWatch.quiet.connect([this] { Log::instance().radioQuiet(m_radioAddress); });
    mode.radioWatch.back.connect([this] { Log::instance().radioBack(m_radioAddress); });
    QObject::connect(&m_clock, &QTimer::timeout, [this, &mode] {
        const DataPath::Counters counters = m_dataPath.counters();
        showRate(integerToText(static_cast<std::int64_t>(counters.pairs - mode.pairsShown)));
        mode.pairsShown = counters.pairs;
        const std::size_t streams = mode.streamPlanner.channelCount();
        if (streams != mode.streamsShown) {
            mode.streamsShown = streams;
            showStatus(mode);
        }
        // Converters kept for reuse go, with their memory, once nothing has
        // run for a while, and at once when no client is left to run.
        mode.idleTicks = streams == 0 ? mode.idleTicks + 1 : 0;
        if (mode.idleTicks == kIdleTicksBeforeRelease || (streams == 0 && mode.clientSessions.count() == 0))
            m_dataPath.releaseSpares();
        mode.radioWatch.onTick(counters.datagrams);
    });
    m_stopping.connect([&mode] { mode.radioWatch.want(false); });

    // Discovery: answered once the control port listens, with its ports;
    // without a control port there is nothing to find.
    if (!mode.answersDiscovery)
        return;
    m_controlPortOpened.connect([this, &mode] {
        if (!m_controlServer.isListening())
            return;
        mode.discoveryResponder.setControlPorts(m_controlServer.ports());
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
    if (m_mode == ControlMode::Answering) {
        m_answering->lossText = text;
        showStatus(*m_answering);
    } else
        m_windows->mainWindow.infoWindow().showLoss(text);
}

void Application::showStatus(const Answering& mode)
{
    // The number of streams (the rate beside it is their samples per second
    // together) and what was lost from the radio.
    if (!m_windows)
        return;
    std::string text = mode.lossText;
    if (mode.streamsShown > 1)
        text = integerToText(static_cast<std::int64_t>(mode.streamsShown)) + " streams. " + text;
    m_windows->mainWindow.showStatus(text);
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

void Application::moveRadio(RadioState state, const char* why)
{
    m_radioControl.set(state);
    if (m_windows) {
        m_windows->mainWindow.showFrequency(state.frequencyHz);
        m_windows->mainWindow.markRate(SampleRates::windowChoice(state.rateCode));
    }
    Log::instance().radioMoved(state.frequencyHz, SampleRates::rateOf(state.rateCode), why);
}

void Application::setRateCode(int code)
{
    m_radioControl.setRateCode(code);
    if (m_windows)
        m_windows->mainWindow.markRate(SampleRates::windowChoice(code));
    Log::instance().rateSet(SampleRates::rateOf(code));
}

void Application::fixRadioCentre(std::int32_t centreHz)
{
    if (m_answering)
        m_answering->fixedCentreHz = centreHz;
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
    } else {
        // As a click: the window marks the choice and fires rateChosen.
        m_windows->mainWindow.infoWindow().centreOverOwner();
        m_windows->mainWindow.chooseRate(RateChoice::Rate100kHz);
    }
    // A shared service's fixed centre, from then on.
    if (m_answering && m_answering->fixedCentreHz)
        m_answering->streamPlanner.fixCentre(*m_answering->fixedCentreHz);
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

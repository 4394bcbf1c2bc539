#include "shell/Application.h"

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
    , m_controlServer(endpoints.controlPort)
    , m_radioControlSocket({"RadioControlSocket", endpoints.radioAddress, endpoints.radioControlPort})
    , m_radioDataSocket({"RadioDataSocket", endpoints.radioAddress, endpoints.radioDataPort, true,
                         kRadioDataReceiveBuffer})
    , m_clientDataSocket({"ClientDataSocket", endpoints.clientAddress, endpoints.clientDataPort, false})
    , m_infoOpener(m_mainWindow.infoWindow())
{
    m_announcementClock.setInterval(AnnouncementTimer::kIntervalMs);
    m_announcementClock.setTimerType(Qt::PreciseTimer);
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
    m_mainWindow.closeRequested.connect([this] { m_streamRelay.sendStop(); });
    m_mainWindow.rateChosen.connect([this](RateChoice choice) { m_radioControl.selectRate(choice); });
    m_mainWindow.infoPressed.connect([this] { m_infoOpener.showInfo(); });
    m_stopSignals.stopRequested.connect([this] { m_mainWindow.close(); });

    // Radio control
    m_radioControl.blockReady.connect([this](ByteView block) { m_radioControlSocket.send(block); });

    // Stream start and stop toward the radio, the rate display
    m_streamRelay.toRadio.connect([this](ByteView message) { m_radioDataSocket.send(message); });
    QObject::connect(&m_rateClock, &QTimer::timeout, [this] { m_rateMeter.onTick(); });
    m_rateMeter.rateText.connect([this](const std::string& text) { m_mainWindow.showRate(text); });

    // The one place where the mode makes a difference.
    switch (m_mode) {
    case ControlMode::Announcing:
        wireAnnouncing();
        break;
    case ControlMode::Answering:
        wireAnswering();
        break;
    }
}

void Application::wireAnnouncing()
{
    // Control channel
    m_controlServer.clientConnected.connect([this] { m_announcementTimer.start(); });
    m_controlServer.chunkReceived.connect([this](ByteView chunk) { m_frequencyDecoder.feed(chunk); });
    m_announcementTimer.startClock.connect([this] { m_announcementClock.start(); });
    m_announcementTimer.stopClock.connect([this] { m_announcementClock.stop(); });
    QObject::connect(&m_announcementClock, &QTimer::timeout, [this] { m_announcementTimer.onTick(); });
    m_announcementTimer.tick.connect([this] { m_identityAnnouncer.announce(); });
    m_identityAnnouncer.messageReady.connect([this](ByteView message) { m_controlServer.broadcast(message); });
    m_frequencyDecoder.frequencyDecoded.connect([this](std::int32_t frequencyHz) {
        m_mainWindow.showFrequency(frequencyHz);
        m_radioControl.tune(frequencyHz);
    });

    // Stream relay: every datagram to the fixed client port
    m_radioDataSocket.datagramReceived.connect([this](ByteView datagram) { m_streamRelay.relay(datagram); });
    m_streamRelay.packetReady.connect([this](ByteView packet) {
        m_rateMeter.countPacket();
        m_clientDataSocket.send(packet);
    });
}

void Application::wireAnswering()
{
    // Control channel: each client's messages answered to that client
    m_controlServer.clientAccepted.connect([this](ClientId client) { m_clientSessions.addClient(client); });
    m_controlServer.clientChunkReceived.connect(
        [this](ClientId client, ByteView chunk) { m_clientSessions.feed(client, chunk); });
    m_controlServer.clientGone.connect([this](ClientId client) { m_clientSessions.removeClient(client); });
    m_clientSessions.replyReady.connect(
        [this](ClientId client, ByteView reply) { m_controlServer.sendTo(client, reply); });
    m_clientSessions.disconnectRequested.connect([this](ClientId client) {
        m_controlServer.disconnectClient(client, "its control messages cannot be framed");
    });
    m_clientSessions.tuneRequested.connect([this](std::int32_t frequencyHz) {
        m_mainWindow.showFrequency(frequencyHz);
        m_radioControl.tune(frequencyHz);
    });
    m_clientSessions.rateCodeChosen.connect([this](int code) {
        m_radioControl.setRateCode(code);
        m_mainWindow.markRate(SampleRates::windowChoice(code));
    });
    m_clientSessions.streamStarted.connect([this](ClientId client, SampleFormat format, std::uint16_t dataPort) {
        aimStream(client, format, dataPort);
    });
    m_clientSessions.streamStopped.connect([this] { m_packetFormatter.stop(); });

    // Stream: re-packed for the running client; the display counts the
    // radio's datagrams (240 samples each), whatever the client's format.
    m_radioDataSocket.datagramReceived.connect([this](ByteView datagram) {
        m_rateMeter.countPacket();
        m_packetFormatter.format(datagram);
    });
    m_packetFormatter.packetReady.connect([this](ByteView packet) { m_clientDataSocket.send(packet); });
}

void Application::aimStream(ClientId client, SampleFormat format, std::uint16_t dataPort)
{
    // The client's own address, from its connection; the port it named, or
    // else the port it connected to.
    const std::string address = m_controlServer.peerAddress(client);
    const std::uint16_t port = dataPort != 0 ? dataPort : m_controlServer.port();
    if (address.empty() || !m_clientDataSocket.retarget(address, port)) {
        m_packetFormatter.stop();
        return;
    }
    m_packetFormatter.start(format);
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
    m_controlServer.open();
    m_mainWindow.infoWindow().centreOverOwner();
    m_mainWindow.chooseRate(RateChoice::Rate100kHz);
}

void Application::openSockets()
{
    m_radioControlSocket.open();
    m_radioDataSocket.open();
    m_clientDataSocket.open();
    m_streamRelay.prepareHeader();
    m_streamRelay.sendStart();
}

int Application::run()
{
    return QApplication::exec();
}

} // namespace ferrolink

#include "shell/Application.h"

#include "shell/InfoWindow.h"

#include <QApplication>

namespace ferrolink {

Application::Application(const Endpoints& endpoints)
    : m_controlServer(endpoints.controlPort)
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
    m_mainWindow.closeRequested.connect([this] {
        m_streamRelay.sendStop();
        stopSending();
    });
    m_mainWindow.rateChosen.connect([this](RateChoice choice) { m_radioControl.selectRate(choice); });
    m_mainWindow.infoPressed.connect([this] { m_infoOpener.showInfo(); });
    m_stopSignals.stopRequested.connect([this] { m_mainWindow.close(); });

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

    // Radio control
    m_radioControl.blockReady.connect([this](ByteView block) { m_radioControlSocket.send(block); });

    // Stream relay
    m_radioDataSocket.datagramReceived.connect([this](ByteView datagram) { m_streamRelay.relay(datagram); });
    m_streamRelay.toRadio.connect([this](ByteView message) { m_radioDataSocket.send(message); });
    m_streamRelay.packetReady.connect([this](ByteView packet) {
        m_rateMeter.countPacket();
        m_clientDataSocket.send(packet);
    });
    QObject::connect(&m_rateClock, &QTimer::timeout, [this] { m_rateMeter.onTick(); });
    m_rateMeter.rateText.connect([this](const std::string& text) { m_mainWindow.showRate(text); });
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

void Application::stopSending()
{
    // "ss" is the last datagram toward the radio and nothing reaches a client
    // after it. Events already pending when the window closed (datagrams,
    // client chunks, ticks) are still dispatched before the event loop ends,
    // so every sending socket is shut now rather than at destruction.
    m_controlServer.close();
    m_radioControlSocket.close();
    m_radioDataSocket.close();
    m_clientDataSocket.close();
}

int Application::run()
{
    return QApplication::exec();
}

} // namespace ferrolink

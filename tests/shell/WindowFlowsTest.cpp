// The windows inside Application, built on loopback: the start sequence's
// window steps, the rate choices reaching the radio's control port, the
// Info window flows and the close that hides Info before "ss" goes out.
#include "shell/Application.h"
#include "shell/InfoWindow.h"

#include "support/LoopbackEndpoints.h"

#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <poll.h>

#include <vector>

namespace ferrolink {
namespace {

using test::Datagram;
using test::UdpPeer;

// 22-byte control block for 14,000,000 Hz (tuning word 0x1D2AAAAB) with
// the given rate code.
Datagram block14MHz(std::uint8_t rateCode)
{
    return {'S',  't',      0xAB, 0xAA, 0x2A, 0x1D, 0xAB, 0xAA, 0x2A, 0x1D, 0x06,
            0x06, rateCode, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

bool hasPending(const UdpPeer& peer)
{
    pollfd waiting{peer.fd(), POLLIN, 0};
    return ::poll(&waiting, 1, 0) > 0;
}

// Ferrolink with the radio's two ports and the client's data port played
// by sockets of the test, all on 127.0.0.1.
class WindowFlowsTest : public ::testing::Test, protected test::LoopbackPeers {
protected:
    void SetUp() override { app = std::make_unique<Application>(ControlMode::Announcing, endpoints()); }

    // Starts and lets the event loop handle what the start sequence queued.
    void startAndSettle()
    {
        app->start();
        ASSERT_EQ(radioData.receive(), (Datagram{'r', 'r'}));
        ASSERT_EQ(radioControl.receive(), block14MHz(0x13));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        ASSERT_TRUE(QTest::qWaitFor([this] { return !info().isVisible(); }, 2000));
    }

    MainWindow& window() { return app->mainWindow(); }
    InfoWindow& info() { return app->mainWindow().infoWindow(); }

    std::unique_ptr<Application> app;
};

TEST_F(WindowFlowsTest, StartShowsInfoForAMomentAndTheLoopHidesIt)
{
    EXPECT_FALSE(window().isVisible());
    EXPECT_FALSE(info().isVisible());
    app->start();
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(info().isVisible()); // its own start handler showed it
    EXPECT_EQ(info().pos(), QPoint(398, 139));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !info().isVisible(); }, 2000));
    EXPECT_EQ(info().pos(), QPoint(398, 139));
}

TEST_F(WindowFlowsTest, AfterStart100kHzIsMarkedAndTheDisplaysAreEmpty)
{
    startAndSettle();
    EXPECT_FALSE(window().rateButton(RateChoice::Rate50kHz)->isChecked());
    EXPECT_TRUE(window().rateButton(RateChoice::Rate100kHz)->isChecked());
    EXPECT_FALSE(window().rateButton(RateChoice::Rate200kHz)->isChecked());
    EXPECT_TRUE(window().frequencyDisplay()->text().isEmpty());
    EXPECT_TRUE(window().rateDisplay()->text().isEmpty());
    EXPECT_EQ(window().frameGeometry(), QRect(400, 200, 308, 139));
    // The first tick of the one-second meter shows 0: no stream flows.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window().rateDisplay()->text().isEmpty(); }, 3000));
    EXPECT_EQ(window().rateDisplay()->text(), QStringLiteral("0"));
}

TEST_F(WindowFlowsTest, EachClickOnARateChoiceSendsAControlBlock)
{
    struct Row {
        const char* name;
        RateChoice choice;
        int clicks;
        std::uint8_t rateCode;
    };
    const Row rows[] = {
        {"200kHz twice", RateChoice::Rate200kHz, 2, 0x09},
        {"50kHz once", RateChoice::Rate50kHz, 1, 0x27},
        {"100kHz, marked since start, again", RateChoice::Rate100kHz, 1, 0x13},
    };
    startAndSettle();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < row.clicks; ++i)
            QTest::mouseClick(window().rateButton(row.choice), Qt::LeftButton);
        for (int i = 0; i < row.clicks; ++i)
            EXPECT_EQ(radioControl.receive(), block14MHz(row.rateCode)) << "block " << i + 1;
        EXPECT_FALSE(radioControl.receive(100).has_value());
        EXPECT_TRUE(window().rateButton(row.choice)->isChecked());
    }
}

TEST_F(WindowFlowsTest, InfoShowsCentredOverTheMainWindowAndComesBackWhereItWasDragged)
{
    startAndSettle();
    QTest::mouseClick(window().infoButton(), Qt::LeftButton);
    EXPECT_TRUE(info().isVisible());
    EXPECT_EQ(info().frameGeometry(), QRect(398, 139, 312, 262));

    // Pressing Info again while it is shown leaves it where it is.
    QTest::mouseClick(window().infoButton(), Qt::LeftButton);
    EXPECT_TRUE(info().isVisible());
    EXPECT_EQ(info().pos(), QPoint(398, 139));

    // Drag it by its background, close it, show it again.
    QWidget* background = info().clientArea();
    const QPoint pressAt(20, 240);
    const QPoint screenStart = background->mapToGlobal(pressAt);
    const QPoint by(-150, 60);
    QTest::mousePress(background, Qt::LeftButton, {}, pressAt);
    QTest::mouseMove(background, background->mapFromGlobal(screenStart + by));
    QTest::mouseRelease(background, Qt::LeftButton, {}, background->mapFromGlobal(screenStart + by));
    EXPECT_EQ(info().pos(), QPoint(248, 199));

    QTest::mouseClick(info().closeButton(), Qt::LeftButton);
    EXPECT_FALSE(info().isVisible());
    QTest::mouseClick(window().infoButton(), Qt::LeftButton);
    EXPECT_TRUE(info().isVisible());
    EXPECT_EQ(info().pos(), QPoint(248, 199));

    // Moving the main window does not take the Info window along.
    window().move(100, 100);
    EXPECT_EQ(info().pos(), QPoint(248, 199));
}

TEST_F(WindowFlowsTest, ClosingTheMainWindowHidesInfoBeforeStopIsSentOnce)
{
    startAndSettle();
    QTest::mouseClick(window().infoButton(), Qt::LeftButton);
    ASSERT_TRUE(info().isVisible());

    // Looks at the radio's data port the moment the Info window hides.
    struct HideWatch : QObject {
        const UdpPeer* radioData = nullptr;
        std::vector<bool> stopAlreadySent;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Hide)
                stopAlreadySent.push_back(hasPending(*radioData));
            return false;
        }
    } watch;
    watch.radioData = &radioData;
    info().installEventFilter(&watch);

    EXPECT_TRUE(window().close());
    info().removeEventFilter(&watch);
    EXPECT_EQ(watch.stopAlreadySent, std::vector<bool>{false});
    EXPECT_FALSE(info().isVisible());
    EXPECT_FALSE(window().isVisible());
    EXPECT_EQ(radioData.receive(), (Datagram{'s', 's'}));
    EXPECT_FALSE(radioData.receive(200).has_value());
}

} // namespace
} // namespace ferrolink

// The identity message and the runs of ten announcements after a connect.
#include "control/AnnouncementTimer.h"
#include "control/IdentityAnnouncer.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::appendBytesTo;
using test::hex;

const Bytes kIdentity = hex("0D 20 02 20 48 49 51 53 44 52 20 20 20 20");

TEST(IdentityAnnouncerTest, SameFourteenBytesEveryTime)
{
    IdentityAnnouncer announcer;
    std::vector<Bytes> messages;
    announcer.messageReady.connect(appendBytesTo(messages));

    for (int i = 0; i < 3; ++i)
        announcer.announce();

    ASSERT_EQ(messages.size(), 3u);
    for (const Bytes& message : messages) {
        EXPECT_EQ(test::toHex(message), test::toHex(kIdentity));
        EXPECT_EQ(message.size(), 14u);
    }
}

// The timer wired to the announcer as the application does it, with the
// clock played by the test and the control server's clients reduced to
// message counters. In a script, 'C' is a client connecting (it joins the
// clients, then start() is called) and 'T' is one clock tick. The log holds
// '<' for startClock, 't' for every announcement and '>' for stopClock.
struct Harness {
    AnnouncementTimer timer;
    IdentityAnnouncer announcer;
    std::string log;
    std::vector<int> messagesPerClient;
    bool clockOn = false;

    Harness()
    {
        timer.startClock.connect([this] {
            log += '<';
            clockOn = true;
        });
        timer.stopClock.connect([this] {
            log += '>';
            clockOn = false;
        });
        timer.tick.connect([this] { announcer.announce(); });
        announcer.messageReady.connect([this](ByteView message) {
            log += 't';
            EXPECT_EQ(Bytes(message.begin(), message.end()), kIdentity);
            for (int& count : messagesPerClient)
                ++count;
        });
    }

    void run(const std::string& script)
    {
        for (const char step : script) {
            if (step == 'C') {
                messagesPerClient.push_back(0);
                timer.start();
            } else if (step == 'T') {
                // A real clock only ticks while on; the stray ticks of the
                // rows below stand for a tick already queued at the stop.
                timer.onTick();
            }
        }
    }
};

TEST(AnnouncementTimerTest, RunsOfTenTicks)
{
    struct Case {
        const char* name;
        std::string script;
        std::string log;
        std::vector<int> messagesPerClient;
        bool running;
    };
    const std::string ten(10, 'T');
    const std::string tenTicks(10, 't');
    const Case cases[] = {
        {"nothing before a connect", "TT", "", {}, false},
        {"one client, one run", "C" + ten, "<" + tenTicks + ">", {10}, false},
        {"stray ticks after the stop do nothing", "C" + ten + "TT", "<" + tenTicks + ">", {10}, false},
        {"run not over after nine ticks", "C" + std::string(9, 'T'), "<" + std::string(9, 't'), {9}, true},
        {"second client at tick 4 extends the run", "CTTTTC" + ten, "<tttt" + tenTicks + ">", {14, 10}, false},
        {"second client, run still going",
         "CTTTTC" + std::string(9, 'T'),
         "<tttt" + std::string(9, 't'),
         {13, 9},
         true},
        {"connect before the first tick", "CC" + ten, "<" + tenTicks + ">", {10, 10}, false},
        {"fresh run after the end", "C" + ten + "TC" + ten, "<" + tenTicks + "><" + tenTicks + ">", {20, 10}, false},
        {"third client long after the run",
         "CTTTTC" + ten + "TTC" + ten,
         "<tttt" + tenTicks + "><" + tenTicks + ">",
         {24, 20, 10},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.run(c.script);
        EXPECT_EQ(h.log, c.log);
        EXPECT_EQ(h.messagesPerClient, c.messagesPerClient);
        EXPECT_EQ(h.timer.running(), c.running);
        EXPECT_EQ(h.clockOn, c.running);
    }
}

TEST(AnnouncementTimerTest, StartDuringARunOnlyResetsRemaining)
{
    AnnouncementTimer timer;
    int clockStarts = 0;
    timer.startClock.connect([&] { ++clockStarts; });
    EXPECT_EQ(timer.remaining(), 10);

    timer.start();
    for (int i = 0; i < 4; ++i)
        timer.onTick();
    EXPECT_EQ(timer.remaining(), 6);

    timer.start();
    EXPECT_EQ(timer.remaining(), 10);
    EXPECT_TRUE(timer.running());
    EXPECT_EQ(clockStarts, 1) << "the clock keeps its phase";
}

} // namespace
} // namespace ferrolink

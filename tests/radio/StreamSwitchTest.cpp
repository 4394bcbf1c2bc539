// "rr" and "ss" toward the radio's data port.
#include "radio/StreamSwitch.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

using test::appendBytesTo;
using test::toHex;

TEST(StreamSwitchTest, StartAndStopGoToTheRadio)
{
    StreamSwitch streamSwitch;
    std::vector<Bytes> toRadio;
    streamSwitch.toRadio.connect(appendBytesTo(toRadio));
    streamSwitch.start();
    streamSwitch.stop();
    ASSERT_EQ(toRadio.size(), 2u);
    // "72 72" is ASCII "rr", which starts the stream; "73 73" is "ss", which stops it.
    EXPECT_EQ(toHex(toRadio[0]), "72 72");
    EXPECT_EQ(toHex(toRadio[1]), "73 73");
}

TEST(StreamSwitchTest, StartingIsToldBeforeEachStartOnly)
{
    StreamSwitch streamSwitch;
    std::vector<std::string> order;
    streamSwitch.starting.connect([&] { order.push_back("starting"); });
    streamSwitch.toRadio.connect([&](ByteView message) { order.push_back(toHex(message)); });
    streamSwitch.start();
    streamSwitch.stop();
    streamSwitch.start();
    // One "starting" before each "rr" and none before the "ss".
    EXPECT_EQ(order, (std::vector<std::string>{"starting", "72 72", "73 73", "starting", "72 72"}));
}

} // namespace
} // namespace ferrolink

// "rr" and "ss" toward the radio's data port.
#include "radio/StreamSwitch.h"

#include "TestBytes.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(toHex(toRadio[0]), "72 72");
    EXPECT_EQ(toHex(toRadio[1]), "73 73");
}

} // namespace
} // namespace ferrolink

// The connection mechanism between modules.
#include "base/Output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

TEST(OutputTest, UnconnectedOutputDoesNothing)
{
    // A default Output has no target. isConnected() is false, and fire() returns having done
    // nothing, with a value type or without one.
    Output<int> output;
    EXPECT_FALSE(output.isConnected());
    output.fire(42); // must simply return
    Output<> bare;
    bare.fire();
    EXPECT_FALSE(bare.isConnected());
}

TEST(OutputTest, TargetsRunInConnectionOrderDepthFirst)
{
    std::vector<std::string> log;
    Output<int> outer;
    Output<int> inner;
    // Connected first, but fired only from inside outer's second target.
    inner.connect([&](int v) { log.push_back("inner " + std::to_string(v)); });
    outer.connect([&](int v) { log.push_back("first " + std::to_string(v)); });
    outer.connect([&](int v) {
        log.push_back("second " + std::to_string(v));
        // All of inner's targets run inside this call, so "inner 8" lands between "second 7" and
        // "third 7".
        inner.fire(v + 1); // finishes before the third target starts
    });
    outer.connect([&](int v) { log.push_back("third " + std::to_string(v)); });

    EXPECT_TRUE(outer.isConnected());
    outer.fire(7);
    EXPECT_EQ(log, (std::vector<std::string>{"first 7", "second 7", "inner 8", "third 7"}));
}

TEST(OutputTest, EachTargetGetsItsOwnCopy)
{
    std::vector<std::string> seen;
    Output<std::string> output;
    // Each target takes the string by value. The first target's change reaches neither the second
    // target nor the caller's string.
    output.connect([&](std::string text) {
        text += " changed";
        seen.push_back(text);
    });
    output.connect([&](std::string text) { seen.push_back(text); });

    const std::string original = "192000";
    output.fire(original);
    EXPECT_EQ(seen, (std::vector<std::string>{"192000 changed", "192000"}));
    EXPECT_EQ(original, "192000");
}

} // namespace
} // namespace ferrolink

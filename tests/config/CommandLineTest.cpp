// What the arguments ask for: info box, help, version, mode and port.
#include "config/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ferrolink {
namespace {

using Action = CommandLine::Action;

CommandLine parse(const std::vector<const char*>& args)
{
    return CommandLine::parse(args);
}

TEST(CommandLineTest, ActionsModesAndPorts)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        Action action;
        ControlMode mode;
        std::uint16_t port;
    };
    constexpr auto A = ControlMode::Announcing;
    constexpr auto Q = ControlMode::Answering;
    const Case cases[] = {
        {"no arguments", {}, Action::Run, A, 50},
        {"info switch", {"/ih"}, Action::ShowInfo, A, 50},
        {"info switch wins over help", {"/ih", "--help"}, Action::ShowInfo, A, 50},
        {"info switch only as first argument", {"x", "/ih"}, Action::Run, A, 50},
        {"info switch in upper case starts", {"/IH"}, Action::Run, A, 50},
        {"info switch with a blank starts", {"/ih "}, Action::Run, A, 50},
        {"help", {"--help"}, Action::PrintHelp, A, 50},
        {"short help", {"-h"}, Action::PrintHelp, A, 50},
        {"help after other options", {"--answer", "--help"}, Action::PrintHelp, A, 50},
        {"version", {"--version"}, Action::PrintVersion, A, 50},
        {"unknown arguments start as before", {"--frobnicate", "7"}, Action::Run, A, 50},
        {"answering mode on its own port", {"--answer"}, Action::Run, Q, 50000},
        {"answering mode on port 50", {"--answer", "--port", "50"}, Action::Run, Q, 50},
        {"port before the mode", {"--port=50001", "--answer"}, Action::Run, Q, 50001},
        {"port in the default mode", {"--port", "5050"}, Action::Run, A, 5050},
        {"highest port", {"--port=65535"}, Action::Run, A, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, c.action);
        if (line.action == Action::Run) {
            EXPECT_EQ(line.mode, c.mode);
            EXPECT_EQ(line.controlPort, c.port);
        }
    }
}

TEST(CommandLineTest, DiscoveryOnlyInTheAnsweringModeAndUnlessTurnedOff)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        bool discovery;
    };
    const Case cases[] = {
        {"default mode", {}, false},
        {"answering mode", {"--answer"}, true},
        {"answering mode, turned off", {"--answer", "--no-discovery"}, false},
        {"turned off before the mode", {"--no-discovery", "--answer", "--port", "50"}, false},
        {"turned off in the default mode", {"--no-discovery"}, false},
        {"an option that looks like it", {"--answer", "--no-discover"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, Action::Run);
        EXPECT_EQ(line.discovery, c.discovery);
    }
}

TEST(CommandLineTest, BadPortsAreUsageErrors)
{
    const std::vector<std::vector<const char*>> cases = {
        {"--port"}, {"--port="}, {"--port", "0"}, {"--port", "65536"}, {"--port", "-1"},
        {"--port", "50x"}, {"--port", " 50"}, {"--answer", "--port", "http"}, {"--port=99999999999"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(std::string(args.back()));
        const CommandLine line = parse(args);
        EXPECT_EQ(line.action, Action::UsageError);
        EXPECT_FALSE(line.error.empty());
    }
}

TEST(CommandLineTest, UsageNamesEveryOptionAndVersionIsOneLine)
{
    const std::string usage = CommandLine::usage();
    for (const char* option : {"--answer", "--port", "--no-discovery", "--help", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    const std::string version = CommandLine::version();
    EXPECT_EQ(version.rfind("ferrolink ", 0), 0u);
    EXPECT_EQ(version.find('\n'), version.size() - 1);
    EXPECT_EQ(version.find("unknown"), std::string::npos);
}

} // namespace
} // namespace ferrolink

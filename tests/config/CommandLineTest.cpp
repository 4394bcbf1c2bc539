// What the arguments ask for: info box, help, version, mode, port and the
// service's options.
#include "config/CommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ferrolink {
namespace {

using Action = CommandLine::Action;

// The vector holds only the arguments after the program name. With {"x", "/ih"}, the info switch
// is no longer first and is ignored.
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
    // Short names keep each table row on one line.
    constexpr auto A = ControlMode::Announcing;
    constexpr auto Q = ControlMode::Answering;
    // The default port is 50 in the announcing mode and 50000 in the answering mode. --port takes
    // its number as the next argument or after "=", before or after --answer. "/ih" counts only
    // exactly as written, lower case and in first place, and then outranks --help. Arguments that
    // do not start with "--" are ignored.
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
        {"arguments that are not options start as before", {"frobnicate", "7", "-x", "-"}, Action::Run, A, 50},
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
        // Mode and port matter only when the program runs, so other actions leave them unchecked.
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
    // Discovery follows --answer unless --no-discovery appears anywhere on the line, before or
    // after the mode.
    const Case cases[] = {
        {"default mode", {}, false},
        {"answering mode", {"--answer"}, true},
        {"answering mode, turned off", {"--answer", "--no-discovery"}, false},
        {"turned off before the mode", {"--no-discovery", "--answer", "--port", "50"}, false},
        {"turned off in the default mode", {"--no-discovery"}, false},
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
    // These all fail: a missing or empty number, 0, anything above 65535, a sign, a stray
    // character or blank, a name, and a number beyond any 32-bit value.
    const std::vector<std::vector<const char*>> cases = {
        {"--port"},
        {"--port="},
        {"--port", "0"},
        {"--port", "65536"},
        {"--port", "-1"},
        {"--port", "50x"},
        {"--port", " 50"},
        {"--answer", "--port", "http"},
        {"--port=99999999999"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(std::string(args.back()));
        const CommandLine line = parse(args);
        EXPECT_EQ(line.action, Action::UsageError);
        // A usage error must carry a message to show.
        EXPECT_FALSE(line.error.empty());
    }
}

// Anything that starts with "--" and is not one of the options: a typo must
// not start the bridge on defaults it did not ask for.
TEST(CommandLineTest, UnknownOptionsAreUsageErrorsNamingThem)
{
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // Names match in full and by case. --quiet takes no value, so "--quiet=yes" is unknown as a
    // whole, and a bare "--" is unknown too. The first error is the one reported, so the last row
    // names --bogus, not port 0. In the row {"x", "--x", "/ih"}, "/ih" is not first, so --x is
    // reached.
    const Case cases[] = {
        {{"--frobnicate", "7"}, "unknown option --frobnicate"},
        {{"--answer", "--listn", "127.0.0.1"}, "unknown option --listn"},
        {{"--answer", "--no-discover"}, "unknown option --no-discover"},
        {{"--Answer"}, "unknown option --Answer"},
        {{"--PORT", "5000"}, "unknown option --PORT"},
        {{"--listen=127.0.0.1", "--radio=10.0.0.1", "--headles"}, "unknown option --headles"},
        {{"--quiet=yes"}, "unknown option --quiet=yes"},
        {{"--"}, "unknown option --"},
        {{"x", "--x", "/ih"}, "unknown option --x"},
        {{"--bogus", "--port", "0"}, "unknown option --bogus"}, // the first error is told
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, Action::UsageError);
        EXPECT_EQ(line.error, c.error);
    }
    // Help and version still win wherever they stand, and the info switch
    // as the first argument looks at nothing else.
    EXPECT_EQ(parse({"--bogus", "--help"}).action, Action::PrintHelp);
    EXPECT_EQ(parse({"--version", "--bogus"}).action, Action::PrintVersion);
    EXPECT_EQ(parse({"/ih", "--bogus"}).action, Action::ShowInfo);
}

TEST(CommandLineTest, ReceiversAndCentre)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        std::uint16_t port;
        int receivers;
        std::optional<std::uint32_t> centreHz;
    };
    // Without --receivers there is one. Sixteen from port 65520 fit because they end at 65535.
    // --centre takes 0 through 61,440,000 and stays empty when not given.
    const Case cases[] = {
        {"one receiver, no centre", {"--answer"}, 50000, 1, std::nullopt},
        {"two receivers", {"--answer", "--receivers", "2"}, 50000, 2, std::nullopt},
        {"before the mode, with =", {"--receivers=3", "--answer"}, 50000, 3, std::nullopt},
        {"sixteen up to the last port", {"--answer", "--receivers", "16", "--port", "65520"}, 65520, 16, std::nullopt},
        {"one on the last port", {"--answer", "--port=65535", "--receivers=1"}, 65535, 1, std::nullopt},
        {"a centre", {"--answer", "--centre", "7100000"}, 50000, 1, 7'100'000},
        {"centre 0", {"--answer", "--centre=0"}, 50000, 1, 0},
        {"the highest centre", {"--answer", "--centre", "61440000"}, 50000, 1, 61'440'000},
        {"both", {"--centre", "14000000", "--answer", "--receivers", "4", "--port", "50"}, 50, 4, 14'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, Action::Run) << line.error;
        EXPECT_EQ(line.controlPort, c.port);
        EXPECT_EQ(line.receivers, c.receivers);
        EXPECT_EQ(line.centreHz, c.centreHz);
    }
}

TEST(CommandLineTest, BadReceiversAndCentresAreUsageErrorsNamingTheOption)
{
    struct Case {
        std::vector<const char*> args;
        const char* error; // how the one line starts
    };
    // --receivers and --centre are refused outside the answering mode, whatever else is given.
    // Receivers must be 1 to 16 in plain decimal, and 2 from port 65535 or 16 from 65521 would
    // both need port 65536. The centre must be plain decimal up to 61,440,000, with no sign,
    // exponent, fraction or hex.
    const Case cases[] = {
        {{"--receivers", "2"}, "--receivers works in the answering mode only"},
        {{"--centre", "7100000"}, "--centre works in the answering mode only"},
        {{"--centre=0", "--port", "50"}, "--centre works in the answering mode only"},
        {{"--answer", "--receivers"}, "--receivers needs"},
        {{"--answer", "--receivers", "0"}, "--receivers needs"},
        {{"--answer", "--receivers", "17"}, "--receivers needs"},
        {{"--answer", "--receivers", "-1"}, "--receivers needs"},
        {{"--answer", "--receivers", "2x"}, "--receivers needs"},
        {{"--answer", "--receivers= 2"}, "--receivers needs"},
        {{"--answer", "--port", "65535", "--receivers", "2"}, "--receivers 2 from port 65535 runs past"},
        {{"--answer", "--receivers", "16", "--port", "65521"}, "--receivers 16 from port 65521 runs past"},
        {{"--answer", "--centre"}, "--centre needs"},
        {{"--answer", "--centre", "61440001"}, "--centre needs"},
        {{"--answer", "--centre", "-1"}, "--centre needs"},
        {{"--answer", "--centre", "7.1e6"}, "--centre needs"},
        {{"--answer", "--centre", "7100000.5"}, "--centre needs"},
        {{"--answer", "--centre", "0x10"}, "--centre needs"},
        {{"--answer", "--centre", "99999999999"}, "--centre needs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, Action::UsageError);
        // rfind at position 0 tests that the message begins with the expected text. The message
        // must also fit on one line.
        EXPECT_EQ(line.error.rfind(c.error, 0), 0u) << line.error;
        EXPECT_EQ(line.error.find('\n'), std::string::npos);
    }
}

TEST(CommandLineTest, ServiceOptions)
{
    struct Case {
        const char* name;
        std::vector<const char*> args;
        Presentation presentation;
        bool quiet;
        const char* listen;
        const char* radio;
    };
    constexpr auto W = Presentation::Windows;
    constexpr auto H = Presentation::Headless;
    // --headless and --quiet work without --answer, options may come in any order, and a repeated
    // --radio keeps the last value.
    const Case cases[] = {
        {"defaults", {}, W, false, "0.0.0.0", "192.168.2.196"},
        {"headless", {"--answer", "--headless"}, H, false, "0.0.0.0", "192.168.2.196"},
        {"quiet", {"--quiet"}, W, true, "0.0.0.0", "192.168.2.196"},
        {"listen on loopback", {"--listen", "127.0.0.1"}, W, false, "127.0.0.1", "192.168.2.196"},
        {"listen with =", {"--listen=10.0.0.2"}, W, false, "10.0.0.2", "192.168.2.196"},
        {"listen on every address, said", {"--listen", "0.0.0.0"}, W, false, "0.0.0.0", "192.168.2.196"},
        {"another radio", {"--radio", "192.168.2.197"}, W, false, "0.0.0.0", "192.168.2.197"},
        {"radio with =", {"--radio=10.9.8.7", "--headless"}, H, false, "0.0.0.0", "10.9.8.7"},
        {"largest parts", {"--radio", "223.255.255.254"}, W, false, "0.0.0.0", "223.255.255.254"},
        {"the last one counts", {"--radio", "10.0.0.1", "--radio", "10.0.0.2"}, W, false, "0.0.0.0", "10.0.0.2"},
        {"all together",
         {"--headless", "--quiet", "--listen=127.0.0.1", "--radio=10.1.1.1", "--answer"},
         H,
         true,
         "127.0.0.1",
         "10.1.1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandLine line = parse(c.args);
        ASSERT_EQ(line.action, Action::Run) << line.error;
        EXPECT_EQ(line.presentation, c.presentation);
        EXPECT_EQ(line.quiet, c.quiet);
        EXPECT_EQ(line.listenAddress, c.listen);
        EXPECT_EQ(line.radioAddress, c.radio);
    }
}

TEST(CommandLineTest, BadAddressesAreUsageErrorsNamingTheOption)
{
    struct Case {
        std::vector<const char*> args;
        const char* option;
    };
    const Case cases[] = {
        {{"--listen"}, "--listen"},
        {{"--listen="}, "--listen"},
        {{"--listen", "localhost"}, "--listen"},
        {{"--listen", "127.0.0"}, "--listen"},
        {{"--listen", "127.0.0.1.5"}, "--listen"},
        {{"--listen", "127.0.0.1 "}, "--listen"},
        {{"--listen", "::1"}, "--listen"},
        {{"--radio"}, "--radio"},
        {{"--radio", "192.168.2.256"}, "--radio"},
        {{"--radio", "192.168.2.0196"}, "--radio"},
        {{"--radio", "192.168.02.196"}, "--radio"},
        {{"--radio", "192.168..196"}, "--radio"},
        {{"--radio", "192.168.2.196."}, "--radio"},
        {{"--radio", "-1.0.0.1"}, "--radio"},
        {{"--radio", "+1.0.0.1"}, "--radio"},
        {{"--radio", "0x7f.0.0.1"}, "--radio"},
        {{"--radio", "radio.local"}, "--radio"},
        {{"--radio", "0.0.0.0"}, "--radio 0.0.0.0"},
        {{"--radio", "255.255.255.255"}, "--radio 255.255.255.255"},
        {{"--radio", "224.0.0.1"}, "--radio 224.0.0.1"},
        {{"--radio", "239.255.255.255"}, "--radio 239.255.255.255"},
        {{"--radio", "0.1.2.3"}, "--radio 0.1.2.3"},
        {{"--radio", "240.0.0.1"}, "--radio 240.0.0.1"},
        {{"--radio", "bad", "--port", "0"}, "--radio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args.back()));
        const CommandLine line = parse(c.args);
        EXPECT_EQ(line.action, Action::UsageError);
        EXPECT_EQ(line.error.rfind(c.option, 0), 0u) << line.error;
    }
}

TEST(CommandLineTest, UsageNamesEveryOptionAndVersionIsOneLine)
{
    // The help text must mention every option. The version text must be one line that starts with
    // "ferrolink " and has no "unknown" in it.
    const std::string usage = CommandLine::usage();
    for (const char* option : {"--answer", "--port", "--headless", "--quiet", "--listen", "--radio", "--no-discovery",
                               "--receivers", "--centre", "--help", "--version"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    const std::string version = CommandLine::version();
    EXPECT_EQ(version.rfind("ferrolink ", 0), 0u);
    EXPECT_EQ(version.find('\n'), version.size() - 1);
    EXPECT_EQ(version.find("unknown"), std::string::npos);
}

} // namespace
} // namespace ferrolink

/*
 * Turns the program's arguments into one CommandLine. A first "/ih", or a help or version flag
 * anywhere, ends parsing at once; other options fill fields as they come. Checks that need the
 * whole line (answering-only options, the last receiver port, the default port) run after the
 * loop. An error does not stop the loop: the fail lambda keeps only the first message, and a line
 * with an error returns before discovery is set. usage() and version() return fixed texts, the
 * version taken from the build's FERROLINK_VERSION.
 */
#include "config/CommandLine.h"

#include <charconv>
#include <optional>
#include <string_view>

#ifndef FERROLINK_VERSION
// A build that defines no version still compiles, and version() then prints "ferrolink unknown".
#define FERROLINK_VERSION "unknown"
#endif

namespace ferrolink {
namespace {

// A whole decimal number from `low` to `high`, digits only.
std::optional<std::uint32_t> wholeNumber(std::string_view text, std::uint32_t low, std::uint32_t high)
{
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign and no leading space, and reports values past the uint32 range as
    // out of range. So "+5", " 5" and "99999999999" all fail, and stop != end rejects trailing
    // text such as "50x".
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc{} || stop != end || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::uint16_t> portNumber(std::string_view text)
{
    // The range starts at 1, so "--port 0" is a usage error.
    const auto value = wholeNumber(text, 1, 65535);
    if (!value)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// The value of option `name` given as "name VALUE" or "name=VALUE"; nothing
// when `args[i]` is another argument. A missing value is an empty one.
std::optional<std::string_view> optionValue(std::string_view name, std::span<const char* const> args, std::size_t& i)
{
    const std::string_view arg(args[i]);
    // The separate form takes the next argument whatever it looks like and moves i past it, so the
    // loop never reads it as an option. A "--port" at the end of the line yields an empty value,
    // which every caller refuses.
    if (arg == name)
        return i + 1 < args.size() ? std::string_view(args[++i]) : std::string_view();
    // The size check and the '=' right after the name keep "--portx" and "--ports=1" from matching
    // "--port"; "--port=" yields an empty value.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

} // namespace

CommandLine CommandLine::parse(std::span<const char* const> args)
{
    CommandLine line;
    // Only the first argument is checked for "/ih", and only byte for byte. "/IH" or a later "/ih"
    // falls through to the loop, which ignores it.
    if (!args.empty() && std::string_view(args[0]) == "/ih") {
        line.action = Action::ShowInfo;
        return line;
    }

    // Later errors leave the first message in place, so the user is told the earliest mistake on
    // the line.
    auto fail = [&line](std::string message) {
        if (line.action == Action::UsageError)
            return; // the first error is the one told
        line.action = Action::UsageError;
        line.error = std::move(message);
    };
    std::optional<std::uint16_t> port;
    bool noDiscovery = false;
    const char* answeringOnly = nullptr; // an option of the answering mode, if one was given
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        // A fresh CommandLine is returned, so help or version wins over any error already
        // recorded: "--bogus --help" prints the help.
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            CommandLine info;
            info.action = arg == "--version" ? Action::PrintVersion : Action::PrintHelp;
            return info;
        }
        if (arg == "--answer") {
            line.mode = ControlMode::Answering;
        } else if (arg == "--headless") {
            line.presentation = Presentation::Headless;
        } else if (arg == "--quiet") {
            line.quiet = true;
        } else if (const auto value = optionValue("--port", args, i)) {
            port = portNumber(*value);
            if (!port)
                fail("--port needs a TCP port number from 1 to 65535");
        } else if (const auto value = optionValue("--listen", args, i)) {
            if (ipv4::parse(*value))
                line.listenAddress = *value;
            else
                fail("--listen needs a dotted IPv4 address of this machine, such as 127.0.0.1");
        } else if (const auto value = optionValue("--radio", args, i)) {
            const auto address = ipv4::parse(*value);
            if (!address)
                fail("--radio needs the radio's dotted IPv4 address, such as 192.168.2.196");
            else if (!ipv4::isHostAddress(*address))
                fail("--radio " + std::string(*value) + " cannot be the radio's address (no single host has it)");
            else
                line.radioAddress = *value;
        } else if (arg == "--no-discovery") {
            noDiscovery = true;
        } else if (const auto value = optionValue("--receivers", args, i)) {
            answeringOnly = "--receivers";
            // The count is stored only when it is valid. On failure, receivers keeps its last good
            // value (1 by default), and the port-range check below still uses that value.
            if (const auto count = wholeNumber(*value, 1, kMaxReceivers))
                line.receivers = static_cast<int>(*count);
            else
                fail("--receivers needs a number of control ports from 1 to " + std::to_string(kMaxReceivers));
        } else if (const auto value = optionValue("--centre", args, i)) {
            answeringOnly = "--centre";
            // A bad value leaves centreHz empty as well as recording the error.
            line.centreHz = wholeNumber(*value, 0, kMaxCentreHz);
            if (!line.centreHz)
                fail("--centre needs a whole number of hertz from 0 to " + std::to_string(kMaxCentreHz));
        } else if (arg.starts_with("--")) {
            // A misspelt option must not start the bridge on defaults it
            // did not mean (every address, say, for a mistyped --listen).
            fail("unknown option " + std::string(arg));
        }
    }
    const bool answering = line.mode == ControlMode::Answering;
    // answeringOnly holds whichever of --receivers and --centre came last, so that is the option
    // the message names when both are given without --answer.
    if (answeringOnly && !answering)
        fail(std::string(answeringOnly) + " works in the answering mode only (--answer)");
    // An invalid --port leaves the optional empty, so controlPort gets the mode's default (50, or
    // 50000 with --answer) even on a line that already has an error.
    line.controlPort = port.value_or(answering ? kAnsweringPort : kAnnouncingPort);
    // The sum is computed in int after promotion, so it cannot wrap. Port 65530 with 16 receivers
    // gives 65545 and fails; port 65520 with 16 gives 65535 and passes.
    if (line.controlPort + line.receivers - 1 > 65535)
        fail("--receivers " + std::to_string(line.receivers) + " from port " + std::to_string(line.controlPort)
             + " runs past port 65535");
    if (line.action == Action::UsageError)
        return line;
    // Discovery is on only in the answering mode, and only without --no-discovery. In the default
    // mode, --no-discovery is accepted and changes nothing.
    line.discovery = answering && !noDiscovery;
    return line;
}

std::string CommandLine::usage()
{
    return "Usage: ferrolink [--answer] [--port N]\n"
           "                 [--headless] [--quiet] [--listen ADDRESS] [--radio ADDRESS]\n"
           "                 [--no-discovery] [--receivers N] [--centre HZ]\n"
           "       ferrolink --help | --version\n"
           "\n"
           "Lets SDR-IP client software work with a HiQSDR receiver at 192.168.2.196\n"
           "(control 48248/udp, stream 48247/udp). Clients connect to the control port;\n"
           "the radio's I/Q stream goes to them as SDR-IP data packets: to UDP port 50\n"
           "of this machine, or with --answer to the client that started it.\n"
           "\n"
           "Options:\n"
           "  --answer     answer the SDR-IP control protocol as a receiver does, for\n"
           "               clients that wait for replies. Listens on TCP port 50000\n"
           "               unless --port says otherwise.\n"
           "  --port N     listen for control connections on TCP port N\n"
           "               (default 50, or 50000 with --answer)\n"
           "  --headless   run without any window and without a display, as a service\n"
           "  --quiet      log warnings only, no line per event\n"
           "  --listen ADDRESS\n"
           "               take control connections on this IPv4 address of this\n"
           "               machine only, e.g. 127.0.0.1 (default: every address)\n"
           "  --radio ADDRESS\n"
           "               the radio's IPv4 address (default 192.168.2.196)\n"
           "  --no-discovery\n"
           "               with --answer: do not answer SDR programs that search the\n"
           "               network for receivers (SDR-IP discovery, UDP port 48321)\n"
           "  --receivers N\n"
           "               with --answer: listen on N control ports (1 to 16), the\n"
           "               control port and the ports after it, each a receiver of\n"
           "               its own with a serial of its own (FL000001, FL000002, ...)\n"
           "  --centre HZ  with --answer: keep the radio at this centre frequency\n"
           "               (0 to 61440000 Hz) for the clients that share it\n"
           "  -h, --help   print this text and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Any other argument starting with -- is refused (exit status 2).\n"
           "\n"
           "Without options Ferrolink listens on TCP port 50 (root or the\n"
           "CAP_NET_BIND_SERVICE capability), announces itself to each client and\n"
           "tunes the radio to the frequencies clients request.\n"
           "Anyone who can reach the control port can tune the radio and take its\n"
           "stream; --listen 127.0.0.1 keeps it to this machine.\n"
           "Standard error gets one line per event (clients, runs and stops, tuning,\n"
           "rates), stamped with the local time unless it goes to systemd's journal,\n"
           "and the warnings, which start with \"ferrolink: \".\n"
           "SIGINT and SIGTERM close it like its window's close button.\n";
}

std::string CommandLine::version()
{
    // Adjacent literals join at compile time, so the version text is one constant string ending in
    // a newline.
    return "ferrolink " FERROLINK_VERSION "\n";
}

} // namespace ferrolink

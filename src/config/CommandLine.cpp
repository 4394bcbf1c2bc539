#include "config/CommandLine.h"

#include <charconv>
#include <optional>
#include <string_view>

#ifndef FERROLINK_VERSION
#define FERROLINK_VERSION "unknown"
#endif

namespace ferrolink {
namespace {

std::optional<std::uint16_t> portNumber(std::string_view text)
{
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, failure] = std::from_chars(text.data(), end, value);
    if (text.empty() || failure != std::errc{} || stop != end || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

CommandLine CommandLine::parse(std::span<const char* const> args)
{
    CommandLine line;
    if (!args.empty() && std::string_view(args[0]) == "/ih") {
        line.action = Action::ShowInfo;
        return line;
    }

    std::optional<std::uint16_t> port;
    bool noDiscovery = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg(args[i]);
        if (arg == "--help" || arg == "-h" || arg == "--version") {
            CommandLine info;
            info.action = arg == "--version" ? Action::PrintVersion : Action::PrintHelp;
            return info;
        }
        if (arg == "--answer") {
            line.mode = ControlMode::Answering;
        } else if (arg == "--no-discovery") {
            noDiscovery = true;
        } else if (arg == "--port" || arg.starts_with("--port=")) {
            std::string_view value;
            if (arg != "--port")
                value = arg.substr(std::string_view("--port=").size());
            else if (i + 1 < args.size())
                value = args[++i];
            port = portNumber(value);
            if (!port) {
                line.action = Action::UsageError;
                line.error = "--port needs a TCP port number from 1 to 65535";
            }
        }
    }
    if (line.action == Action::UsageError)
        return line;
    const bool answering = line.mode == ControlMode::Answering;
    line.controlPort = port.value_or(answering ? kAnsweringPort : kAnnouncingPort);
    line.discovery = answering && !noDiscovery;
    return line;
}

std::string CommandLine::usage()
{
    return "Usage: ferrolink [--answer] [--port N]\n"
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
           "  --no-discovery\n"
           "               with --answer: do not answer SDR programs that search the\n"
           "               network for receivers (SDR-IP discovery, UDP port 48321)\n"
           "  -h, --help   print this text and exit\n"
           "  --version    print the version and exit\n"
           "\n"
           "Without options Ferrolink listens on TCP port 50 (root or the\n"
           "CAP_NET_BIND_SERVICE capability), announces itself to each client and\n"
           "tunes the radio to the frequencies clients request.\n"
           "SIGINT and SIGTERM close it like its window's close button.\n";
}

std::string CommandLine::version()
{
    return "ferrolink " FERROLINK_VERSION "\n";
}

} // namespace ferrolink

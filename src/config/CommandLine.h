// CommandLine: what the arguments ask Ferrolink to do. The one place that
// picks between showing the info box, printing help or the version, and
// starting the bridge in one of its two control modes.
//
// Rules, in order:
//   1. A first argument of exactly "/ih" (byte for byte) shows the info box;
//      nothing else is looked at.
//   2. "--help"/"-h" anywhere prints the usage text, "--version" the version;
//      neither opens a socket or a window.
//   3. "--answer" starts the bridge in the answering mode; "--port N" (or
//      "--port=N") sets the TCP control port. A port that is not a number
//      from 1 to 65535, or a missing one, is a usage error. The answering
//      mode answers discovery requests unless "--no-discovery" says not
//      to; the default mode never does.
//   4. "--headless" starts it without any window, "--quiet" logs warnings
//      only. "--listen ADDRESS" binds the control port to one address of
//      this machine, "--radio ADDRESS" names the radio's; both take a dotted
//      IPv4 address (four numbers 0 to 255, no leading zeros), as the next
//      argument or after "=", anything else is a usage error, and so is a
//      radio address that no single host can have (ipv4::isHostAddress:
//      0.0.0.0/8, multicast, 240.0.0.0/4 with the broadcast address).
//   5. "--receivers N" (answering mode only, 1 to kMaxReceivers) listens on
//      N consecutive control ports from the control port on, each a
//      receiver of its own; the last of them must be a port number too.
//      "--centre HZ" (answering mode only, a whole number of hertz from 0
//      to kMaxCentreHz) fixes the radio's centre frequency for clients
//      that share it. Either in the default mode, or a value out of range,
//      is a usage error.
//   6. Any other argument that starts with "--" (a misspelt or wrongly
//      capitalised option too) is a usage error naming it. Every other
//      argument is ignored: the bridge starts as without it.
//
// Plain C++: parsed and tested without Qt.
#pragma once

#include "base/Ipv4.h"
#include "radio/RadioClock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ferrolink {

enum class ControlMode {
    Announcing, // identity message on connect, frequency requests picked out of the bytes
    Answering,  // SDR-IP control protocol answered message by message
};

enum class Presentation {
    Windows,  // the main window, and the Info window on demand
    Headless, // no window at all, no display needed
};

struct CommandLine {
    enum class Action { Run, ShowInfo, PrintHelp, PrintVersion, UsageError };

    static constexpr std::uint16_t kAnnouncingPort = 50;
    static constexpr std::uint16_t kAnsweringPort = 50000;
    static constexpr const char* kRadioAddress = "192.168.2.196";
    static constexpr int kMaxReceivers = 16;
    // The highest centre: half the radio's clock, 61,440,000 Hz.
    static constexpr std::uint32_t kMaxCentreHz = kRadioClockHz / 2;

    Action action = Action::Run;
    ControlMode mode = ControlMode::Announcing;
    Presentation presentation = Presentation::Windows;
    bool quiet = false;
    std::uint16_t controlPort = kAnnouncingPort;
    std::string listenAddress = ipv4::kAnyAddress;
    std::string radioAddress = kRadioAddress;
    bool discovery = false;                // answer SDR-IP discovery requests (answering mode)
    int receivers = 1;                     // control ports, consecutive from controlPort (answering mode)
    std::optional<std::uint32_t> centreHz; // the radio's fixed centre, if any (answering mode)
    std::string error;                     // set with Action::UsageError

    // args: the arguments after the program name.
    static CommandLine parse(std::span<const char* const> args);

    static std::string usage();
    static std::string version();
};

} // namespace ferrolink

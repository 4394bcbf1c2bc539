// Ferrolink: lets SDR-IP client software work with a HiQSDR receiver.

#include "base/Log.h"
#include "config/CommandLine.h"
#include "shell/AppIcon.h"
#include "shell/Application.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <span>
#include <sys/resource.h>

namespace {

// Every control client takes a descriptor. The soft limit is often 1,024
// while the hard limit allows far more, so take all the system grants,
// once, before anything is opened.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char* argv[])
{
    using ferrolink::CommandLine;
    const auto argCount = static_cast<std::size_t>(argc > 1 ? argc - 1 : 0);
    const CommandLine line = CommandLine::parse(std::span<const char* const>(argv + 1, argCount));

    // Help, version and usage errors touch neither the display nor the network.
    switch (line.action) {
    case CommandLine::Action::PrintHelp:
        std::fputs(CommandLine::usage().c_str(), stdout);
        return 0;
    case CommandLine::Action::PrintVersion:
        std::fputs(CommandLine::version().c_str(), stdout);
        return 0;
    case CommandLine::Action::UsageError:
        std::fprintf(stderr, "ferrolink: %s\nTry 'ferrolink --help'.\n", line.error.c_str());
        return 2;
    case CommandLine::Action::ShowInfo:
    case CommandLine::Action::Run:
        break;
    }

    ferrolink::Log::instance().configure({.quiet = line.quiet, .journal = ferrolink::Log::stderrIsJournal()});

    // Headless, no window system is touched: a core application needs no
    // display and no platform plugin.
    std::unique_ptr<QCoreApplication> qtApp;
    if (line.action == CommandLine::Action::Run && line.presentation == ferrolink::Presentation::Headless) {
        qtApp = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        qtApp = std::make_unique<QApplication>(argc, argv);
        QApplication::setWindowIcon(ferrolink::appIcon());
    }

    if (line.action == CommandLine::Action::ShowInfo) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("HiAsm Info"), QStringLiteral("Сделано в HiAsm."),
                        QMessageBox::Ok);
        box.exec();
        return 0;
    }

    raiseDescriptorLimit();
    ferrolink::Endpoints endpoints;
    endpoints.controlPort = line.controlPort;
    endpoints.controlPortCount = static_cast<std::size_t>(line.receivers);
    endpoints.listenAddress = line.listenAddress;
    endpoints.radioAddress = line.radioAddress;
    endpoints.answersDiscovery = line.discovery;
    // Discovery answers only for the address the control port listens on.
    endpoints.discoveryAddress = line.listenAddress;
    ferrolink::Application application(line.mode, endpoints, line.presentation);
    if (line.centreHz)
        application.fixRadioCentre(static_cast<std::int32_t>(*line.centreHz));
    application.start();
    application.run();
    return 0;
}

// Ferrolink: lets SDR-IP client software work with a HiQSDR receiver.

#include "shell/AppIcon.h"
#include "shell/Application.h"

#include <QApplication>
#include <QMessageBox>

#include <cstring>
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
    // Only the first argument counts, compared byte for byte.
    const bool infoSwitch = argc > 1 && std::strcmp(argv[1], "/ih") == 0;

    QApplication qtApp(argc, argv);
    QApplication::setWindowIcon(ferrolink::appIcon());

    if (infoSwitch) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("HiAsm Info"),
                        QStringLiteral("Сделано в HiAsm."), QMessageBox::Ok);
        box.exec();
        return 0;
    }

    raiseDescriptorLimit();
    ferrolink::Application application;
    application.start();
    application.run();
    return 0;
}

// Ferrolink: lets SDR-IP client software work with a HiQSDR receiver.

#include "shell/AppIcon.h"
#include "shell/Application.h"

#include <QApplication>
#include <QMessageBox>

#include <cstring>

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

    ferrolink::Application application;
    application.start();
    application.run();
    return 0;
}

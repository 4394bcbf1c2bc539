// Writes Ferrolink's icon as PNG files for the desktop's icon theme, from the
// same drawing the program shows in its windows (shell/AppIcon.cpp).
//
//     ferrolink_write_icons OUTPUT_DIR SIZE...
//
// writes OUTPUT_DIR/SIZExSIZE/ferrolink.png for each SIZE. It paints into
// images only, so it needs no display and no application object.

#include "shell/AppIcon.h"

#include <QDir>
#include <QImage>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    const QString outputDir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        const long size = std::strtol(argv[i], &end, 10);
        if (*end != '\0' || size < 16 || size > 1024) {
            std::fprintf(stderr, "%s: not an icon size from 16 to 1024: %s\n", argv[0], argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2").arg(outputDir).arg(size);
        const QString file = dir + QStringLiteral("/ferrolink.png");
        if (!QDir().mkpath(dir) || !ferrolink::drawIconImage(static_cast<int>(size)).save(file, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(file));
            return 1;
        }
    }
    return 0;
}

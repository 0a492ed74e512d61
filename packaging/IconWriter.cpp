// panoryx-icon: writes the console's icon (the one its window and tray show)
// as PNG files for the desktop's icon theme, at build time:
//
//   panoryx-icon FOLDER SIZE...   ->   FOLDER/<SIZE>x<SIZE>/apps/panoryx-manager.png
#include <ConsoleArt.h>

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: panoryx-icon FOLDER SIZE...\n", stderr);
        return 2;
    }
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 8 || size > 1024) {
            std::fprintf(stderr, "panoryx-icon: %s is not an icon size\n", argv[i]);
            return 2;
        }
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(folder).arg(size);
        const QString file = dir + QStringLiteral("/panoryx-manager.png");
        if (!QDir().mkpath(dir) || !Tessary::consoleIconPixmap(size).save(file, "PNG")) {
            std::fprintf(stderr, "panoryx-icon: %s cannot be written\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

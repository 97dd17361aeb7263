// Writes the program's icon as packdrop-16.png and packdrop-32.png into the folder given as the
// only argument, for the installed folder and the desktop's icon theme.
#include "window/AppIcon.h"

#include <QGuiApplication>
#include <QSaveFile>
#include <cstdio>

namespace {

bool WriteIcon(const QString& Folder, int Size)
{
    QSaveFile file(QStringLiteral("%1/packdrop-%2.png").arg(Folder).arg(Size));
    if (file.open(QIODevice::WriteOnly) && AppIconPixmap(Size).save(&file, "PNG") && file.commit())
        return true;
    std::fprintf(stderr, "write_icons: cannot write %s: %s\n", qPrintable(file.fileName()),
                 qPrintable(file.errorString()));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_icons FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const bool written = WriteIcon(folder, 16) && WriteIcon(folder, 32);
    return written ? 0 : 1;
}

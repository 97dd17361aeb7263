#include <QApplication>

#include "window/Main.h"

// One window; the settings are saved (FormDestroy) once the message loop has ended.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TMainForm mainForm;
    mainForm.show();
    return application.exec();
}

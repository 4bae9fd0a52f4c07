// The window program: reads its settings, then runs the start sequence.
#include "app/startup_settings.h"
#include "errors/dialogs.h"
#include "ui/qt_dialogs.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kv::kApplicationTitle));

    kv::QtDialogs qtDialogs;
    kv::setDialogs(&qtDialogs);

    kv::readStartupSettings();
    return 0;
}

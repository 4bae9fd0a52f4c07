// The window program: settings, database locations, connections, then the
// main window; the program ends when the window closes.
#include "app/startup_settings.h"
#include "db/connection_setup.h"
#include "db/locations.h"
#include "errors/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_dialogs.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kv::kApplicationTitle));

    kv::QtDialogs qtDialogs;
    kv::setDialogs(&qtDialogs);

    kv::readStartupSettings();
    if (!kv::GetPaths())
        return kv::kExitMissingSetting;
    if (!kv::setConnectionPaths())
        return kv::kExitConnectionFailed;
    kv::setCursertoServer();

    kv::Form1 form;
    form.load();
    form.exec();
    return 0;
}

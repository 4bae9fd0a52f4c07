// The window program: settings, database locations, connections, then the
// main window; the program ends when the window closes.
#include "app/start_sequence.h"
#include "errors/dialogs.h"
#include "ui/form1.h"
#include "ui/qt_dialogs.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kv::kApplicationTitle));

    kv::QtDialogs qtDialogs;
    kv::setDialogs(&qtDialogs);

    return kv::runStartSequence([] {
        kv::Form1 form;
        form.load();
        form.exec();
    });
}

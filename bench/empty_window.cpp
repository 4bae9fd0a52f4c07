// The least a Qt program does to show a window: the yardstick of the tool's
// start. It quits once the window has painted; with --print-memory it prints
// its memory first.
#include "bench/window_memory.h"

#include <QApplication>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1024, 600);
    kv::bench::QuitAfterFirstPaint quit;
    window.installEventFilter(&quit);
    window.show();
    const int status = application.exec();
    if (argc > 1 && std::strcmp(argv[1], "--print-memory") == 0)
        kv::bench::printMemory();
    return status;
}

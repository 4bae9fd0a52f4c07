// The least a Qt program does to show a window: the yardstick of the tool's
// start. It quits once the window has painted; with --print-memory it prints
// its memory first. With --with-text the window shows one line of text, which
// costs a first use of the fonts (the tool's window pays that too).
#include "bench/window_memory.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1024, 600);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--with-text") == 0)
            new QLabel(QStringLiteral("Client packages"), &window);
    kv::bench::QuitAfterFirstPaint quit;
    window.installEventFilter(&quit);
    window.show();
    const int status = application.exec();
    if (argc > 1 && std::strcmp(argv[1], "--print-memory") == 0)
        kv::bench::printMemory();
    return status;
}

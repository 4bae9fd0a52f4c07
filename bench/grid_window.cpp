// The main window with the candidate grid of the first bench salon loaded
// (about 100,000 rows) through its own Load button; prints its memory once the
// grid has painted, and the number of rows. Run by bench_ratios on its data.
#include "bench/bench_data.h"
#include "bench/window_memory.h"
#include "ui/date_field.h"
#include "ui/form1.h"
#include "ui/grid_model.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    kv::bench::dataset();
    kv::Form1 form;
    form.resize(1024, 600);
    form.load();
    form.show();
    kv::bench::QuitAfterFirstPaint quit;
    QTimer::singleShot(0, &form, [&] {
        form.findChild<QComboBox*>(QStringLiteral("Combo1"))->setCurrentIndex(0);
        form.findChild<kv::DateField*>(QStringLiteral("fpDateTime1"))->setText(QStringLiteral("1/1/2019"));
        if (!qEnvironmentVariableIsSet("KV_BENCH_NO_LOAD")) // the window alone, for comparison
            form.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
        form.installEventFilter(&quit);
        form.update();
    });
    application.exec();
    kv::bench::printMemory();
    // KV_BENCH_SMAPS: which mappings hold the memory (more than 2 MB each).
    if (qEnvironmentVariableIsSet("KV_BENCH_SMAPS")) {
        QFile smaps(QStringLiteral("/proc/self/smaps"));
        smaps.open(QIODevice::ReadOnly);
        QByteArray current;
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            if (line.contains('-') && line.contains(" /"))
                current = line.mid(line.lastIndexOf(' ') + 1);
            else if (line.startsWith("Rss:") && line.mid(4).trimmed().split(' ').value(0).toLong() > 2000)
                std::printf("%s %s\n", current.constData(), line.constData());
        }
    }
    std::printf("rows=%d\n", form.candidatesModel().rows());
    std::fflush(stdout);
    // KV_BENCH_EXIT_NOW: ends without freeing, so that a heap profiler lists what the window held.
    if (qEnvironmentVariableIsSet("KV_BENCH_EXIT_NOW"))
        _exit(0);
    return 0;
}

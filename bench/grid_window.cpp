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
#include <malloc.h>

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
    if (qEnvironmentVariableIsSet("KV_BENCH_TRIM")) {
        malloc_trim(0);
        kv::bench::printMemory();
    }
    std::printf("rows=%d\n", form.candidatesModel().rows());
    return 0;
}

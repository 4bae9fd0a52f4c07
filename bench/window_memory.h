#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>

#include <cstdio>

namespace kv::bench {

// Quits the application once the watched window has painted.
class QuitAfterFirstPaint final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        return false;
    }
};

// Prints "rss_kb=N hwm_kb=N" from /proc/self/status: resident now and at most.
inline void printMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    long rss = 0, hwm = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            rss = line.mid(6).trimmed().split(' ').value(0).toLong();
        else if (line.startsWith("VmHWM:"))
            hwm = line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    std::printf("rss_kb=%ld hwm_kb=%ld\n", rss, hwm);
    std::fflush(stdout);
}

} // namespace kv::bench

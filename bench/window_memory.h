#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QMetaObject>

#include <cstdio>
#include <malloc.h>

namespace kv::bench {

// Quits the application once the watched window has painted, saying "shown"
// on standard output first (as the tool does with KV_QUIT_AFTER_SHOW).
class QuitAfterFirstPaint final : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [] {
                    if (qEnvironmentVariableIsSet("KV_QUIT_AFTER_SHOW")) {
                        std::fputs("shown\n", stdout);
                        std::fflush(stdout);
                    }
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_painted = false;
};

// Prints "rss_kb=N hwm_kb=N anon_kb=N file_kb=N" from /proc/self/status:
// resident now, at most, and now split into private memory and mapped files.
inline void printMemory() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return;
    long rss = 0, hwm = 0, anon = 0, file = 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const long kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLong();
        if (line.startsWith("VmRSS:"))
            rss = kb;
        else if (line.startsWith("VmHWM:"))
            hwm = kb;
        else if (line.startsWith("RssAnon:"))
            anon = kb;
        else if (line.startsWith("RssFile:"))
            file = kb;
    }
    std::printf("rss_kb=%ld hwm_kb=%ld anon_kb=%ld file_kb=%ld\n", rss, hwm, anon, file);
    if (qEnvironmentVariableIsSet("KV_BENCH_MALLINFO")) {
        const struct mallinfo2 info = mallinfo2();
        std::printf("heap_in_use_kb=%zu heap_free_kb=%zu mmapped_kb=%zu\n", info.uordblks / 1024,
                    info.fordblks / 1024, info.hblkhd / 1024);
    }
    std::fflush(stdout);
}

} // namespace kv::bench

#pragma once

#include <QDate>
#include <QDateTime>

namespace kv {

// The program's one source of "now". Tests fix it to a moment of their own.
class Clock {
public:
    static QDateTime now();
    static QDate today() { return now().date(); }

    static void set(const QDateTime& fixed);
    static void reset();
};

} // namespace kv

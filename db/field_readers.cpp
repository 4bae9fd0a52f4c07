#include "db/field_readers.h"

#include "core/clock.h"
#include "errors/error_info.h"
#include "errors/guard.h"
#include "errors/report_error.h"

#include <QTime>

#include <cmath>

namespace kv {

namespace {

// The classic runtime's day zero: a time of day on its own is a date on that day.
const QDate kDayZero(1899, 12, 30);

// Reads one value under the reader's label; on null or on a failing read the
// substitute stands. A list reads hundreds of thousands of values: the error
// record is made only when a read fails.
template <class Read> FieldValue readOr(FieldValue substitute, const char* label, Read&& read) {
    try {
        const FieldValue& value = read();
        if (!value.isNull())
            return value;
    } catch (...) {
        ReportError(errorInfoFromCurrentException(), label, "", "");
    }
    return substitute;
}

// A number as the classic runtime converts a value to a double: dates count
// days from day zero, text must be a number as a whole (blanks around it allowed).
double toDouble(const FieldValue& value) {
    if (value.isInteger())
        return static_cast<double>(value.integer());
    if (value.isReal())
        return value.real();
    if (value.isDate()) {
        const QDateTime& date = value.date();
        return static_cast<double>(kDayZero.daysTo(date.date())) +
               date.time().msecsSinceStartOfDay() / 86400000.0;
    }
    if (value.isText()) {
        bool ok = false;
        const double number = value.text().trimmed().toDouble(&ok);
        return ok && std::isfinite(number) ? number : 0.0;
    }
    return 0.0;
}

} // namespace

FieldValue NF(const Recordset& recordset, const QString& fieldName) {
    return readOr(FieldValue(QString()), "NF",
                  [&]() -> const FieldValue& { return recordset.field(fieldName); });
}

FieldValue NF(const Recordset& recordset, int column) {
    return readOr(FieldValue(QString()), "NF",
                  [&]() -> const FieldValue& { return recordset.value(column); });
}

FieldValue NDF(const Recordset& recordset, const QString& fieldName) {
    return readOr(FieldValue(QDateTime(Clock::today(), QTime(0, 0))), "NDF",
                  [&]() -> const FieldValue& { return recordset.field(fieldName); });
}

FieldValue NTF(const Recordset& recordset, const QString& fieldName) {
    // Midnight, the time part of today's date, not the time the call is made.
    return readOr(FieldValue(QDateTime(kDayZero, QTime(0, 0))), "NTF",
                  [&]() -> const FieldValue& { return recordset.field(fieldName); });
}

double NNF(const Recordset& recordset, const QString& fieldName) {
    double result = 0.0;
    skipSilently([&] { result = toDouble(recordset.field(fieldName)); });
    return result;
}

} // namespace kv

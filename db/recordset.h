#pragma once

#include "db/ado_codes.h"
#include "db/field_value.h"
#include "db/row_store.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>

namespace kv {

class Connection;

// The result of a query. Opening reads every row at once, so the record count
// is exact as soon as it is open and the connection is free for updates while
// the caller walks the rows (which also keeps it usable across commits).
// A value read stays valid until the next moveNext or close.
// Every failing operation throws kv::Failure.
class Recordset {
public:
    Recordset() = default;

    void setCursorLocation(int location) { m_cursorLocation = location; }
    int cursorLocation() const { return m_cursorLocation; }
    void setCursorType(int type) { m_cursorType = type; }
    int cursorType() const { return m_cursorType; }
    void setLockType(int type) { m_lockType = type; }
    int lockType() const { return m_lockType; }
    void setMaxRecords(int maxRecords) { m_maxRecords = maxRecords; } // 0: no limit
    int maxRecords() const { return m_maxRecords; }

    void setActiveConnection(Connection* connection) { m_connection = connection; }
    Connection* activeConnection() const { return m_connection; }

    // The statement to run, and the values for its '?' placeholders.
    void setSource(const QString& sql, const QVariantList& parameters = {});
    const QString& source() const { return m_source; }

    // Named provider properties ("preserve on commit", ...), kept by name
    // without regard to letter case.
    void setProperty(const QString& name, const QVariant& value);
    QVariant property(const QString& name) const;

    void open(); // runs the source on the active connection
    void close();
    int state() const { return m_open ? ado::StateOpen : ado::StateClosed; }

    bool eof() const; // true for an empty result, after the last row, and when closed
    void moveNext();
    qint64 recordCount() const;

    int fieldCount() const { return static_cast<int>(m_fieldNames.size()); }
    // Column position of a field name (letter case ignored), or -1.
    int fieldIndex(const QString& name) const;
    // Value of the current row; a name the result lacks, or no current row, throws.
    const FieldValue& field(const QString& name) const;
    const FieldValue& value(int column) const;
    // The value of any row (counted from 0), without moving; valid until a
    // value of another row is read.
    const FieldValue& valueAt(qint64 row, int column) const;

private:
    int m_cursorLocation = ado::UseServer;
    int m_cursorType = ado::OpenForwardOnly;
    int m_lockType = ado::LockReadOnly;
    int m_maxRecords = 0;
    Connection* m_connection = nullptr;
    QString m_source;
    QVariantList m_parameters;
    QHash<QString, QVariant> m_properties;

    bool m_open = false;
    QStringList m_fieldNames;
    QHash<QString, int> m_fieldIndex; // lower-cased name -> column
    std::unique_ptr<ResultRows> m_rows;
    qint64 m_rowCount = 0;
    qint64 m_row = 0;
};

} // namespace kv

#include "db/recordset.h"

#include "app/date_text.h"
#include "db/connection.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/error_info.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace kv {

namespace {

// Rows reserved up front; the vector grows geometrically from there.
constexpr std::size_t kInitialRows = 256;

// Turns the text of columns that SQLite declares as dates into dates (text that
// is no date stays text). Dates repeat a lot in a result, and making a local
// date-time costs far more than a look-up, so each distinct text is read once.
class DateColumnReader {
public:
    FieldValue operator()(const QVariant& value) {
        if (value.typeId() != QMetaType::QString || value.isNull())
            return FieldValue::fromVariant(value);
        QString text = value.toString();
        if (const auto known = m_seen.constFind(text); known != m_seen.cend())
            return *known;
        const auto date = parseDateText(text);
        FieldValue result = date ? FieldValue(*date) : FieldValue(text);
        m_seen.insert(std::move(text), result);
        return result;
    }

private:
    QHash<QString, FieldValue> m_seen;
};

} // namespace

void Recordset::setSource(const QString& sql, const QVariantList& parameters) {
    m_source = sql;
    m_parameters = parameters;
}

void Recordset::setProperty(const QString& name, const QVariant& value) {
    m_properties[name.toLower()] = value;
}

QVariant Recordset::property(const QString& name) const {
    return m_properties.value(name.toLower());
}

void Recordset::open() {
    if (m_open)
        throw Failure(ado::ErrObjectOpen, ado::ObjectOpenText);
    if (!m_connection || m_connection->state() != ado::StateOpen)
        throw Failure(ado::ErrInvalidConnection, ado::InvalidConnectionText);
    if (m_source.trimmed().isEmpty())
        throw Failure(ado::ErrNoCommand, ado::NoCommandText);

    const QSqlDatabase db = m_connection->database();
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Decimal columns come back as numbers rather than as text.
    query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    if (!query.prepare(m_source))
        throw sqlFailure(query.lastError());
    for (const QVariant& value : m_parameters)
        query.addBindValue(value);
    if (!query.exec())
        throw sqlFailure(query.lastError());

    const QSqlRecord record = query.record();
    const int columns = record.count();
    QStringList names;
    QHash<QString, int> index;
    names.reserve(columns);
    for (int column = 0; column < columns; ++column) {
        names << record.fieldName(column);
        const QString key = names.back().toLower();
        if (!index.contains(key)) // a name given twice reads the first column
            index.insert(key, column);
    }

    // SQLite has no date type: QSQLITE gives date columns as text, so ask which
    // columns the schema declares as dates.
    std::vector<bool> isDate(static_cast<std::size_t>(columns), false);
    if (sqlite3* handle = sqliteHandle(db)) {
        const std::vector<bool> declared = declaredDateColumns(handle, m_source);
        if (declared.size() == isDate.size())
            isDate = declared;
    }

    DateColumnReader dateValue;
    std::vector<FieldValue> values;
    values.reserve(kInitialRows * static_cast<std::size_t>(columns));
    qint64 rows = 0;
    while ((m_maxRecords <= 0 || rows < m_maxRecords) && query.next()) {
        for (int column = 0; column < columns; ++column) {
            const QVariant value = query.value(column);
            values.push_back(isDate[static_cast<std::size_t>(column)] ? dateValue(value)
                                                                      : FieldValue::fromVariant(value));
        }
        ++rows;
    }
    if (query.lastError().isValid())
        throw sqlFailure(query.lastError());

    m_fieldNames = std::move(names);
    m_fieldIndex = std::move(index);
    m_values = std::move(values);
    m_rowCount = rows;
    m_row = 0;
    m_open = true;
}

void Recordset::close() {
    if (!m_open)
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    m_open = false;
    m_fieldNames.clear();
    m_fieldIndex.clear();
    std::vector<FieldValue>().swap(m_values); // gives the memory back
    m_rowCount = 0;
    m_row = 0;
}

bool Recordset::eof() const {
    return !m_open || m_row >= m_rowCount;
}

void Recordset::moveNext() {
    if (!m_open)
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    if (m_row >= m_rowCount)
        throw Failure(ado::ErrNoCurrentRecord, ado::NoCurrentRecordText);
    ++m_row;
}

qint64 Recordset::recordCount() const {
    if (!m_open)
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    return m_rowCount;
}

int Recordset::fieldIndex(const QString& name) const {
    return m_fieldIndex.value(name.toLower(), -1);
}

const FieldValue& Recordset::field(const QString& name) const {
    if (!m_open)
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    const int column = fieldIndex(name);
    if (column < 0)
        throw Failure(ado::ErrItemNotFound, ado::ItemNotFoundText);
    return value(column);
}

const FieldValue& Recordset::value(int column) const {
    if (!m_open)
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    if (column < 0 || column >= fieldCount())
        throw Failure(ado::ErrItemNotFound, ado::ItemNotFoundText);
    if (m_row >= m_rowCount)
        throw Failure(ado::ErrNoCurrentRecord, ado::NoCurrentRecordText);
    return m_values[static_cast<std::size_t>(m_row * fieldCount() + column)];
}

} // namespace kv

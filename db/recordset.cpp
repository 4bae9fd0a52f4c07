#include "db/recordset.h"

#include "core/date_text.h"
#include "db/connection.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/error_info.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <unordered_map>

namespace kv {

namespace {

// The text values of one column of the embedded database. Salon UIDs, package
// names, types and dates repeat from row to row, so each distinct text becomes
// one shared value (or one date) instead of a string allocated per row. A
// column whose texts hardly repeat (keys, positions) soon stops remembering.
class ColumnTexts {
public:
    explicit ColumnTexts(bool isDate) : m_isDate(isDate) {}

    FieldValue value(std::string_view utf8) {
        if (m_remembering) {
            if (const auto known = m_seen.find(utf8); known != m_seen.end())
                return known->second;
        }
        const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        FieldValue value = text;
        if (m_isDate)
            if (const auto moment = parseStoredDateTime(text))
                value = FieldValue(*moment);
        if (m_remembering) {
            m_seen.emplace(std::string(utf8), value);
            if (m_seen.size() > kMaxDistinct)
                forget();
        }
        return value;
    }

private:
    static constexpr std::size_t kMaxDistinct = 4096;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    void forget() {
        m_remembering = false;
        m_seen = {};
    }

    bool m_isDate;
    bool m_remembering = true;
    std::unordered_map<std::string, FieldValue, Hash, std::equal_to<>> m_seen;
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

namespace {

// The rows of a result, read into one row-major vector.
struct ReadResult {
    QStringList names;
    RowStore values;
    qint64 rows = 0;
};

QHash<QString, int> indexOfNames(const QStringList& names) {
    QHash<QString, int> index;
    for (int column = 0; column < names.size(); ++column) {
        const QString key = names[column].toLower();
        if (!index.contains(key)) // a name given twice reads the first column
            index.insert(key, column);
    }
    return index;
}

// Any backend through QtSql (SQL Server over ODBC).
ReadResult readWithQtSql(const QSqlDatabase& db, const QString& sql, const QVariantList& parameters,
                         int maxRecords) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Decimal columns come back as numbers rather than as text.
    query.setNumericalPrecisionPolicy(QSql::LowPrecisionDouble);
    runPrepared(query, sql, parameters);

    ReadResult result;
    const QSqlRecord record = query.record();
    const int columns = record.count();
    result.names.reserve(columns);
    for (int column = 0; column < columns; ++column)
        result.names << record.fieldName(column);
    result.values.start(columns);
    while ((maxRecords <= 0 || result.rows < maxRecords) && query.next()) {
        for (int column = 0; column < columns; ++column)
            result.values.add(FieldValue::fromVariant(query.value(column)));
        ++result.rows;
    }
    if (query.lastError().isValid())
        throw sqlFailure(query.lastError());
    return result;
}

// The embedded databases straight through the sqlite3 handle under the Qt
// connection: QtSql's per-value variants cost five times the engine's own work
// on a 100,000-row result. SQLite has no date type, so columns the schema
// declares as dates are read as dates.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* handle, const QString& sql) : m_handle(handle) {
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(handle, text.constData(), static_cast<int>(text.size()), &m_statement,
                               nullptr) != SQLITE_OK)
            fail();
        if (!m_statement)
            throw Failure(ado::ErrNoCommand, ado::NoCommandText);
    }
    ~SqliteStatement() { sqlite3_finalize(m_statement); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    // Binds as QtSql's SQLite driver does, so that reads and writes agree.
    void bind(const QVariantList& parameters) {
        if (parameters.size() != sqlite3_bind_parameter_count(m_statement))
            throw Failure(ado::GenericProviderError, "Parameter count mismatch");
        for (int i = 0; i < parameters.size(); ++i) {
            const QVariant& value = parameters[i];
            int rc = SQLITE_OK;
            if (value.isNull()) {
                rc = sqlite3_bind_null(m_statement, i + 1);
            } else {
                switch (value.typeId()) {
                case QMetaType::Int:
                case QMetaType::UInt:
                case QMetaType::LongLong:
                case QMetaType::Bool:
                    rc = sqlite3_bind_int64(m_statement, i + 1, value.toLongLong());
                    break;
                case QMetaType::Double:
                    rc = sqlite3_bind_double(m_statement, i + 1, value.toDouble());
                    break;
                case QMetaType::QDate:
                    rc = bindText(i, value.toDate().toString(Qt::ISODate));
                    break;
                case QMetaType::QDateTime:
                    rc = bindText(i, value.toDateTime().toString(Qt::ISODate));
                    break;
                default:
                    rc = bindText(i, value.toString());
                    break;
                }
            }
            if (rc != SQLITE_OK)
                fail();
        }
    }

    ReadResult readAll(int maxRecords) {
        ReadResult result;
        const int columns = sqlite3_column_count(m_statement);
        std::vector<bool> isDate(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column) {
            result.names << QString::fromUtf8(sqlite3_column_name(m_statement, column));
            isDate[static_cast<std::size_t>(column)] =
                isDateTypeName(sqlite3_column_decltype(m_statement, column));
        }
        std::vector<ColumnTexts> texts;
        texts.reserve(static_cast<std::size_t>(columns));
        for (int column = 0; column < columns; ++column)
            texts.emplace_back(isDate[static_cast<std::size_t>(column)]);
        result.values.start(columns);
        int rc = SQLITE_ROW;
        while ((maxRecords <= 0 || result.rows < maxRecords) &&
               (rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
            for (int column = 0; column < columns; ++column) {
                switch (sqlite3_column_type(m_statement, column)) {
                case SQLITE_INTEGER:
                    result.values.add(static_cast<qint64>(sqlite3_column_int64(m_statement, column)));
                    break;
                case SQLITE_FLOAT:
                    result.values.add(sqlite3_column_double(m_statement, column));
                    break;
                case SQLITE_NULL:
                    result.values.add();
                    break;
                default: {
                    const auto* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
                    const int bytes = sqlite3_column_bytes(m_statement, column);
                    result.values.add(texts[static_cast<std::size_t>(column)].value(
                        std::string_view(text ? text : "", static_cast<std::size_t>(bytes))));
                    break;
                }
                }
            }
            ++result.rows;
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            fail();
        return result;
    }

private:
    int bindText(int index, const QString& text) {
        return sqlite3_bind_text16(m_statement, index + 1, text.utf16(), static_cast<int>(text.size() * 2),
                                   SQLITE_TRANSIENT);
    }
    [[noreturn]] void fail() const {
        throw Failure(sqlite3_extended_errcode(m_handle) & 0xFF, sqlite3_errmsg(m_handle));
    }

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
};

} // namespace

void Recordset::open() {
    if (m_open)
        throw Failure(ado::ErrObjectOpen, ado::ObjectOpenText);
    if (!m_connection || m_connection->state() != ado::StateOpen)
        throw Failure(ado::ErrInvalidConnection, ado::InvalidConnectionText);
    if (m_source.trimmed().isEmpty())
        throw Failure(ado::ErrNoCommand, ado::NoCommandText);

    const QSqlDatabase db = m_connection->database();
    ReadResult result;
    if (sqlite3* handle = sqliteHandle(db)) {
        SqliteStatement statement(handle, m_source);
        statement.bind(m_parameters);
        result = statement.readAll(m_maxRecords);
    } else {
        result = readWithQtSql(db, m_source, m_parameters, m_maxRecords);
    }

    m_fieldIndex = indexOfNames(result.names);
    m_fieldNames = std::move(result.names);
    m_values = std::move(result.values);
    m_rowCount = result.rows;
    m_row = 0;
    m_open = true;
}

void Recordset::close() {
    if (!m_open)
        throw Failure(ado::ErrObjectClosed, ado::ObjectClosedText);
    m_open = false;
    m_fieldNames.clear();
    m_fieldIndex.clear();
    m_values.clear(); // gives the memory back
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
    return m_values.at(static_cast<std::size_t>(m_row), static_cast<std::size_t>(column));
}

} // namespace kv

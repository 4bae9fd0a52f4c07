#include "db/sqlite/sqlite_statement.h"

#include "core/date_text.h"
#include "db/ado_codes.h"
#include "db/field_value.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/error_info.h"

#include <QMetaType>

#include <sqlite3.h>

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kv {

namespace {

// A date as a field value. Making the start of a day asks the time zone
// every time; a run reads the same few hundred dates thousands of times, each
// client's in a result of its own, so the values are kept across results.
FieldValue dateValue(const QDate& date) {
    struct Slot {
        qint64 day = std::numeric_limits<qint64>::min();
        FieldValue value;
    };
    thread_local std::array<Slot, 1024> kept;
    Slot& slot = kept[static_cast<std::size_t>(date.toJulianDay()) % kept.size()];
    if (slot.day != date.toJulianDay()) {
        slot.day = date.toJulianDay();
        slot.value = FieldValue(date);
    }
    return slot.value;
}

// The text values of one column of the embedded database. Salon UIDs, package
// names, types and dates repeat from row to row, so each distinct text becomes
// one shared value (or one date) instead of a string allocated per row. A
// column whose texts hardly repeat (keys, positions) soon stops remembering.
class ColumnTexts {
public:
    explicit ColumnTexts(bool isDate) : m_isDate(isDate) {}

    // `remember`: whether the result is long enough for remembering to pay.
    FieldValue value(std::string_view utf8, bool remember) {
        // Sorted results repeat a value on the rows that follow (a client's
        // UID and name on each of its packages): those share the text.
        if (m_hasLast && utf8 == m_last)
            return m_lastValue;
        m_lastValue = convert(utf8, remember && m_remembering);
        m_last.assign(utf8);
        m_hasLast = true;
        return m_lastValue;
    }

private:
    FieldValue convert(std::string_view utf8, bool remember) {
        if (remember) {
            if (const auto known = m_seen.find(utf8); known != m_seen.end())
                return known->second;
        }
        const QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
        FieldValue value = text;
        // Bytes that are not UTF-8 became U+FFFD: keep them as they are.
        if (text.contains(QChar::ReplacementCharacter) && text.toUtf8() != QByteArrayView(utf8))
            value = RawText{QByteArray(utf8.data(), static_cast<qsizetype>(utf8.size()))};
        else if (m_isDate)
            if (const auto moment = parseStoredDateTime(text))
                // A date alone (the common case) comes from the kept values.
                value = moment->time() == QTime(0, 0) ? dateValue(moment->date()) : FieldValue(*moment);
        if (remember) {
            m_seen.emplace(std::string(utf8), value);
            if (m_seen.size() > kMaxDistinct)
                forget();
        }
        return value;
    }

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
    bool m_hasLast = false;
    std::string m_last;
    FieldValue m_lastValue;
    std::unordered_map<std::string, FieldValue, Hash, std::equal_to<>> m_seen;
};

} // namespace

SqliteStatementCache::~SqliteStatementCache() {
    clear();
}

sqlite3_stmt* SqliteStatementCache::lend(sqlite3* handle, const QString& sql) {
    if (handle != m_handle)
        return nullptr;
    const auto found = m_entries.find(sql);
    if (found == m_entries.end() || found->lent)
        return nullptr;
    found->lent = true;
    return found->statement;
}

bool SqliteStatementCache::keep(sqlite3* handle, const QString& sql, sqlite3_stmt* statement) {
    if (handle != m_handle) {
        clear();
        m_handle = handle;
    }
    if (m_entries.contains(sql))
        return false; // the kept one is lent out: this one is used once
    if (m_entries.size() >= kMaxStatements) {
        // Only statements not lent out can go; the lent ones stay.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->lent) {
                ++it;
            } else {
                sqlite3_finalize(it->statement);
                it = m_entries.erase(it);
            }
        }
        if (m_entries.size() >= kMaxStatements)
            return false;
    }
    m_entries.insert(sql, Entry{statement, true});
    return true;
}

void SqliteStatementCache::giveBack(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    for (Entry& entry : m_entries)
        if (entry.statement == statement) {
            entry.lent = false;
            return;
        }
}

void SqliteStatementCache::clear() {
    for (const Entry& entry : std::as_const(m_entries))
        sqlite3_finalize(entry.statement);
    m_entries.clear();
    m_handle = nullptr;
}

SqliteStatement::SqliteStatement(sqlite3* handle, const QString& sql, SqliteStatementCache* cache)
    : m_handle(handle) {
    if (cache && (m_statement = cache->lend(handle, sql))) {
        m_cache = cache;
        return;
    }
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(handle, text.constData(), static_cast<int>(text.size()),
                           cache ? SQLITE_PREPARE_PERSISTENT : 0, &m_statement, nullptr) != SQLITE_OK)
        fail();
    if (!m_statement)
        throw Failure(ado::ErrNoCommand, ado::NoCommandText);
    if (cache && cache->keep(handle, sql, m_statement))
        m_cache = cache;
}

SqliteStatement::~SqliteStatement() {
    if (m_cache)
        m_cache->giveBack(m_statement);
    else
        sqlite3_finalize(m_statement);
}

void SqliteStatement::bind(const QVariantList& parameters) {
    if (parameters.size() != sqlite3_bind_parameter_count(m_statement))
        throw Failure(ado::GenericProviderError, "Parameter count mismatch");
    for (int i = 0; i < parameters.size(); ++i) {
        const QVariant& value = parameters[i];
        int rc = SQLITE_OK;
        if (value.isNull()) {
            rc = sqlite3_bind_null(m_statement, i + 1);
        } else if (value.metaType() == QMetaType::fromType<RawText>()) {
            const QByteArray& bytes = value.value<RawText>().bytes;
            rc = sqlite3_bind_text(m_statement, i + 1, bytes.constData(), static_cast<int>(bytes.size()),
                                   SQLITE_TRANSIENT);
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

ReadResult SqliteStatement::readAll(int maxRecords) {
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
    // The one-client queries of a run read a few rows thousands of times: for
    // them a table of texts would cost more than it saves.
    constexpr qint64 kRowsBeforeRemembering = 16;
    int rc = SQLITE_ROW;
    while ((maxRecords <= 0 || result.rows < maxRecords) && (rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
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
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
                const int bytes = sqlite3_column_bytes(m_statement, column);
                result.values.add(texts[static_cast<std::size_t>(column)].value(
                    std::string_view(text ? text : "", static_cast<std::size_t>(bytes)),
                    result.rows >= kRowsBeforeRemembering));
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

int SqliteStatement::execute() {
    int rc;
    while ((rc = sqlite3_step(m_statement)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        fail();
    return sqlite3_changes(m_handle);
}

int SqliteStatement::bindText(int index, const QString& text) {
    // In the database's own encoding: a UTF-16 value would be converted again
    // for every row it is compared with.
    const QByteArray utf8 = text.toUtf8();
    return sqlite3_bind_text(m_statement, index + 1, utf8.constData(), static_cast<int>(utf8.size()),
                             SQLITE_TRANSIENT);
}

void SqliteStatement::fail() const {
    throw Failure(sqlite3_extended_errcode(m_handle) & 0xFF, sqlite3_errmsg(m_handle));
}

} // namespace kv

#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <variant>

namespace kv {

// Text whose bytes are not valid UTF-8 (an embedded database keeps whatever an
// import wrote). Kept as the bytes themselves, so that a key read this way
// finds its own row again when it goes back into a statement.
struct RawText {
    QByteArray bytes;
    friend bool operator==(const RawText&, const RawText&) = default;
};

// Whether a Qt type holds a whole number that fits a qint64 (every integral
// type but unsigned 64-bit, whose large values do not).
bool isInt64Type(const QMetaType& type);

// One field's value as the database gave it. Keeps null, text, whole numbers,
// real numbers and dates apart, so that readers can tell a date from text.
class FieldValue {
public:
    FieldValue() = default; // null
    FieldValue(QString text) : m_value(std::move(text)) {}
    FieldValue(const char* text) : m_value(QString::fromUtf8(text)) {}
    FieldValue(qint64 number) : m_value(number) {}
    FieldValue(int number) : m_value(qint64{number}) {}
    FieldValue(double number) : m_value(number) {}
    FieldValue(QDateTime date) : m_value(std::move(date)) {}
    FieldValue(const QDate& date) : m_value(date.startOfDay()) {}
    FieldValue(RawText raw) : m_value(std::move(raw)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isText() const { return std::holds_alternative<QString>(m_value); }
    bool isInteger() const { return std::holds_alternative<qint64>(m_value); }
    bool isReal() const { return std::holds_alternative<double>(m_value); }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isDate() const { return std::holds_alternative<QDateTime>(m_value); }
    bool isRawText() const { return std::holds_alternative<RawText>(m_value); }

    // Each accessor expects the matching kind (check first).
    const QString& text() const { return std::get<QString>(m_value); }
    qint64 integer() const { return std::get<qint64>(m_value); }
    double real() const { return std::get<double>(m_value); }
    const QDateTime& date() const { return std::get<QDateTime>(m_value); }
    const RawText& rawText() const { return std::get<RawText>(m_value); }

    // What a grid cell shows: empty for null, dates as short date text (date
    // part only), numbers in plain decimal, text as it is.
    QString toDisplayText() const;

    // From what a Qt SQL driver returns (QDate/QDateTime become dates).
    static FieldValue fromVariant(const QVariant& value);
    // For binding as a statement parameter; raw text binds as its own bytes.
    QVariant toVariant() const;

    friend bool operator==(const FieldValue&, const FieldValue&) = default;

private:
    std::variant<std::monostate, QString, qint64, double, QDateTime, RawText> m_value;
};

} // namespace kv

Q_DECLARE_METATYPE(kv::RawText)

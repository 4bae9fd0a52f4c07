#pragma once

#include "db/connection.h"
#include "db/database_kind.h"
#include "db/recordset.h"

#include <QHash>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

namespace kv {

// The provider properties that keep a command's or recordset's results usable
// after its connection commits or rolls back.
inline const QString kPreserveOnCommit = QStringLiteral("preserve on commit");
inline const QString kPreserveOnAbort = QStringLiteral("preserve on abort");

// One named command of the catalogue, bound to one connection.
struct Command {
    QString name;
    QString connectionName;
    QString commandText; // SQL text, or a table name
    bool isTableCommand = false;
    bool returnsRows = true;
    int cursorLocation = ado::UseClient;
    int cursorType = ado::OpenStatic;
    int lockType = ado::LockReadOnly;
    QHash<QString, QVariant> properties; // provider properties by name

    // Property names compare without regard to letter case, as the provider's do.
    void setProperty(const QString& name, const QVariant& value);
    QVariant property(const QString& name) const; // invalid when not set
};

// The program-wide catalogue: seventeen named connections, 145 named commands
// and one recordset ("rs" + command name) per row-returning command.
class DataEnvironment2 {
public:
    DataEnvironment2();

    // Look-ups by name (letter case ignored); an unknown name throws kv::Failure.
    Connection& connection(const QString& name);
    Command& command(const QString& name);
    Recordset& recordset(const QString& name);

    // In catalogue order.
    const std::vector<std::unique_ptr<Connection>>& connections() const { return m_connections; }
    const std::vector<std::unique_ptr<Command>>& commands() const { return m_commands; }
    const std::vector<std::unique_ptr<Recordset>>& recordsets() const { return m_recordsets; }
    // The name of a recordset ("rs" + its command's name), by its position in recordsets().
    const QString& recordsetName(std::size_t index) const { return m_recordsetNames[index]; }

    // The catalogue connection of a database kind; nullptr for Supplied and
    // for values outside the enumeration.
    Connection* connectionFor(std::int32_t kind);

private:
    std::vector<std::unique_ptr<Connection>> m_connections;
    std::vector<std::unique_ptr<Command>> m_commands;
    std::vector<std::unique_ptr<Recordset>> m_recordsets;
    std::vector<QString> m_recordsetNames;
};

// Created on first use, kept until the program ends.
DataEnvironment2& dataEnvironment2();
// Drops the catalogue so that the next use creates it afresh (tests).
void resetDataEnvironment2();

} // namespace kv

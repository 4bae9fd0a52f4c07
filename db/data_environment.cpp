#include "db/data_environment.h"

#include "db/catalogue_commands.h"
#include "errors/error_info.h"

#include <QSqlDatabase>

#include <array>
#include <cstdlib>

namespace kv {

namespace {

QString fromView(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

[[noreturn]] void throwNotFound(const QString& name) {
    throw Failure(ado::ErrItemNotFound, std::string(ado::ItemNotFoundText) + " (" + name.toStdString() + ")");
}

// The catalogue connection of each DatabaseKind; Supplied has none of its own.
struct KindConnection {
    DatabaseKind kind;
    std::string_view connection;
};
constexpr auto kConnectionOfKind = std::to_array<KindConnection>({
    {DatabaseKind::Appointments, "KVAppointments"},
    {DatabaseKind::Certificates, "KVCertificates"},
    {DatabaseKind::Client, "KVClient"},
    {DatabaseKind::Commission, "KVCommission"},
    {DatabaseKind::Computer, "KVComputer"},
    {DatabaseKind::Employee, "KVEmployee"},
    {DatabaseKind::FPrints, "KVFPrints"},
    {DatabaseKind::History, "KVHistory"},
    {DatabaseKind::Local, "KVLocal"},
    {DatabaseKind::Products, "KVProducts"},
    {DatabaseKind::Program, "KVProgram"},
    {DatabaseKind::Register, "KVRegister"},
    {DatabaseKind::SalonInfo, "KVSalonInfo"},
    {DatabaseKind::Tanservices, "KVTanservices"},
    {DatabaseKind::Pictures, "KVPictures"},
});

} // namespace

void Command::setProperty(const QString& name, const QVariant& value) {
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            it.value() = value;
            return;
        }
    }
    properties.insert(name, value);
}

QVariant Command::property(const QString& name) const {
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return it.value();
    return {};
}

DataEnvironment2::DataEnvironment2() {
    // Every connection starts closed and without a connection string: the
    // connection setup gives each its string before it is first opened.
    for (std::string_view name : catalogueConnections())
        m_connections.push_back(std::make_unique<Connection>(fromView(name)));

    for (const CatalogueCommand& entry : catalogueCommands()) {
        auto command = std::make_unique<Command>();
        command->name = fromView(entry.name);
        command->connectionName = fromView(entry.connection);
        command->commandText = fromView(catalogueCommandText(entry.name));
        command->returnsRows = entry.returnsRows;
        // Present from the start, as the provider's properties are; the
        // connection setup turns them on.
        command->setProperty(kPreserveOnCommit, false);
        command->setProperty(kPreserveOnAbort, false);

        if (command->returnsRows) {
            auto recordset = std::make_unique<Recordset>();
            recordset->setCursorLocation(command->cursorLocation);
            recordset->setCursorType(command->cursorType);
            recordset->setLockType(command->lockType);
            recordset->setActiveConnection(&connection(command->connectionName));
            recordset->setSource(command->commandText);
            recordset->setProperty(kPreserveOnCommit, false);
            recordset->setProperty(kPreserveOnAbort, false);
            m_recordsets.push_back(std::move(recordset));
            m_recordsetNames.push_back(QStringLiteral("rs") + command->name);
        }
        m_commands.push_back(std::move(command));
    }
}

Connection& DataEnvironment2::connection(const QString& name) {
    for (const auto& connection : m_connections)
        if (connection->name().compare(name, Qt::CaseInsensitive) == 0)
            return *connection;
    throwNotFound(name);
}

Command& DataEnvironment2::command(const QString& name) {
    for (const auto& command : m_commands)
        if (command->name.compare(name, Qt::CaseInsensitive) == 0)
            return *command;
    throwNotFound(name);
}

Recordset& DataEnvironment2::recordset(const QString& name) {
    for (std::size_t i = 0; i < m_recordsets.size(); ++i)
        if (m_recordsetNames[i].compare(name, Qt::CaseInsensitive) == 0)
            return *m_recordsets[i];
    throwNotFound(name);
}

Connection* DataEnvironment2::connectionFor(std::int32_t kind) {
    for (const KindConnection& entry : kConnectionOfKind)
        if (static_cast<std::int32_t>(entry.kind) == kind)
            return &connection(fromView(entry.connection));
    return nullptr;
}

namespace {

std::unique_ptr<DataEnvironment2> g_dataEnvironment2;

// The catalogue's connections must be released while Qt's registry of
// databases and its driver plugins still stand. Those are created on first use
// and torn down at exit in reverse order, so touching them before registering
// the release makes the release run first, with or without an application object.
void releaseAtExit() {
    static const bool registered = [] {
        QSqlDatabase::connectionNames();
        QSqlDatabase::drivers();
        std::atexit([] { resetDataEnvironment2(); });
        return true;
    }();
    (void)registered;
}

} // namespace

DataEnvironment2& dataEnvironment2() {
    if (!g_dataEnvironment2) {
        releaseAtExit();
        g_dataEnvironment2 = std::make_unique<DataEnvironment2>();
    }
    return *g_dataEnvironment2;
}

void resetDataEnvironment2() {
    g_dataEnvironment2.reset();
}

} // namespace kv

#include "admin/client_database.h"
#include "admin/messages.h"

#include "app/startup_settings.h"
#include "db/connection_setup.h"
#include "db/locations.h"
#include "errors/error_info.h"

namespace kv::admin {

void locateDatabases() {
    readStartupSettings();
    bool located = false;
    {
        const WithoutMissingSettingBox saidByTheCaller;
        located = GetPaths();
    }
    if (!located)
        throw Failure(ErrorCode::InvalidArgument, missingSettingText() + " (see check)");
}

std::unique_ptr<Connection> openClientDatabase() {
    locateDatabases();
    auto clients = std::make_unique<Connection>(QStringLiteral("admin-KVClient"));
    clients->setConnectionString(connectionStringFor("KVClient"));
    clients->setConnectionTimeout(15);
    clients->setCommandTimeout(0);
    try {
        clients->open();
    } catch (const Failure& failure) {
        // SQLite says "unable to open database file" alone: add which and why.
        ErrorInfo info = failure.info();
        if (const auto problem = embeddedFileProblem("KVClient"))
            info.Description += " (" + *problem + ")";
        throw Failure(info);
    }
    return clients;
}

Connection* ClientDatabaseOnDemand::get() {
    if (!m_tried) {
        m_tried = true;
        try {
            m_clients = openClientDatabase();
        } catch (const Failure& failure) {
            m_failure = failure.info().Description;
        }
    }
    return m_clients.get();
}

} // namespace kv::admin

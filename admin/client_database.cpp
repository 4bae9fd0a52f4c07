#include "admin/client_database.h"

#include "app/startup_settings.h"
#include "db/connection_setup.h"
#include "db/locations.h"
#include "errors/error_info.h"

namespace kv::admin {

std::unique_ptr<Connection> openClientDatabase() {
    readStartupSettings();
    if (!GetPaths())
        throw Failure(ErrorCode::InvalidArgument,
                      "a required setting of section [SQL SERVER] in Salon.INI is missing (see check)");
    auto clients = std::make_unique<Connection>(QStringLiteral("admin-KVClient"));
    clients->setConnectionString(connectionStringFor("KVClient"));
    clients->setConnectionTimeout(15);
    clients->setCommandTimeout(0);
    clients->open();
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

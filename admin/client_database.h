#pragma once

#include "db/connection.h"

#include <memory>
#include <string>

namespace kv::admin {

// Reads the settings and takes the database locations from Salon.INI as
// startup does, but says a missing setting by throwing kv::Failure (naming the
// file and key) instead of showing the window's box.
void locateDatabases();

// The clients database (KVClient) opened as startup opens it: settings read,
// the location taken from Salon.INI, the connection string built the same way,
// on a connection of its own. Throws kv::Failure when it cannot be opened.
std::unique_ptr<Connection> openClientDatabase();

// Opens the clients database on first need only, and says why when it cannot.
class ClientDatabaseOnDemand {
public:
    Connection* get();
    const std::string& failure() const { return m_failure; }

private:
    std::unique_ptr<Connection> m_clients;
    std::string m_failure;
    bool m_tried = false;
};

} // namespace kv::admin

/*
 * Hands runs the clients database's connection, named KVClient, either as a reference or as a
 * pointer that is nullptr when it cannot be had, reopens it when lost, and picks the form a
 * written date takes.
 */
#include "runs/client_connection.h"

#include "core/date_text.h"
#include "db/connection.h"
#include "db/data_environment.h"
#include "errors/guard.h"

namespace kv {

Connection& clientConnection() {
    return dataEnvironment2().connection(QStringLiteral("KVClient"));
}

Connection* clientConnectionOrNull() {
    Connection* connection = nullptr;
    // A failure while getting the connection is swallowed here, so the pointer stays nullptr.
    skipSilently([&] { connection = &clientConnection(); });
    return connection;
}

bool reopenLostConnection() {
    Connection& connection = clientConnection();
    if (!connection.lost())
        return false;
    connection.reopen();
    return true;
}

QVariant dateToWrite(const Connection& connection, const QDate& date, bool readAsText) {
    // Either condition alone makes the date go out as text.
    if (connection.keepsDatesAsText() || readAsText)
        return shortDateText(date);
    return date;
}

} // namespace kv

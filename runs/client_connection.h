#pragma once

#include <QDate>
#include <QVariant>

namespace kv {

class Connection;

// The clients database's connection, as every run uses it.
Connection& clientConnection();
// The same, or nullptr when it cannot be had.
Connection* clientConnectionOrNull();

// When the clients database's connection was found lost, opens it again with
// the same settings and checks as at start. Returns whether it was lost; a
// reopening that fails throws kv::Failure.
bool reopenLostConnection();

// A date as a run writes it: on a database that keeps dates as text (or into
// a column read as text) as the short date text its programs always wrote,
// M/D/YYYY; elsewhere as a date.
QVariant dateToWrite(const Connection& connection, const QDate& date, bool readAsText = false);

} // namespace kv

#include "db/recordset_factory.h"

#include "core/program_settings.h"
#include "db/connection.h"
#include "db/data_environment.h"
#include "errors/guard.h"

namespace kv {

namespace {

// What the classic runtime raises when an object reference is missing.
constexpr std::int32_t kObjectNotSet = 91;

Recordset& existing(const std::unique_ptr<Recordset>& recordset) {
    if (!recordset)
        throw Failure(kObjectNotSet, "Object variable or With block variable not set");
    return *recordset;
}

} // namespace

std::unique_ptr<Recordset> PrepareRS(std::int32_t databaseKind, int cursorLocation, int cursorType,
                                     int lockType, Connection* connection) {
    ReportingGuard guard("PrepareRS");
    std::unique_ptr<Recordset> recordset;
    guard.run([&] { recordset = std::make_unique<Recordset>(); });

    // The codes are passed on as given; the recordset decides what they mean.
    guard.run([&] { existing(recordset).setCursorLocation(cursorLocation); });
    guard.run([&] { existing(recordset).setCursorType(cursorType); });
    guard.run([&] { existing(recordset).setLockType(lockType); });

    switch (databaseKind) {
    case static_cast<std::int32_t>(DatabaseKind::Client):
        // Reset on every call, in case anything changed it since startup: the
        // site's limit, never none, since a silent server would otherwise
        // hang the window for ever.
        guard.run([&] {
            dataEnvironment2()
                .connection(QStringLiteral("KVClient"))
                .setCommandTimeout(programSettings().CommandTimeout);
        });
        guard.run(
            [&] { existing(recordset).setActiveConnection(dataEnvironment2().connectionFor(databaseKind)); });
        break;
    case static_cast<std::int32_t>(DatabaseKind::Supplied):
        guard.run([&] {
            if (!connection)
                throw Failure(kObjectNotSet, "Object variable or With block variable not set");
            if (connection->state() == ado::StateClosed)
                connection->open();
        });
        guard.run([&] { existing(recordset).setActiveConnection(connection); });
        break;
    default:
        // A kind outside the enumeration is no error: the recordset simply has
        // no connection, and the caller must bind one before opening it.
        guard.run([&] {
            if (Connection* catalogueConnection = dataEnvironment2().connectionFor(databaseKind))
                existing(recordset).setActiveConnection(catalogueConnection);
        });
        break;
    }

    // Not every provider knows these properties; their absence is no error.
    skipSilently([&] { existing(recordset).setProperty(kPreserveOnCommit, true); });
    skipSilently([&] { existing(recordset).setProperty(kPreserveOnAbort, true); });
    skipSilently([&] { existing(recordset).setMaxRecords(0); });
    return recordset;
}

} // namespace kv

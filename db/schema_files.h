#pragma once

#include <QString>

#include <filesystem>

namespace kv {

// Resource paths of the schemas of the embedded databases.
inline constexpr char kClientsSchema[] = ":/schema/clients.sql";
inline constexpr char kSalonSchema[] = ":/schema/salon.sql";
inline constexpr char kEmptySchema[] = ":/schema/empty.sql";

// Creates a new SQLite database file from a schema resource (one of the above):
// journal mode WAL, then the schema in one transaction. An existing file is
// left alone and fails (58); a schema that fails leaves no file behind. Throws
// kv::Failure.
void createDatabaseFromSchema(const std::filesystem::path& file, const QString& schemaResource);

} // namespace kv

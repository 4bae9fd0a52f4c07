/* The date collation as a loadable SQLite extension, for the sqlite3 shell
 * (".load libmdydate") and the SQLite ODBC driver ("LoadExt=.../libmdydate.so"),
 * so that other tools can read and change the program's databases. */
#include "db/sqlite/mdydate_compare.h"

#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

/* The entry point SQLite derives from the file name libmdydate.so. */
int sqlite3_mdydate_init(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
    int rc;
    SQLITE_EXTENSION_INIT2(api);
    rc = sqlite3_create_collation_v2(db, MDYDATE_COLLATION_NAME, SQLITE_UTF8, 0, mdydate_compare, 0);
    if (rc != SQLITE_OK && errorMessage)
        *errorMessage = sqlite3_mprintf("cannot register collation %s", MDYDATE_COLLATION_NAME);
    return rc;
}

/* The generic entry point, for loaders that are given no name to derive one from. */
int sqlite3_extension_init(sqlite3* db, char** errorMessage, const sqlite3_api_routines* api) {
    return sqlite3_mdydate_init(db, errorMessage, api);
}

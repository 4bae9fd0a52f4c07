#include "db/run_journal_store.h"

#include "db/field_value.h"
#include "errors/error_info.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <limits>
#include <optional>
#include <system_error>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::journal {

namespace {

namespace fs = std::filesystem;

// Another program writing the journal (the window during a run) holds its
// write lock for one short transaction; wait rather than fail.
constexpr int kBusyTimeoutMs = 10'000;

// Values have no declared type: a column without one keeps each value in the
// storage class it was given (a declared ANY or NUMERIC would turn the text
// "00123" into the number 123).
constexpr const char* kSchema[] = {
    R"(CREATE TABLE runs (
    run             INTEGER PRIMARY KEY AUTOINCREMENT,
    started         TEXT NOT NULL,
    login           TEXT NOT NULL,
    host            TEXT NOT NULL,
    salon_uid       TEXT NOT NULL,
    salon_name      TEXT NOT NULL,
    action          TEXT NOT NULL CHECK (action IN ('place holds', 'release holds', 'undo')),
    undoes_run      INTEGER REFERENCES runs (run),
    clients_done    INTEGER,
    clients_failed  INTEGER,
    clients_skipped INTEGER,
    cancelled       INTEGER,
    clients_chosen  INTEGER,
    clients_listed  INTEGER,
    finished        TEXT
))",
    R"(CREATE TABLE clients (
    entry                   INTEGER PRIMARY KEY AUTOINCREMENT,
    run                     INTEGER NOT NULL REFERENCES runs (run),
    client_uid,
    client_uid_type         TEXT,
    last_name               TEXT NOT NULL,
    first_name              TEXT NOT NULL,
    fhaccount_before,
    fhaccount_before_type   TEXT,
    fhstart_before,
    fhstart_before_type     TEXT,
    fhfeestatus_before,
    fhfeestatus_before_type TEXT,
    fhaccount_after,
    fhaccount_after_type    TEXT,
    fhstart_after,
    fhstart_after_type      TEXT,
    fhfeestatus_after,
    fhfeestatus_after_type  TEXT,
    state                   TEXT NOT NULL DEFAULT 'pending'
                            CHECK (state = 'pending' OR state = 'committed' OR state = 'rolled back'),
    commit_order            INTEGER
))",
    "CREATE INDEX ix_clients_run ON clients (run, entry)",
    R"(CREATE TABLE packages (
    entry                  INTEGER NOT NULL REFERENCES clients (entry),
    seq                    INTEGER NOT NULL,
    position,
    position_type          TEXT,
    package_name           TEXT NOT NULL,
    expiration_before,
    expiration_before_type TEXT,
    expiration_after,
    expiration_after_type  TEXT,
    PRIMARY KEY (entry, seq)
))",
};

// The check on an entry's state, as comparisons: as a list of three values
// (the form journals were first written with) SQLite builds the list into a
// temporary index for every statement that checks it, which was a third of
// the work of writing an entry. Both forms accept the same states.
constexpr char kStateCheckAsList[] = "CHECK (state IN ('pending', 'committed', 'rolled back'))";
constexpr char kStateCheck[] = "CHECK (state = 'pending' OR state = 'committed' OR state = 'rolled back')";

void exec(QSqlDatabase& db, const fs::path& file, const QString& sql) {
    QSqlQuery query(db);
    if (!query.exec(sql))
        failJournal(file, reasonOf(query.lastError()));
}

// PRAGMA user_version, or nothing with `error` set.
std::optional<int> userVersion(QSqlDatabase& db, QSqlError& error) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        error = query.lastError();
        return std::nullopt;
    }
    return query.value(0).toInt();
}

int userVersion(QSqlDatabase& db, const fs::path& file) {
    QSqlError error;
    const std::optional<int> version = userVersion(db, error);
    if (!version)
        failJournal(file, reasonOf(error));
    return *version;
}

// SQLite's primary result code of a failed statement (Qt gives the code as text).
int sqliteCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}
constexpr int kSqliteReadOnly = 8, kSqliteCorrupt = 11, kSqliteCannotOpen = 14;

// Refuses a journal that fails SQLite's quick check, before anything is
// written to it: a run must not add its record to a file that may lose it.
// The quick check reads every page (a quarter of a second for a journal of
// 200,000 clients, warm), but leaves out the index-against-table comparisons
// of the full integrity check, which cost half as much again.
void checkIntact(QSqlDatabase& db, const fs::path& file) {
    QSqlQuery query(db);
    const auto damaged = [&](const QString& finding) {
        // The first finding, without the line that names the database it is in.
        QString first = finding.trimmed();
        for (const QString& line : finding.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!line.startsWith(QLatin1String("*** in database"))) {
                first = line.trimmed();
                break;
            }
        failJournal(file, "it is damaged (" + first.toStdString() +
                              "); move it aside (keep it: it is the record of the earlier runs), and the "
                              "next run starts a new journal");
    };
    if (!query.exec(QStringLiteral("PRAGMA quick_check(1)")) || !query.next()) {
        if (sqliteCode(query.lastError()) == kSqliteCorrupt)
            damaged(query.lastError().databaseText());
        failJournal(file, reasonOf(query.lastError()));
    }
    const QString answer = query.value(0).toString();
    if (answer != QLatin1String("ok"))
        damaged(answer);
}

// The check reads the whole file, which grows with every run: it is made at
// the first run of a session (a window, a command), not before each later one;
// damage done meanwhile shows as SQLite's own failure of the next write.
std::mutex g_checkedMutex;
std::set<std::string> g_checked;

bool checkedThisSession(const fs::path& file) {
    const std::lock_guard lock(g_checkedMutex);
    return g_checked.count(fs::absolute(file).lexically_normal().string()) > 0;
}
void rememberChecked(const fs::path& file) {
    const std::lock_guard lock(g_checkedMutex);
    g_checked.insert(fs::absolute(file).lexically_normal().string());
}

// The journal in write-ahead-log mode is read through its -shm file, which a
// reader creates when it is missing. Where it cannot (the directory is not
// the reader's to write), a journal whose log holds nothing is read as a file
// that does not change: what it holds is all there is to read.
bool walHoldsChanges(const fs::path& file) {
    std::error_code ec;
    const fs::path wal = fs::path(file).concat("-wal");
    const auto size = fs::file_size(wal, ec);
    return !ec && size > 0;
}

QString immutableUri(const fs::path& file) {
    return QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded) +
           QStringLiteral("?mode=ro&immutable=1");
}

QSqlDatabase openForReading(const QString& connectionName, const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        throw Failure(ErrorCode::FileNotFound, "No run journal at " + file.string());
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    db.setDatabaseName(QString::fromStdString(file.string()));
    if (!db.open())
        failJournalRead(file, reasonOf(db.lastError()));

    QSqlError error;
    std::optional<int> version = userVersion(db, error);
    const int code = sqliteCode(error);
    if (!version && (code == kSqliteReadOnly || code == kSqliteCannotOpen)) {
        if (walHoldsChanges(file))
            failJournalRead(file, reasonOf(error) + " (its write-ahead log " + file.string() +
                                      "-wal holds changes, and reading them needs " + file.string() +
                                      "-shm, which cannot be created or opened)");
        db.close();
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
        db.setDatabaseName(immutableUri(file));
        QSqlError ignored;
        if (db.open())
            version = userVersion(db, ignored);
    }
    if (!version)
        failJournalRead(file, reasonOf(error));
    if (*version > kSchemaVersion)
        failJournalRead(file, "it was written by a newer version of this program (schema " +
                                  std::to_string(*version) + ")");
    if (*version == 0)
        throw Failure(ErrorCode::FileNotFound, "The run journal " + file.string() + " holds no runs");
    return db;
}

void createDirectory(const fs::path& directory, const fs::path& file) {
    std::error_code ec;
    if (fs::is_directory(directory, ec))
        return;
    // Each missing level is made private to the user, as the XDG rules ask.
    if (directory.has_parent_path() && directory.parent_path() != directory)
        createDirectory(directory.parent_path(), file);
    if (!fs::create_directory(directory, ec) && !fs::is_directory(directory)) {
        // A file where the directory should be makes mkdir say "File exists".
        failJournal(file, "its directory " + directory.string() + " cannot be created: " +
                              (fs::exists(directory) ? "a file of that name is in the way"
                                                     : ec ? ec.message() : std::string("not a directory")));
    }
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::replace, ec);
}

// Whether nothing at all is at `path` (not even a dangling link).
bool missing(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// The clients table's text as the journal keeps it.
QString clientsTableText(QSqlDatabase& db) {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'clients'")) ||
        !query.next())
        return {};
    return query.value(0).toString();
}

// A journal written with the state check as a list gets it as comparisons,
// in place: the rows stay as they are, which is SQLite's own way to change a
// CHECK that every row meets. Only an optimisation: a journal that cannot
// be changed keeps the list and works as before.
void rewriteStateCheck(QSqlDatabase& db) {
    if (!clientsTableText(db).contains(QLatin1String(kStateCheckAsList)))
        return;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return;
    const auto run = [&](const QString& sql) { return query.exec(sql); };
    const QString table = clientsTableText(db); // another program may have rewritten it meanwhile
    bool done = !table.contains(QLatin1String(kStateCheckAsList));
    if (!done && run(QStringLiteral("PRAGMA schema_version")) && query.next()) {
        const qint64 schemaVersion = query.value(0).toLongLong();
        query.finish();
        QString rewritten = table;
        rewritten.replace(QLatin1String(kStateCheckAsList), QLatin1String(kStateCheck));
        // The statement is prepared once the schema may be written.
        done = run(QStringLiteral("PRAGMA writable_schema = ON"));
        QSqlQuery update(db);
        done = done &&
               update.prepare(
                   QStringLiteral("UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = 'clients'"));
        update.addBindValue(rewritten);
        done = done && update.exec() && update.numRowsAffected() == 1 &&
               run(QStringLiteral("PRAGMA schema_version = %1").arg(schemaVersion + 1));
        run(QStringLiteral("PRAGMA writable_schema = OFF"));
    }
    if (!done || !run(QStringLiteral("COMMIT")))
        run(QStringLiteral("ROLLBACK"));
}

// Creates the schema on a fresh connection `db` of `file` (which holds none).
void createSchema(QSqlDatabase& db, const fs::path& file) {
    // Immediate: a second program creating it at the same moment waits here
    // and then finds the schema in place.
    exec(db, file, QStringLiteral("BEGIN IMMEDIATE"));
    if (userVersion(db, file) == 0) {
        for (const char* statement : kSchema)
            exec(db, file, QString::fromLatin1(statement));
        exec(db, file, QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
    }
    QSqlQuery commit(db);
    if (!commit.exec(QStringLiteral("COMMIT"))) {
        const std::string error = reasonOf(commit.lastError());
        commit.exec(QStringLiteral("ROLLBACK"));
        failJournal(file, error);
    }
}

void syncDirectory(const fs::path& directory, const fs::path& file) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        failJournal(file, "its directory " + directory.string() + " cannot be synced (" +
                              std::system_category().message(error) + ")");
    }
    ::close(fd);
}

// A new journal comes into place whole or not at all: built and synced under
// a name of its own in the same directory, then linked to its name, which
// replaces nothing (a journal another run created meanwhile is kept, and this
// one is dropped), and the directory synced. A kill at any moment leaves no
// journal or a whole one; at worst a stray ".journal.db.new-*" beside it.
// True when this call put the journal in place, false when another run had.
bool createWhole(const fs::path& file) {
    const fs::path directory = file.parent_path();
    // One creator at a time puts a journal in place: what it finds beside a
    // missing journal is then no other creator's.
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd < 0 || ::flock(directoryFd, LOCK_EX) != 0) {
        const int error = errno;
        if (directoryFd >= 0)
            ::close(directoryFd);
        failJournal(file, "its directory " + directory.string() + " cannot be locked (" +
                              std::system_category().message(error) + ")");
    }
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{directoryFd};
    if (!missing(file))
        return false; // another run made it meanwhile
    std::error_code ec;
    // The log of a journal moved or deleted while it was open stays behind
    // under the journal's name: SQLite would replay it into the new file.
    for (const char* suffix : {"-wal", "-shm"})
        fs::remove(fs::path(file).concat(suffix), ec);

    std::string pattern = (directory / ("." + file.filename().string() + ".new-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        failJournal(file, "a new journal cannot be made in " + directory.string() + " (" +
                              std::system_category().message(errno) + ")");
    const fs::path temporary = pattern;
    const auto removeTemporary = [&] {
        ::close(fd);
        ::unlink(temporary.c_str());
    };
    try {
        const QString name = freshConnectionName();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QString::fromStdString(temporary.string()));
            if (!db.open())
                failJournal(file, db.lastError().text().toStdString());
            try {
                exec(db, file, QStringLiteral("PRAGMA synchronous=FULL"));
                createSchema(db, file);
                // The mode is kept in the file; its log goes when the connection closes.
                exec(db, file, QStringLiteral("PRAGMA journal_mode=WAL"));
            } catch (...) {
                db.close();
                QSqlDatabase::removeDatabase(name);
                throw;
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        if (::fsync(fd) != 0)
            failJournal(file, "a new journal cannot be synced (" + std::system_category().message(errno) + ")");
        const bool linked = ::link(temporary.c_str(), file.c_str()) == 0;
        if (!linked && errno != EEXIST)
            failJournal(file, "a new journal cannot be put in place (" + std::system_category().message(errno) +
                                  ")");
        removeTemporary();
        syncDirectory(directory, file);
        return linked;
    } catch (...) {
        removeTemporary();
        throw;
    }
}

// What a creation killed before its link left beside the journal: its
// temporary file and that file's own rollback journal. Only while no other
// creator holds the directory's lock (see createWhole): a file being built
// now is spared, and its creator cleans up after itself.
void removeCreationLeftovers(const fs::path& file) {
    const fs::path directory = file.parent_path();
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const std::string prefix = "." + file.filename().string() + ".new-";
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(directory, ec))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                fs::remove(entry.path(), ec);
    }
    ::close(fd);
}

} // namespace

std::string reasonOf(const QSqlError& error) {
    const QString reason = !error.databaseText().isEmpty() ? error.databaseText()
                           : !error.driverText().isEmpty() ? error.driverText()
                                                            : error.text();
    return reason.toStdString();
}

QString actionText(RunAction action) {
    switch (action) {
    case RunAction::PlaceHolds:
        return QStringLiteral("place holds");
    case RunAction::ReleaseHolds:
        return QStringLiteral("release holds");
    case RunAction::Undo:
        return QStringLiteral("undo");
    }
    throw Failure(ErrorCode::InvalidArgument, "Unknown run action");
}

RunAction actionFromText(const QString& text) {
    for (RunAction action : {RunAction::PlaceHolds, RunAction::ReleaseHolds, RunAction::Undo})
        if (text == actionText(action))
            return action;
    throw Failure(ErrorCode::InvalidArgument, "Unknown run action in the journal: " + text.toStdString());
}

namespace {
// A type's name as the journal keeps it, made once for each of the few types
// a run records: a run records a few for each client and package.
QVariant typeNameOf(QMetaType type) {
    thread_local QHash<int, QVariant> names;
    auto known = names.constFind(type.id());
    if (known == names.constEnd())
        known = names.insert(type.id(), QString::fromLatin1(type.name()));
    return *known;
}
} // namespace

StoredValue toStored(const QVariant& value) {
    if (!value.isValid())
        return {};
    const QVariant typeName = typeNameOf(value.metaType());
    if (value.isNull())
        return {QVariant(), typeName};
    if (isInt64Type(value.metaType()))
        return {QVariant(value.toLongLong()), typeName};
    // Text whose bytes are not UTF-8 is kept as those bytes.
    if (value.metaType() == QMetaType::fromType<RawText>())
        return {value.value<RawText>().bytes, typeName};
    switch (value.typeId()) {
    case QMetaType::QDate:
        return {value.toDate().toString(Qt::ISODate), typeName};
    case QMetaType::QDateTime:
        return {value.toDateTime().toString(Qt::ISODateWithMs), typeName};
    case QMetaType::QTime:
        return {value.toTime().toString(Qt::ISODateWithMs), typeName};
    case QMetaType::QByteArray:
        return {value.toByteArray(), typeName};
    case QMetaType::ULongLong:
        // Beyond the signed range the digits are kept as text.
        if (value.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qlonglong>::max()))
            return {value.toString(), typeName};
        return {QVariant(value.toLongLong()), typeName};
    case QMetaType::Float:
    case QMetaType::Double:
        return {value.toDouble(), typeName};
    default:
        return {value.toString(), typeName};
    }
}

QVariant fromStored(const QVariant& stored, const QVariant& typeName) {
    if (typeName.isNull())
        return {};
    if (typeName.toString() == QLatin1String(QMetaType::fromType<RawText>().name()))
        return stored.isNull() ? QVariant(QMetaType::fromType<RawText>())
                               : QVariant::fromValue(RawText{stored.toByteArray()});
    const QMetaType type = QMetaType::fromName(typeName.toString().toLatin1());
    if (!type.isValid())
        return stored; // a type this build does not know: the value as the file holds it
    if (stored.isNull())
        return QVariant(type);
    switch (type.id()) {
    case QMetaType::QDate:
        return QDate::fromString(stored.toString(), Qt::ISODate);
    case QMetaType::QDateTime:
        return QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
    case QMetaType::QTime:
        return QTime::fromString(stored.toString(), Qt::ISODateWithMs);
    case QMetaType::QByteArray:
        return stored.toByteArray();
    case QMetaType::QString:
        return stored.toString();
    default: {
        QVariant value = stored;
        if (value.convert(type))
            return value;
        return stored;
    }
    }
}

void failJournal(const fs::path& file, const std::string& detail) {
    throw Failure(ErrorCode::PathFileAccess,
                  "The run journal " + file.string() + " cannot be written: " + detail);
}

void failJournalRead(const fs::path& file, const std::string& detail) {
    throw Failure(ErrorCode::PathFileAccess,
                  "The run journal " + file.string() + " cannot be read: " + detail);
}

QString freshConnectionName() {
    static std::atomic<int> serial{0};
    return QStringLiteral("kv-run-journal-%1").arg(++serial);
}

QSqlDatabase openJournal(const QString& connectionName, const fs::path& file, bool forWriting) {
    if (!forWriting)
        return openForReading(connectionName, file);
    createDirectory(file.parent_path(), file);
    std::error_code ec;
    // SQLite says "unable to open database file" for all of these: the
    // system's own reason says what to mend.
    if (fs::is_directory(file, ec))
        failJournal(file, "it is a directory, not a file");
    if (::access(file.parent_path().c_str(), W_OK | X_OK) != 0)
        failJournal(file, "its directory " + file.parent_path().string() + " cannot be written (" +
                              std::strerror(errno) + ")");
    removeCreationLeftovers(file);
    // A journal just built here needs no check; one found, or made by another run meanwhile, does.
    const bool builtHere = missing(file) && createWhole(file);
    const bool existed = !builtHere && fs::file_size(file, ec) > 0 && !ec;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    db.setDatabaseName(QString::fromStdString(file.string()));
    if (!db.open())
        failJournal(file, reasonOf(db.lastError()));
    if (existed && !checkedThisSession(file)) {
        checkIntact(db, file);
        rememberChecked(file);
    }

    // journal_mode answers the mode it ended in: anything but WAL means the
    // file could not be switched (read-only, or not a database).
    {
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !query.next())
            failJournal(file, reasonOf(query.lastError()));
        if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            failJournal(file, "it cannot be switched to write-ahead logging");
    }
    exec(db, file, QStringLiteral("PRAGMA synchronous=FULL"));
    exec(db, file, QStringLiteral("PRAGMA foreign_keys=ON"));

    const int version = userVersion(db, file);
    if (version > kSchemaVersion)
        failJournal(file, "it was written by a newer version of this program (schema " +
                              std::to_string(version) + ")");
    // An empty file (left by an earlier version stopped while creating it) gets its schema here.
    if (version == 0)
        createSchema(db, file);
    // A journal of the first version learns the clients a run was chosen
    // from; one of the first two, the order entries committed in, which for
    // the entries it holds is the order they were written in.
    if (version == 1 || version == 2) {
        exec(db, file, QStringLiteral("BEGIN IMMEDIATE"));
        try {
            if (userVersion(db, file) == 1) {
                exec(db, file, QStringLiteral("ALTER TABLE runs ADD COLUMN clients_chosen INTEGER"));
                exec(db, file, QStringLiteral("ALTER TABLE runs ADD COLUMN clients_listed INTEGER"));
                exec(db, file, QStringLiteral("PRAGMA user_version=2"));
            }
            if (userVersion(db, file) == 2) {
                exec(db, file, QStringLiteral("ALTER TABLE clients ADD COLUMN commit_order INTEGER"));
                exec(db, file, QStringLiteral("UPDATE clients SET commit_order = entry WHERE state = 'committed'"));
                exec(db, file, QStringLiteral("PRAGMA user_version=3"));
            }
        } catch (...) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
        exec(db, file, QStringLiteral("COMMIT"));
    }
    rewriteStateCheck(db);
    // Entries left pending, found at each run's start (see RunJournal::settleEarlier):
    // a small index of only those, added to journals written before it.
    exec(db, file,
         QStringLiteral("CREATE INDEX IF NOT EXISTS ix_clients_pending ON clients (run) WHERE state = 'pending'"));
    return db;
}

} // namespace kv::journal

// Releases every held client of one salon the way the window does it: the
// settings and databases opened by the start sequence, the held list loaded,
// then the release run over it, recorded in the run journal under
// CONFIG_HOME/data-home. scripts/crash-test kills it at random moments, or has
// it kill itself at a chosen point of a batch, and runs it again; the day is
// given, so that every run computes the same days.
//
// Every statement the release runs on the clients database is watched
// through SQLite's own trace hook on the connection's handle (the program
// itself pays nothing for it). Given KIND and N, the driver kills itself with
// SIGKILL as the Nth statement of that kind is about to run: "savepoint"
// (before a client, between two of a batch), "update" (inside a client),
// "release" (a client done, its batch still open), "commit" (a batch's end).
// At its end it prints how many statements of each kind ran.
//
// Usage: crash_release CONFIG_HOME LOG_DIR YYYY-MM-DD [KIND N]
#include "app/start_sequence.h"
#include "core/clock.h"
#include "core/program_settings.h"
#include "db/sqlite/sqlite_support.h"
#include "errors/report_error.h"
#include "runs/client_connection.h"
#include "runs/hold_lists.h"
#include "runs/journal_recorder.h"
#include "runs/release_holds.h"
#include "runs/release_plan.h"

#include <QCoreApplication>

#include <sqlite3.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// The first demo salon ("Downtown").
const QString kSalonUid = QStringLiteral("{6B1F0A52-3C55-4D5B-9A0E-1C2D3E4F5A01}");
// Before every hold the demo writes: the whole salon's held clients are listed.
const QDate kHeldSince(2000, 1, 1);

// The statement kinds a kill can be aimed at, by how their text begins.
constexpr std::array<const char*, 4> kKinds = {"savepoint", "update", "release", "commit"};

struct Watch {
    std::array<int, kKinds.size()> seen{};
    int killKind = -1;
    int killAt = 0;
};

int kindOf(const char* sql) {
    while (*sql == ' ' || *sql == '\n')
        ++sql;
    for (std::size_t kind = 0; kind < kKinds.size(); ++kind)
        if (strncasecmp(sql, kKinds[kind], std::strlen(kKinds[kind])) == 0)
            return static_cast<int>(kind);
    return -1;
}

int traced(unsigned type, void* context, void*, void* text) {
    if (type != SQLITE_TRACE_STMT)
        return 0;
    auto& watch = *static_cast<Watch*>(context);
    const int kind = kindOf(static_cast<const char*>(text));
    if (kind < 0)
        return 0;
    if (++watch.seen[static_cast<std::size_t>(kind)] == watch.killAt && kind == watch.killKind)
        std::raise(SIGKILL);
    return 0;
}

// Watches the statements of the clients database's connection.
bool watchClients(Watch& watch) {
    sqlite3* db = kv::sqliteHandle(kv::clientConnection().database());
    return db && sqlite3_trace_v2(db, SQLITE_TRACE_STMT, traced, &watch) == SQLITE_OK;
}

} // namespace

int main(int argc, char* argv[]) {
    const QDate today =
        argc == 4 || argc == 6 ? QDate::fromString(QString::fromLatin1(argv[3]), Qt::ISODate) : QDate();
    Watch watch;
    if (argc == 6) {
        for (std::size_t kind = 0; kind < kKinds.size(); ++kind)
            if (std::strcmp(argv[4], kKinds[kind]) == 0)
                watch.killKind = static_cast<int>(kind);
        watch.killAt = std::atoi(argv[5]);
    }
    if ((argc != 4 && argc != 6) || !today.isValid() || (argc == 6 && (watch.killKind < 0 || watch.killAt < 1))) {
        std::fprintf(stderr, "usage: crash_release CONFIG_HOME LOG_DIR YYYY-MM-DD [savepoint|update|release|commit N]\n");
        return 64;
    }
    QCoreApplication application(argc, argv);
    setenv("XDG_CONFIG_HOME", argv[1], 1);
    setenv("XDG_CONFIG_DIRS", "/nonexistent", 1);
    setenv("XDG_DATA_HOME", (std::string(argv[1]) + "/data-home").c_str(), 1);
    kv::setErrorLogDirectory(argv[2]);
    kv::Clock::set(QDateTime(today, QTime(9, 30)));

    int status = 1;
    const int started = kv::runStartSequence([&] {
        kv::HeldList held;
        kv::NoProgress progress;
        const kv::LoadResult loaded = kv::ClientPackagesRemoveHold(held, kSalonUid, kHeldSince, progress);
        if (loaded == kv::LoadResult::NoRecords) {
            std::printf("nothing on hold\n");
            status = 0;
            return;
        }
        if (loaded != kv::LoadResult::Rows) {
            std::fprintf(stderr, "crash_release: the held clients could not be loaded\n");
            return;
        }
        std::printf("loaded %d\n", static_cast<int>(held.clients.size()));
        std::fflush(stdout);
        if (!watchClients(watch)) {
            std::fprintf(stderr, "crash_release: the clients database's statements cannot be watched\n");
            return;
        }
        const auto journal = kv::startRecordedRun(kv::RunAction::ReleaseHolds, kSalonUid, QStringLiteral("Downtown"));
        kv::JournalRecorder recorder(*journal);
        const kv::RunSummary summary =
            kv::releaseHolds(held, kv::planReleases(held, today), progress, {}, &recorder);
        journal->finish({summary.handled, summary.failed, summary.skipped, summary.cancelled});
        std::printf("released %d, not on hold %d, failed %d\n", summary.handled, summary.skipped,
                    summary.failed);
        std::printf("statements:");
        for (std::size_t kind = 0; kind < kKinds.size(); ++kind)
            std::printf(" %s %d", kKinds[kind], watch.seen[kind]);
        std::printf("\n");
        status = summary.failed == 0 ? 0 : 1;
    });
    return started != 0 ? started : status;
}

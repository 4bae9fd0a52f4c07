// The tool over a network: the real FreeTDS driver against the project's TDS
// endpoint, which runs every statement on a copy of the demo databases, with a
// loopback relay adding latency each way. For a salon of about 1,000 clients
// it times placing holds, the held list with its preview and releasing holds,
// counts the requests each costs, and checks the targets:
//   - hold and release: at most 0.1 requests per client;
//   - at the delay (1 ms each way unless given), a release within 1.3 x (its
//     time at no delay + 2 round trips per client);
//   - the held list with its preview: at most 4 requests, whatever its length;
//   - the start, 20 ms away: within 2 x one login;
//   - a release of 20,000 clients 10 ms away each way: within 30 s.
// Each run goes through the journal, as the window's does.
// Run: build/bin/bench_network [clients per salon, default 1000] [ms each way, default 1]
// (build/bin/bench_network 20000 10 for the 30 s target)
#include "admin/demo_data.h"
#include "app/startup_settings.h"
#include "core/clock.h"
#include "core/program_settings.h"
#include "db/connection.h"
#include "db/connection_setup.h"
#include "db/data_environment.h"
#include "db/locations.h"
#include "db/run_journal.h"
#include "tests/tds/loopback_relay.h"
#include "tests/tds/tds_endpoint.h"
#include "ui/grid_model.h"
#include "core/clock.h"
#include "runs/hold_lists.h"
#include "runs/place_holds.h"
#include "runs/release_holds.h"
#include "runs/release_plan.h"
#include "ui/list_grids.h"
#include "runs/journal_recorder.h"

#include <QCoreApplication>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using kv::test::LoopbackRelay;
using kv::test::TdsEndpoint;
using Steady = std::chrono::steady_clock;

const QString kSalon = QStringLiteral("{6B1F0A52-3C55-4D5B-9A0E-1C2D3E4F5A01}");
const QDate kListFrom(2019, 1, 1);

// CPU seconds of the whole process (the program and the endpoint's threads),
// and of the calling thread alone (the program).
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double seconds(const std::function<void()>& work) {
    const auto start = Steady::now();
    work();
    return std::chrono::duration<double>(Steady::now() - start).count();
}

int requestsSince(const TdsEndpoint& endpoint, std::size_t mark) {
    const auto events = endpoint.events();
    int requests = 0;
    for (std::size_t at = mark; at < events.size(); ++at) {
        const QString& kind = events[at].kind;
        requests += kind == "batch" || kind == "rpc" || kind == "begin" || kind == "commit" || kind == "rollback";
    }
    return requests;
}

void writeSalonIni(const fs::path& home, int port) {
    std::ofstream ini(home / "kestrova" / "Salon.INI", std::ios::trunc);
    ini << "[Connections]\r\nCommandTimeout=60\r\n[SQL SERVER]\r\n";
    for (const kv::LocationKeys& row : kv::locationKeys())
        ini << row.serverKey << "=127.0.0.1," << port << "\r\n"
            << row.catalogKey << "=" << kv::admin::demoCatalogName(row.connectionName) << "\r\n";
}

struct Run {
    int clients = 0;
    double hold = 0, heldList = 0, release = 0;
    double holdRequests = 0, releaseRequests = 0; // per client
    double releaseProgramCpu = 0, releaseEndpointCpu = 0; // where the release's time went
    int heldListRequests = 0;
};

// One full round on a fresh copy of the data, `delayUs` each way.
Run runAt(const fs::path& work, const fs::path& pristine, int delayUs) {
    const fs::path data = work / "data";
    fs::remove_all(data);
    fs::copy(pristine, data);
    TdsEndpoint endpoint({"qox", "mwp7ral", false, false, data});
    LoopbackRelay relay(endpoint.port(), std::chrono::microseconds(delayUs));
    writeSalonIni(work, relay.port());
    kv::resetDataEnvironment2();
    kv::readStartupSettings();
    if (!kv::GetPaths() || !kv::setConnectionPaths())
        throw std::runtime_error("the connections do not open through the endpoint");

    Run run;
    kv::NoProgress progress;
    kv::CandidateList candidates;
    kv::BuildTempDBforClientPackages(candidates, kSalon, kListFrom, kv::Clock::today(), progress);
    std::size_t mark = endpoint.events().size();
    kv::RunSummary placed;
    run.hold = seconds([&] {
        const auto journal = kv::RunJournal::start(kv::RunAction::PlaceHolds, kSalon, "bench");
        kv::JournalRecorder recorder(*journal);
        placed = kv::placeHolds(candidates, kv::Clock::today(), progress, {}, &recorder);
        journal->finish({placed.handled, placed.failed, placed.skipped, placed.cancelled});
    });
    // Less the run's own two: autocommit off at its start and back on at its end.
    run.holdRequests = double(requestsSince(endpoint, mark) - 2) / std::max(placed.reached(), 1);

    kv::HeldList held;
    kv::ReleasePlan plan;
    mark = endpoint.events().size();
    run.heldList = seconds([&] {
        kv::ClientPackagesRemoveHold(held, kSalon, kListFrom, progress);
        plan = kv::planReleases(held, kv::Clock::today());
    });
    run.heldListRequests = requestsSince(endpoint, mark);

    mark = endpoint.events().size();
    kv::RunSummary released;
    const double programBefore = cpuSeconds(RUSAGE_THREAD), allBefore = cpuSeconds(RUSAGE_SELF);
    run.release = seconds([&] {
        const auto journal = kv::RunJournal::start(kv::RunAction::ReleaseHolds, kSalon, "bench");
        kv::JournalRecorder recorder(*journal);
        released = kv::releaseHolds(held, plan, progress, {}, &recorder);
        journal->finish({released.handled, released.failed, released.skipped, released.cancelled});
    });
    run.releaseProgramCpu = cpuSeconds(RUSAGE_THREAD) - programBefore;
    run.releaseEndpointCpu = cpuSeconds(RUSAGE_SELF) - allBefore - run.releaseProgramCpu;
    run.clients = released.reached();
    run.releaseRequests = double(requestsSince(endpoint, mark) - 2) / std::max(released.reached(), 1);
    if (placed.failed + released.failed + placed.unknown + released.unknown > 0)
        std::fprintf(stderr, "warning: %d clients failed or unknown\n",
                     placed.failed + released.failed + placed.unknown + released.unknown);
    kv::resetDataEnvironment2();
    return run;
}

// The start through a relay `delayUs` away, and one login alone.
std::pair<double, double> startAt(const fs::path& work, const fs::path& pristine, int delayUs) {
    const fs::path data = work / "data";
    fs::remove_all(data);
    fs::copy(pristine, data);
    TdsEndpoint endpoint({"qox", "mwp7ral", false, false, data});
    LoopbackRelay relay(endpoint.port(), std::chrono::microseconds(delayUs));
    writeSalonIni(work, relay.port());
    kv::resetDataEnvironment2();
    kv::readStartupSettings();
    kv::GetPaths();
    const double oneLogin = seconds([] {
        kv::Connection connection("KVClient");
        connection.setConnectionString(kv::connectionStringFor("KVClient"));
        connection.open();
    });
    kv::resetDataEnvironment2();
    double start = 0;
    start = seconds([&] {
        if (!kv::setConnectionPaths())
            throw std::runtime_error("the start failed");
    });
    kv::resetDataEnvironment2();
    return {start, oneLogin};
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clientsPerSalon = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int delayMs = argc > 2 ? std::atoi(argv[2]) : 1;
    if (clientsPerSalon < 1 || delayMs < 0) {
        std::fprintf(stderr, "usage: bench_network [clients per salon] [ms each way]\n");
        return 64;
    }
    const fs::path work = fs::temp_directory_path() / "package-hold-bench-network";
    fs::remove_all(work);
    fs::create_directories(work / "kestrova");
    // FreeTDS registered in a configuration of the bench's own.
    std::ofstream(work / "odbcinst.ini") << "[FreeTDS]\nDriver=" KV_TDSODBC_LIBRARY "\n";
    std::ofstream(work / "odbc.ini") << "";
    setenv("ODBCSYSINI", work.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (work / "odbc.ini").c_str(), 1);
    setenv("XDG_CONFIG_HOME", work.c_str(), 1);
    setenv("XDG_CONFIG_DIRS", "/nonexistent", 1);
    setenv("XDG_DATA_HOME", (work / "data-home").c_str(), 1);

    kv::admin::DemoDataOptions options;
    options.clientsPerSalon = clientsPerSalon;
    options.packagesPerClient = 3;
    options.force = true;
    kv::admin::writeDemoData(work / "demo", options);
    const fs::path pristine = work / "demo" / "data";

    const Run direct = runAt(work, pristine, 0);
    const Run delayed = runAt(work, pristine, delayMs * 1000);
    // Medians of five, each start against one login on the same relay.
    std::vector<double> starts, logins;
    for (int i = 0; i < 5; ++i) {
        const auto [start, login] = startAt(work, pristine, 20'000);
        starts.push_back(start);
        logins.push_back(login);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(logins.begin(), logins.end());
    const double start = starts[2], oneLogin = logins[2];

    std::printf("\n%d clients released (first salon, %d clients per salon)\n\n", direct.clients, clientsPerSalon);
    std::printf("| Job | no delay | %d ms each way |\n|---|---|---|\n", delayMs);
    std::printf("| placing holds | %.2f s | %.2f s |\n", direct.hold, delayed.hold);
    std::printf("| held list with its preview | %.2f s | %.2f s |\n", direct.heldList, delayed.heldList);
    std::printf("| releasing holds | %.2f s | %.2f s |\n", direct.release, delayed.release);
    std::printf("| requests per client, hold / release (and 2 per run) | %.3f / %.3f | %.3f / %.3f |\n", direct.holdRequests,
                direct.releaseRequests, delayed.holdRequests, delayed.releaseRequests);
    std::printf("| requests of the held list | %d | %d |\n", direct.heldListRequests, delayed.heldListRequests);
    std::printf("| releasing: CPU of the program / of the endpoint and relay | %.2f s / %.2f s | %.2f s / %.2f s |\n\n",
                direct.releaseProgramCpu, direct.releaseEndpointCpu, delayed.releaseProgramCpu,
                delayed.releaseEndpointCpu);

    // Two round trips per client, each twice the delay.
    const double roundTrip = 2 * delayMs / 1000.0;
    const double releaseBound = 1.3 * (direct.release + delayed.clients * 2 * roundTrip);
    std::printf("Targets:\n");
    std::printf("  hold and release at most 0.1 requests per client: %.3f / %.3f  %s\n", delayed.holdRequests,
                delayed.releaseRequests, verdict(delayed.holdRequests <= 0.1 && delayed.releaseRequests <= 0.1));
    std::printf("  release at %d ms within 1.3 x (%.2f s + %d x 2 round trips) = %.2f s: %.2f s  %s\n", delayMs,
                direct.release, delayed.clients, releaseBound, delayed.release,
                verdict(delayed.release <= releaseBound));
    if (clientsPerSalon >= 20'000 && delayMs >= 10)
        std::printf("  release of %d clients at %d ms within 30 s: %.2f s (%.3f requests per client)  %s\n",
                    delayed.clients, delayMs, delayed.release, delayed.releaseRequests,
                    verdict(delayed.release <= 30.0));
    std::printf("  held list at most 4 requests: %d  %s\n", delayed.heldListRequests,
                verdict(delayed.heldListRequests <= 4));
    std::printf("  start 20 ms away within 2 x one login (%.3f s): %.3f s (%.2f x)  %s\n", oneLogin, start,
                start / oneLogin, verdict(start <= 2 * oneLogin));
    return 0;
}

// What the run journal costs a run: one client's entry (8 packages) written
// before its commit and marked after, on the journal file's own disk with
// synchronous=FULL. Run: build/bin/bench_journal
#include "db/run_journal.h"

#include <QCoreApplication>
#include <QDate>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

kv::ClientChange releaseOfOneClient(int serial, int packages = 8) {
    kv::ClientChange change;
    change.clientUid = QStringLiteral("C%1").arg(serial, 6, 10, QLatin1Char('0'));
    change.lastName = QStringLiteral("Anderson");
    change.firstName = QStringLiteral("Amy");
    change.before = {1, QStringLiteral("10/20/2026"), 1};
    change.after = {0, QVariant(), 0};
    for (int p = 0; p < packages; ++p)
        change.packages.push_back({QString::number(100000 + serial * 8 + p), QStringLiteral("Tanning / Bed"),
                                   QStringLiteral("1/%1/2027").arg(p + 1), QDate(2027, 2, p + 1)});
    return change;
}

// A run's journal in a data home of the benchmark's own, emptied first.
std::unique_ptr<kv::RunJournal> freshJournal() {
    const auto home = std::filesystem::temp_directory_path() / "package-hold-bench-journal";
    std::filesystem::remove_all(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    return kv::RunJournal::start(kv::RunAction::ReleaseHolds, "S", "Salon");
}

void recordAndMarkOneClient(benchmark::State& state) {
    const auto journal = freshJournal();
    int serial = 0;
    for (auto _ : state) {
        const qint64 entry = journal->recordClient(releaseOfOneClient(++serial));
        journal->markCommitted(entry);
    }
    journal->finish({serial, 0, 0, false});
    state.counters["clients/s"] = benchmark::Counter(serial, benchmark::Counter::kIsRate);
}
BENCHMARK(recordAndMarkOneClient)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// As a run of the window writes it: a window of 256 clients (2 or 3 packages
// each) written ahead in one journal transaction, then marked with the next,
// each batch of 64 in the order its commit took.
void recordAndMarkAWindow(benchmark::State& state) {
    const auto journal = freshJournal();
    int serial = 0;
    for (auto _ : state) {
        std::vector<kv::ClientChange> window;
        for (int at = 0; at < 256; ++at, ++serial)
            window.push_back(releaseOfOneClient(serial, 2 + serial % 2));
        const std::vector<qint64> entries = journal->recordAhead(window);
        qint64 order = 0;
        for (std::size_t at = 0; at < entries.size(); ++at) {
            if (at % 64 == 0)
                order = journal->takeCommitOrder();
            journal->markCommitted(entries[at], order);
        }
    }
    journal->finish({serial, 0, 0, false});
    state.counters["us/client"] = benchmark::Counter(serial, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(recordAndMarkAWindow)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

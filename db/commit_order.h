#pragma once

// The order in which entries of a journal committed, across every run that
// writes it at once: a number taken from a small file beside the journal
// ("journal.db-order") under flock(), before each commit of a batch of
// clients, while the batch still holds its clients' rows. Two runs that
// change one client are kept apart by the database's row locks, so the
// numbers they take for that client come in the order their changes
// committed, whatever the numbers of the runs.
//
// The file is not synced: it only has to count upwards. A count lost with the
// machine is made good from the journal itself (the highest order it holds),
// which every run reads when it opens the file.

#include <QtGlobal>

#include <filesystem>
#include <memory>
#include <mutex>

namespace kv {

class CommitOrder {
public:
    CommitOrder() = default;
    // Opens (creating when missing) the count beside `journal`. Throws
    // kv::Failure, as a journal that cannot be written, when it cannot.
    explicit CommitOrder(const std::filesystem::path& journal);
    ~CommitOrder();
    CommitOrder(CommitOrder&& other) noexcept;
    CommitOrder& operator=(CommitOrder&& other) noexcept;
    CommitOrder(const CommitOrder&) = delete;
    CommitOrder& operator=(const CommitOrder&) = delete;

    // The next number, above `floor` (the highest the journal holds) and every
    // number taken before. Throws kv::Failure when the count cannot be kept.
    qint64 take(qint64 floor);

private:
    std::filesystem::path m_journal;
    int m_fd = -1;
    // flock() keeps other processes out; the threads of one run (its own,
    // and the one that writes its entries ahead) share the descriptor.
    std::unique_ptr<std::mutex> m_mutex = std::make_unique<std::mutex>();
};

} // namespace kv

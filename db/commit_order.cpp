/*
 * Keeps a commit-order counter in a file beside the journal. The constructor opens or creates the
 * file. take holds a mutex and then an exclusive flock, reads the count at offset 0, writes back
 * the next number and returns it. Moves hand over the descriptor and mutex and leave the source at
 * -1, so its destructor closes nothing.
 */
#include "db/commit_order.h"

#include "db/run_journal_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {

namespace {

std::filesystem::path countPath(const std::filesystem::path& journal) {
    // concat adds no separator: "journal.db" becomes "journal.db-order".
    return std::filesystem::path(journal).concat("-order");
}

[[noreturn]] void failCount(const std::filesystem::path& journal, const char* what) {
    journal::failJournal(journal, std::string("the order of its commits cannot be ") + what + " in " +
                                      countPath(journal).string() + " (" + std::strerror(errno) + ")");
}

} // namespace

CommitOrder::CommitOrder(const std::filesystem::path& journal) : m_journal(journal) {
    // Only the owner can read or write the file; O_CLOEXEC keeps it out of child processes.
    m_fd = ::open(countPath(journal).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        failCount(journal, "kept");
}

CommitOrder::~CommitOrder() {
    if (m_fd >= 0)
        ::close(m_fd);
}

CommitOrder::CommitOrder(CommitOrder&& other) noexcept
    : m_journal(std::move(other.m_journal)), m_fd(other.m_fd), m_mutex(std::move(other.m_mutex)) {
    other.m_fd = -1;
}

CommitOrder& CommitOrder::operator=(CommitOrder&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_journal = std::move(other.m_journal);
        m_fd = other.m_fd;
        m_mutex = std::move(other.m_mutex);
        other.m_fd = -1;
    }
    return *this;
}

qint64 CommitOrder::take(qint64 floor) {
    // A default-constructed or moved-from object has no descriptor and fails here.
    if (m_fd < 0)
        failCount(m_journal, "kept");
    // The mutex comes first because flock on one shared descriptor does not keep this run's
    // threads apart.
    const std::lock_guard lock(*m_mutex);
    if (::flock(m_fd, LOCK_EX) != 0)
        failCount(m_journal, "locked");
    // Unlocks on every exit, including the throw when the write fails.
    struct Unlock {
        int fd;
        ~Unlock() { ::flock(fd, LOCK_UN); }
    } unlock{m_fd};
    qint64 last = 0;
    // A short or missing count (a new file) reads as none.
    if (::pread(m_fd, &last, sizeof last, 0) != static_cast<ssize_t>(sizeof last))
        last = 0;
    // Count 41 and floor 50 give 51; count 60 and floor 50 give 61; a new file with floor 0 gives
    // 1.
    const qint64 next = std::max(last, floor) + 1;
    if (::pwrite(m_fd, &next, sizeof next, 0) != static_cast<ssize_t>(sizeof next))
        failCount(m_journal, "written");
    return next;
}

} // namespace kv

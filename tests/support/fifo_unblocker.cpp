#include "tests/support/fifo_unblocker.h"

#include <fcntl.h>
#include <unistd.h>

namespace kv::test {

FifoUnblocker::FifoUnblocker(std::filesystem::path fifo, std::chrono::milliseconds grace)
    : m_fifo(std::move(fifo)), m_thread([this, grace] { run(grace); }) {}

FifoUnblocker::~FifoUnblocker() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stop.notify_all();
    m_thread.join();
}

bool FifoUnblocker::unblocked() const {
    const std::lock_guard lock(m_mutex);
    return m_unblocked;
}

void FifoUnblocker::run(std::chrono::milliseconds grace) {
    std::unique_lock lock(m_mutex);
    if (m_stop.wait_for(lock, grace, [this] { return m_stopping; }))
        return;
    m_unblocked = true;
    // A read end held open and drained frees a writer waiting to open or to
    // write; a write end opened and closed at once gives a waiting reader its
    // end of file.
    const int reader = ::open(m_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (!m_stopping) {
        lock.unlock();
        if (const int writer = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0)
            ::close(writer);
        char buffer[4096];
        while (reader >= 0 && ::read(reader, buffer, sizeof buffer) > 0) {
        }
        lock.lock();
        m_stop.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_stopping; });
    }
    if (reader >= 0)
        ::close(reader);
}

} // namespace kv::test

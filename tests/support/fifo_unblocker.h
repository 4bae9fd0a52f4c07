#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace kv::test {

// Bounds the wait of a test on code that must never block on a FIFO. Should
// the code block anyway (opening the FIFO waits for the other end, reading waits
// for data), this opens the other end after a grace period, again and again
// until the object goes, so that the code comes back and the test can fail on
// unblocked() instead of hanging.
class FifoUnblocker {
public:
    explicit FifoUnblocker(std::filesystem::path fifo,
                           std::chrono::milliseconds grace = std::chrono::seconds(10));
    ~FifoUnblocker();
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;

    // Whether anything waited on the FIFO long enough to need the other end.
    bool unblocked() const;

private:
    void run(std::chrono::milliseconds grace);

    std::filesystem::path m_fifo;
    mutable std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    bool m_unblocked = false;
    std::thread m_thread;
};

} // namespace kv::test

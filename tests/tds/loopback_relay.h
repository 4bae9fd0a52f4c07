#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kv::test {

// A relay on 127.0.0.1 (an ephemeral port) in front of a local server that
// adds network latency where the kernel offers no traffic shaping: each
// connection it accepts is joined to one of its own to 127.0.0.1:targetPort,
// and every chunk of bytes, either way, is passed on `delay` after it
// arrived, in order, so that a round trip costs twice the delay more. A side
// that closes is closed on the other side once what it sent has been passed
// on. Stopped by its destructor, which ends every connection.
class LoopbackRelay {
public:
    LoopbackRelay(int targetPort, std::chrono::microseconds delay);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    int port() const { return m_port; }

private:
    void acceptLoop();
    void relay(int client, int server);

    int m_targetPort;
    std::chrono::microseconds m_delay;
    int m_listener = -1;
    int m_port = 0;
    int m_stop = -1; // an eventfd that becomes readable when the relay stops
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_connections;
};

} // namespace kv::test

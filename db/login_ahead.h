#pragma once

#include "errors/error_info.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

class QThread;

namespace kv {

// A login to a SQL Server made on a thread of its own, ahead of the open that
// will use it, so that the logins of several connections overlap instead of
// each waiting for the one before: a login costs several round trips, and the
// start opens seventeen connections. The Qt connection it makes belongs to the
// thread that made the LoginAhead once the login is over.
class LoginAhead {
public:
    // Starts the login at once. The caller must have cleared the driver's
    // environment before (see ignoreDriverEnvironment): the threads only read it.
    LoginAhead(QString connectionString, int loginTimeout, int commandTimeout);
    // Waits for the login; a connection made and never taken is closed.
    ~LoginAhead();
    LoginAhead(const LoginAhead&) = delete;
    LoginAhead& operator=(const LoginAhead&) = delete;

    bool isFor(const QString& connectionString, int loginTimeout, int commandTimeout) const;
    // Waits until the server has accepted or refused the login itself (the
    // session's own settings may still be on their way); whether it accepted.
    bool waitUntilLoggedIn();
    // Waits for the login and hands over the name of its open Qt connection,
    // which the caller then owns; throws the login's failure. Once only.
    QString take();

private:
    QString m_connectionString;
    int m_loginTimeout;
    int m_commandTimeout;
    QThread* m_owner;
    QString m_qtName;
    std::optional<ErrorInfo> m_failure;
    bool m_taken = false;
    std::mutex m_mutex;
    std::condition_variable m_loginAnswered;
    std::optional<bool> m_loggedIn;
    std::thread m_thread;
};

} // namespace kv

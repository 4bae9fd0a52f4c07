#include "db/login_ahead.h"

#include "db/ado_codes.h"
#include "db/connection.h"
#include "db/connection_string.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QThread>

#include <atomic>

namespace kv {

namespace {

QString uniqueLoginName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("kv:login-ahead#%1").arg(++counter);
}

void removeQtConnection(const QString& name) {
    if (name.isEmpty() || !QSqlDatabase::contains(name))
        return;
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

} // namespace

LoginAhead::LoginAhead(QString connectionString, int loginTimeout, int commandTimeout)
    : m_connectionString(std::move(connectionString)),
      m_loginTimeout(loginTimeout),
      m_commandTimeout(commandTimeout),
      m_owner(QThread::currentThread()) {
    m_thread = std::thread([this] {
        const QString name = uniqueLoginName();
        const auto answered = [this](bool accepted) {
            const std::lock_guard lock(m_mutex);
            if (!m_loggedIn)
                m_loggedIn = accepted;
            m_loginAnswered.notify_all();
        };
        try {
            const auto attributes = parseConnectionString(m_connectionString);
            if (!attributes)
                throw Failure(ado::ErrBadConnectionString, ado::BadConnectionStringText);
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
                openServerDatabase(db, *attributes, m_loginTimeout, m_commandTimeout, [&] { answered(true); });
                // Qt hands a connection only to the thread its driver belongs to.
                db.driver()->moveToThread(m_owner);
            }
            m_qtName = name;
        } catch (...) {
            m_failure = errorInfoFromCurrentException();
            if (QSqlDatabase::contains(name))
                QSqlDatabase::removeDatabase(name);
        }
        answered(false);
    });
}

LoginAhead::~LoginAhead() {
    if (m_thread.joinable())
        m_thread.join();
    if (!m_taken)
        removeQtConnection(m_qtName);
}

bool LoginAhead::waitUntilLoggedIn() {
    std::unique_lock lock(m_mutex);
    m_loginAnswered.wait(lock, [this] { return m_loggedIn.has_value(); });
    return *m_loggedIn;
}

bool LoginAhead::isFor(const QString& connectionString, int loginTimeout, int commandTimeout) const {
    return !m_taken && connectionString == m_connectionString && loginTimeout == m_loginTimeout &&
           commandTimeout == m_commandTimeout;
}

QString LoginAhead::take() {
    if (m_thread.joinable())
        m_thread.join();
    m_taken = true;
    if (m_failure)
        throw Failure(*m_failure);
    return m_qtName;
}

} // namespace kv

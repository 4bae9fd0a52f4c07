#pragma once

#include <QString>
#include <QVariant>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kv::test {

// A scripted SQL Server endpoint on 127.0.0.1 (an ephemeral port) for tests
// that drive a real ODBC driver: it speaks enough TDS 7.4 (pre-login, login,
// SQL batches, the prepared-statement procedures, transaction requests) to log
// a client in and to answer statements from a script, and it records what
// arrives. By itself it is no database: the script decides every answer. Given
// a directory of SQLite files, it answers from them instead, one file per
// database and one connection per session, so that a program's statements,
// transactions and concurrent sessions do what they would on a server. The
// one session option it keeps is NOCOUNT, because it decides whether
// changed-row counts are reported. A fault hook can drop or stall a session at
// any request, as a network or a server can. Started by its constructor,
// stopped by its destructor; every wait is bounded.
class TdsEndpoint {
public:
    struct Column {
        enum class Type { VarChar, Int, BigInt, Float, DateTime };
        QString name;
        Type type;
    };
    // Values: a null QVariant, QString, int or qint64, double, QDateTime.
    struct ResultSet {
        std::vector<Column> columns;
        std::vector<std::vector<QVariant>> rows;
    };
    struct ServerError {
        std::int32_t number;
        std::uint8_t severity;
        QString message;
    };
    // The answer to one statement: rows, a changed-row count, or an error.
    struct Answer {
        std::optional<ResultSet> rows;
        std::int64_t changed = -1; // -1: no row-changing statement
        std::optional<ServerError> error;
    };

    // One statement as it arrived: the text (with the driver's @P1, @P2 for
    // the '?' placeholders) and the bound values, decoded.
    struct Statement {
        int session;
        QString sql;
        QVariantList parameters;
    };
    // What a client sent to log in.
    struct Login {
        int session;
        QString user, password, database, language, appName;
        std::uint32_t tdsVersion;
    };
    // Everything in arrival order: "prelogin", "login", "batch", "rpc",
    // "begin", "commit", "rollback", "attention", with a text; "fault" for
    // each fault applied, "unanswered" for what a stalled session ignored,
    // "error" for each statement that failed on SQLite.
    struct Event {
        int session;
        QString kind;
        QString text;
    };

    // A request of a logged-in session, as the fault hook sees it before it
    // runs: its number within the session (1 is the first after the login),
    // its kind ("batch", "rpc", "begin", "commit", "rollback") and its text
    // (the SQL, or the procedure and values as the events record them).
    struct Request {
        int session;
        int number;
        QString kind;
        QString text;
    };
    // What becomes of a request. DropBefore closes the connection without
    // running or answering it; DropAfter runs it (a COMMIT commits) and then
    // closes without answering; Stall runs nothing and answers nothing more
    // on the session, attention included, until the client closes it. A
    // delay holds the answer (or the drop after) back that long.
    struct Fault {
        enum class Action { None, DropBefore, DropAfter, Stall };
        Action action = Action::None;
        int delayMs = 0;
    };
    using FaultHook = std::function<Fault(const Request&)>;

    // What becomes of one statement of a request answered from SQLite, as a
    // server's errors go: Fail answers `error` for it and runs the rest
    // (XACT_ABORT off); AbortBatch answers the error and runs nothing more of
    // the request, the transaction still open; EndTransaction rolls the whole
    // transaction back (a deadlock victim, a trigger's error) and runs
    // nothing more; CloseConnection answers the error and the request's end,
    // then closes the connection (an error of severity 20 or more), which
    // rolls the transaction back. A request of sp_executesql with more than
    // kMostParameters values is refused whole with error 8003, as SQL
    // Server refuses it.
    struct StatementFault {
        enum class Action { None, Fail, AbortBatch, EndTransaction, CloseConnection };
        Action action = Action::None;
        ServerError error = {50000, 16, QStringLiteral("A scripted error")};
    };
    // Asked for each statement, with the values its own @P markers name.
    using StatementFaultHook = std::function<StatementFault(const Statement&)>;
    static constexpr int kMostParameters = 2100;

    struct Options {
        QString user;
        QString password;
        bool silent = false;           // accept, read, never answer
        bool nocountByDefault = false; // as a server whose user options set NOCOUNT
        // When set, statements run on <directory>/<login database>.db (an
        // existing file; a login to a missing one fails with error 4060)
        // instead of asking the script.
        std::filesystem::path sqliteDirectory = {};
        FaultHook faults = {}; // asked for every request after a login
        StatementFaultHook statementFaults = {};
    };
    using Script = std::function<Answer(const Statement&)>;

    TdsEndpoint(Options options, Script script = {});
    ~TdsEndpoint();
    TdsEndpoint(const TdsEndpoint&) = delete;
    TdsEndpoint& operator=(const TdsEndpoint&) = delete;

    int port() const { return m_port; }

    // Replaces the fault hook; requests that arrive afterwards see the new one.
    void setFaults(FaultHook faults);
    void setStatementFaults(StatementFaultHook faults);

    std::vector<Login> logins() const;
    std::vector<Statement> statements() const;
    std::vector<Event> events() const;
    // The encryption byte of each pre-login (0 off, 1 on, 2 not supported, 3 required).
    std::vector<int> preloginEncryption() const;
    // The type of the first packet of each connection (0x12 pre-login, 0x10
    // TDS 7 login, 0x02 older login), in order of arrival.
    std::vector<int> firstPacketTypes() const;

private:
    class Session;
    void acceptLoop();
    void record(Event event);
    Fault faultFor(const Request& request);
    StatementFault statementFaultFor(const Statement& statement);
    // Waits up to `ms` unless the endpoint stops first; false when it stops.
    bool pause(int ms);

    Options m_options;
    Script m_script;
    int m_listener = -1;
    int m_port = 0;
    bool m_stopping = false;
    std::thread m_acceptor;
    std::vector<std::thread> m_sessions;
    std::vector<int> m_sockets;

    mutable std::mutex m_mutex;
    std::condition_variable m_stopped;
    std::vector<Login> m_logins;
    std::vector<Statement> m_statements;
    std::vector<Event> m_events;
    std::vector<int> m_preloginEncryption;
    std::vector<int> m_firstPacketTypes;
    friend class Session;
};

} // namespace kv::test

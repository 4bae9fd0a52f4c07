#pragma once

// The fixture of the hold workflow tests: demo settings and databases in a
// fresh temporary directory per test, opened the way startup opens them, with
// the salons and clients replaced by the few rows each test writes itself.
// Every check of saved data reads through a connection of its own, so that
// only committed changes count.

#include "admin/demo_data.h"
#include "core/clock.h"
#include "core/date_text.h"
#include "core/program_settings.h"
#include "app/startup_settings.h"
#include "db/connection.h"
#include "db/connection_setup.h"
#include "db/data_environment.h"
#include "db/locations.h"
#include "errors/report_error.h"
#include "tests/support/scripted_dialogs.h"
#include "tests/support/temp_dir.h"

#include <QColor>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

// Readable failure messages for the Qt values the tests compare.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QDate& date, std::ostream* out) {
    *out << date.toString(Qt::ISODate).toStdString();
}
inline void PrintTo(const QColor& color, std::ostream* out) {
    *out << (color.isValid() ? color.name().toStdString() : std::string("(no colour)"));
}

namespace kv::test {

// A moment of the test's own: today is 4/20/2020.
inline const QDate kToday(2020, 4, 20);

struct SalonRow {
    int id;
    QString name;
    QString uid;
};

struct ClientRow {
    QString uid;
    QString salon;
    QString last;
    QString first;
    int deleted = 0;
    int fhaccount = 0;
    QVariant fhstart = QVariant(); // null: no hold start
    int fhfeestatus = 0;
};

// A package; its Item is its position, so that grid rows tell packages apart.
struct PackageRow {
    QString position;
    QString clientId;
    QString expiration;
    int unitsLeft = 5;
    QString type = QStringLiteral("SESSIONS");
    QVariant resetNext = QVariant();
    int deleted = 0;
};

// The hold columns of one client_general row.
struct HoldState {
    qint64 account = 0;
    std::optional<QDate> start;
    qint64 feeStatus = 0;
    friend bool operator==(const HoldState&, const HoldState&) = default;
    friend std::ostream& operator<<(std::ostream& out, const HoldState& hold) {
        return out << "{fhaccount " << hold.account << ", fhstart "
                   << (hold.start ? shortDateText(*hold.start).toStdString() : std::string("null"))
                   << ", fhfeestatus " << hold.feeStatus << "}";
    }
};

inline HoldState onHoldSince(const QDate& start) {
    return {1, start, 1};
}
inline const HoldState kNotOnHold{0, std::nullopt, 0};

class HoldDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetProgramSettings();
        resetDataEnvironment2();
        Clock::set(QDateTime(kToday, QTime(9, 30)));
        std::filesystem::create_directories(m_dir / "log");
        setErrorLogDirectory(m_dir / "log");

        admin::DemoDataOptions options;
        options.clientsPerSalon = 1;
        options.packagesPerClient = 1;
        admin::writeDemoData(m_dir / "demo", options);
        m_home = std::make_unique<ScopedConfigHome>(m_dir / "demo");
        m_dataHome = std::make_unique<ScopedDataHome>(m_dir / "data-home"); // the run journal's
        readStartupSettings();
        ASSERT_TRUE(GetPaths());
        ASSERT_TRUE(setConnectionPaths());
        setCursertoServer();
        programSettings().ErrorLevel = 1; // every reported failure leaves a record

        m_verify = std::make_unique<Connection>(QStringLiteral("verify"));
        m_verify->setConnectionString(clients().connectionString());
        m_verify->open();

        run(salonInfo(), "DELETE FROM Salon");
        run(clients(), "DELETE FROM Client_TanServices");
        run(clients(), "DELETE FROM client_general");
        for (const SalonRow& salon :
             {SalonRow{12, "Downtown", kDowntown}, SalonRow{14, "Riverside", kRiverside}})
            addSalon(salon);
        m_dialogs.clear();
    }

    void TearDown() override {
        m_verify.reset();
        resetDataEnvironment2();
        m_home.reset();
        m_dataHome.reset();
        Clock::reset();
        resetProgramSettings();
    }

    static Connection& clients() { return dataEnvironment2().connection(QStringLiteral("KVClient")); }
    static Connection& salonInfo() { return dataEnvironment2().connection(QStringLiteral("KVSalonInfo")); }

    static void run(Connection& connection, const QString& sql, const QVariantList& parameters = {}) {
        try {
            connection.execute(sql, parameters);
        } catch (const Failure& failure) {
            FAIL() << sql.toStdString() << ": " << failure.what();
        }
    }

    static void addSalon(const SalonRow& salon) {
        run(salonInfo(), "INSERT INTO Salon (SALONuID, SALONID, SALONname) VALUES (?, ?, ?)",
            {salon.uid, salon.id, salon.name});
    }

    static void addClient(const ClientRow& c) {
        run(clients(),
            "INSERT INTO client_general (clientuid, salonuid, lastname, firstname, deleted, fhaccount, "
            "fhstart, "
            "fhfeestatus) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {c.uid, c.salon, c.last, c.first, c.deleted, c.fhaccount, c.fhstart, c.fhfeestatus});
    }

    static void addPackage(const PackageRow& p) {
        run(clients(),
            "INSERT INTO Client_TanServices (position, clientid, SalonUID, Groups, subGroups, Item, Subitem, "
            "type, "
            "expirationdate, unitsleft, resetnext, deleted) VALUES (?, ?, ?, 'Tanning', 'Bed', ?, '10 "
            "Sessions', ?, "
            "?, ?, ?, ?)",
            {p.position, p.clientId, QString(kDowntown), p.position, p.type, p.expiration, p.unitsLeft,
             p.resetNext, p.deleted});
    }

    // A client on hold since `start` (stored as M/D/YYYY text, as the main
    // salon program writes it).
    static void addHeldClient(const QString& uid, const QString& last, const QDate& start,
                              const QString& salon = kDowntown) {
        addClient({uid, salon, last, "Ann", 0, 1, shortDateText(start), 1});
    }

    // PREFIX000, PREFIX001, ...: the clients addNumberedHeldClients adds.
    static QString numberedUid(const QString& prefix, int number) {
        return prefix + QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
    }
    // `count` clients on hold since 4/8/2020, each with one package (its UID
    // and "-P") expiring 4/30/2020 with one unit left.
    static void addNumberedHeldClients(const QString& prefix, int count) {
        for (int number = 0; number < count; ++number) {
            const QString uid = numberedUid(prefix, number);
            addHeldClient(uid, uid, QDate(2020, 4, 8));
            addPackage({uid + "-P", uid, "4/30/2020", 1});
        }
    }

    // Makes every UPDATE of `table` fail for rows whose `column` holds `value`.
    static void failUpdatesWhere(const QString& table, const QString& column, const QString& value) {
        run(clients(), QStringLiteral("CREATE TRIGGER injected_%1_%2 BEFORE UPDATE ON %1 WHEN old.%2 = '%3' "
                                      "BEGIN SELECT RAISE(ABORT, 'injected'); END")
                           .arg(table, column, value));
    }

    // Counts committed updates per key, so that "written once" can be checked.
    static void countUpdates() {
        run(clients(), "CREATE TABLE test_updates (tbl TEXT, rowkey TEXT)");
        run(clients(), "CREATE TRIGGER count_client AFTER UPDATE ON client_general "
                       "BEGIN INSERT INTO test_updates VALUES ('client_general', new.clientuid); END");
        run(clients(), "CREATE TRIGGER count_package AFTER UPDATE ON Client_TanServices "
                       "BEGIN INSERT INTO test_updates VALUES ('Client_TanServices', new.position); END");
    }
    qint64 updatesOf(const QString& table, const QString& key) const {
        return scalar("SELECT count(*) FROM test_updates WHERE tbl = ? AND rowkey = ?", {table, key})
            .toLongLong();
    }
    qint64 allUpdates() const { return scalar("SELECT count(*) FROM test_updates").toLongLong(); }

    // Committed state, read through the checking connection.
    QVariant scalar(const QString& sql, const QVariantList& parameters = {}) const {
        QSqlQuery query(m_verify->database());
        query.prepare(sql);
        for (const QVariant& value : parameters)
            query.addBindValue(value);
        if (!query.exec() || !query.next()) {
            ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
            return {};
        }
        return query.value(0);
    }
    HoldState holdOf(const QString& uid) const {
        QSqlQuery query(m_verify->database());
        query.prepare("SELECT fhaccount, fhstart, fhfeestatus FROM client_general WHERE clientuid = ?");
        query.addBindValue(uid);
        if (!query.exec() || !query.next()) {
            ADD_FAILURE() << "no client " << uid.toStdString();
            return {};
        }
        HoldState hold{query.value(0).toLongLong(), std::nullopt, query.value(2).toLongLong()};
        if (!query.value(1).isNull()) {
            hold.start = parseDateText(query.value(1).toString());
            EXPECT_TRUE(hold.start) << "fhstart is no date: " << query.value(1).toString().toStdString();
        }
        return hold;
    }
    // Every value of both tables a run touches, with its storage class and its
    // bytes: "text:342F382F32303230" is not "text:323032302D30342D3038".
    std::vector<std::string> storedBytes() const {
        std::vector<std::string> rows;
        for (const char* table : {"client_general", "Client_TanServices"}) {
            QSqlQuery columns(m_verify->database());
            columns.exec(QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(table)));
            QStringList parts;
            while (columns.next())
                parts << QStringLiteral("typeof(\"%1\") || ':' || hex(\"%1\")").arg(columns.value(1).toString());
            QSqlQuery query(m_verify->database());
            EXPECT_TRUE(query.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                       .arg(parts.join(QStringLiteral(" || ' ' || ")), QLatin1String(table))));
            while (query.next())
                rows.push_back(table + std::string(" ") + query.value(0).toString().toStdString());
        }
        return rows;
    }

    // The stored expiration text of a package, and the date it stands for.
    QString storedExpiration(const QString& position) const {
        return scalar("SELECT expirationdate FROM Client_TanServices WHERE position = ?", {position})
            .toString();
    }
    QDate expirationOf(const QString& position) const {
        return parseDateText(storedExpiration(position)).value_or(QDate());
    }

    // The labels of the reported failures, in order.
    std::vector<std::string> reportedLabels() const {
        std::vector<std::string> labels;
        std::istringstream lines(readFile(m_dir / "log" / "errors.txt"));
        for (std::string line; std::getline(lines, line);) {
            const auto first = line.find('\t');
            if (first != std::string::npos)
                labels.push_back(line.substr(first + 1, line.find('\t', first + 1) - first - 1));
        }
        return labels;
    }
    std::string errorLog() const { return readFile(m_dir / "log" / "errors.txt"); }

    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : m_dialogs.shown())
            texts.push_back(box.text);
        return texts;
    }

    static inline const QString kDowntown = QStringLiteral("{D0000000-0000-4000-8000-000000000012}");
    static inline const QString kRiverside = QStringLiteral("{D0000000-0000-4000-8000-000000000014}");

    TempDir m_dir;
    ScriptedDialogs m_dialogs;
    std::unique_ptr<ScopedConfigHome> m_home;
    std::unique_ptr<ScopedDataHome> m_dataHome;
    std::unique_ptr<Connection> m_verify;
};

} // namespace kv::test

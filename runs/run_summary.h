#pragma once

#include <QString>
#include <QStringList>

namespace kv {

// The request at which a server connection was found lost.
enum class LostAt {
    Nowhere,
    ReadAhead,  // reading the next clients' values, before any of them was sent
    Begin,      // beginning a batch's transaction, before any of its clients was sent
    Statements, // a batch's statements: nothing of that batch committed
    Commit,     // a batch's commit: its clients' outcome is unknown
};

// How a run of many clients ended.
struct RunSummary {
    int handled = 0; // clients put on hold or released
    int failed = 0;
    int skipped = 0; // placing: already on hold; releasing: no longer on hold
    int unknown = 0; // the commit's answer never came: changed or not, only the database can tell
    int leftAlone = 0; // releasing: the hold start is no date, so the days cannot be told
    int inUse = 0;     // left alone: another run still going holds them
    QStringList inUseClients; // "Last, First (UID): in use by run 7"
    int clients = 0; // clients the run took: the list's, or those chosen of it
    // Placing: clients the run did not reach (a cancel, a stop) that the list
    // showed on hold already: a new load lists them as such, not to do.
    int notReachedOnHold = 0;
    int listed = -1; // clients in the list the run was chosen from; -1 when not told
    bool cancelled = false;
    bool connectionLost = false; // the run stopped there
    LostAt lostAt = LostAt::Nowhere; // where the connection was found lost, when known
    QStringList unknownClients;  // "Last, First (UID)" of each unknown one
    QStringList failedClients;   // "Last, First (UID): why" of each failed one (failedClientText)
    // Releasing: each package of a released client left as it was because its
    // expiration date is no date: "Last, First (UID): name (not a date: N/A)".
    QStringList leftOutPackages;
    // The run stopped because its record could not be written: why.
    QString journalFailure;
    // The run stopped because another program kept the database locked
    // longer than a statement may wait: the database's words.
    QString databaseLocked;
    int reached() const { return handled + failed + skipped + unknown + leftAlone + inUse; }
    // Adds the summary of another part of the same run (another salon).
    void add(const RunSummary& other);
};

// "Last, First (UID): why", as RunSummary::failedClients holds it; the name
// alone when no reason is known.
inline QString failedClientText(const QString& client, const QString& why) {
    return why.isEmpty() ? client : client + QStringLiteral(": ") + why;
}

inline void RunSummary::add(const RunSummary& other) {
    handled += other.handled;
    failed += other.failed;
    skipped += other.skipped;
    unknown += other.unknown;
    leftAlone += other.leftAlone;
    inUse += other.inUse;
    notReachedOnHold += other.notReachedOnHold;
    inUseClients << other.inUseClients;
    clients += other.clients;
    if (other.listed >= 0)
        listed = (listed < 0 ? 0 : listed) + other.listed;
    cancelled = cancelled || other.cancelled;
    connectionLost = connectionLost || other.connectionLost;
    if (lostAt == LostAt::Nowhere)
        lostAt = other.lostAt;
    unknownClients << other.unknownClients;
    failedClients << other.failedClients;
    leftOutPackages << other.leftOutPackages;
    if (journalFailure.isEmpty())
        journalFailure = other.journalFailure;
    if (databaseLocked.isEmpty())
        databaseLocked = other.databaseLocked;
}

} // namespace kv

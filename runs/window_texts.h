#pragma once

// The words the window puts in its boxes after a run and before a release,
// apart from the window so that each wording can be read and checked alone;
// the administrators' hold and release commands end with the same words.

#include "db/run_journal.h"
#include "runs/client_choice.h"
#include "runs/run_summary.h"

#include <QDate>

#include <string>

namespace kv {

// The first box after a run of `action` (placing or releasing holds): how the
// run ended. `done` is what a run that went through to its end says.
// A cancelled run counts the clients it changed and says how many were
// already in the state asked for, then what it left for a new load:
// "Cancelled: 775 of 16,876 clients put on hold; 89 were already on hold; the
// other 16,012 are not on hold. Load the list again to put them on hold."
std::string endText(const RunSummary& summary, RunAction action, const char* done);

// A run that lost its connection: where, and how far it came. "The
// connection to the database was lost at the commit of a batch of clients
// (whether that batch was changed is unknown), after 64 of 200 clients; the
// rest were not changed."
std::string lostConnectionText(LostAt step, int reached, int clients);

// The first line of the window's second box after a run: how many clients it
// changed ("8 clients put on hold.", "1 client taken off hold.").
std::string changedText(const RunSummary& summary, RunAction action);

// The lines of the second box about clients that were already in the state
// asked for or that failed, in the order the window gives them; empty when
// there were none.
std::string outcomeText(const RunSummary& summary, RunAction action);

// The clients whose outcome is unknown, and how to check them in `run` of
// the journal; empty when there were none.
std::string unknownText(const RunSummary& summary, int run);

// The second box after a run recorded as `run`: `notice` (see outcomeText),
// the clients whose outcome is unknown, then the run's number and the
// commands that show and reverse it: "This save is recorded as run 17:
// package-hold-admin history 17 shows it, undo 17 reverses it."
std::string recordedRunText(std::string notice, const RunSummary& summary, int run);

// The second box after a run whose journal file was moved or deleted while
// it went (the run stopped there): `notice`, then how many clients it
// changed, with no number to give: the journal readers look in holds no
// record of them ("The first box says where that record is now").
std::string lostRecordText(std::string notice, const RunSummary& summary);

// The hold question's count of what Save does: "8 clients will be put on
// hold." and, when some of those ticked are on hold already, that they keep
// their start ("5 already on hold keep their start.").
std::string holdQuestionCountText(const HoldTotals& totals);

// The question before a release: how many clients and packages, by how many
// days, and a second look asked for when a hold lasted more than a year.
struct ReleaseQuestion {
    qint64 clients = 0;
    qint64 packages = 0;
    int fewestDays = 0, mostDays = 0;
    bool moreThanAYear = false; // see holdLastedMoreThanAYear
    qint64 leftOutPackages = 0; // their expiration dates are no dates
    qint64 leftAloneClients = 0; // their hold starts are no dates
};
std::string releaseQuestionText(const ReleaseQuestion& totals);

// Whether a hold from `start` to `end` lasted more than a year, by the
// calendar: its end is after the same day a year after its start (a hold
// from February 29 is a year long on February 28).
bool holdLastedMoreThanAYear(const QDate& start, const QDate& end);

} // namespace kv

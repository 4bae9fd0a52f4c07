/*
 * Builds the English texts the window shows after a hold or release run and before a release.
 * endText picks the first box, and outcomeText, unknownText, recordedRunText and lostRecordText
 * build the second box. The question texts count what Save or a release will do. Counts come as
 * QString from countText and countedText and are turned into UTF-8 std::string here. Each "line"
 * of a box is joined to the one before with a newline, and none is added before the first.
 */
#include "runs/window_texts.h"

#include "core/count_text.h"
#include "runs/client_choice.h"

namespace kv {

namespace {

std::string utf8(const QString& text) {
    return text.toStdString();
}

// What a cancelled run changed, what it found already as asked, and what it
// never reached, which a new load lists again.
std::string cancelledText(const RunSummary& summary, RunAction action) {
    // The same sentences serve both actions: `placing` picks "put on" or "taken off" wording. Only
    // placing counts clients that were not reached but are on hold already.
    const bool placing = action == RunAction::PlaceHolds;
    std::string text = "Cancelled: " + utf8(countText(summary.handled)) + " of " +
                       utf8(countedText(summary.clients, "client", "clients")) +
                       (placing ? " put on hold" : " taken off hold");
    if (summary.skipped > 0)
        text += "; " + utf8(countText(summary.skipped)) + (summary.skipped == 1 ? " was" : " were") +
                (placing ? " already on hold" : " no longer on hold");
    // Those not reached that are on hold already are nothing left to do.
    const int leftOnHold = placing ? summary.notReachedOnHold : 0;
    if (leftOnHold > 0)
        text += "; " + utf8(countText(leftOnHold)) + " not reached " + (leftOnHold == 1 ? "is" : "are") +
                " on hold already";
    // Worked from the header's example: 16,876 clients with 864 reached (775 handled plus 89
    // skipped) and none not reached on hold leaves 16,012.
    const int left = summary.clients - summary.reached() - leftOnHold;
    // When nothing is left, the text ends after the handled and skipped parts, with no "Load the
    // list again".
    if (left <= 0)
        return text + '.';
    // "The other" only where every client reached was counted above; failed
    // and unknown ones are told in the box after.
    const bool allReachedTold = summary.reached() == summary.handled + summary.skipped;
    const std::string count = utf8(countText(left));
    if (left == 1)
        text += allReachedTold ? "; the other one " : "; the one not reached ";
    else
        text += allReachedTold ? "; the other " + count + " " : "; the " + count + " not reached ";
    text += left == 1 ? (placing ? "is not on hold" : "is still on hold")
                      : (placing ? "are not on hold" : "are still on hold");
    return text + ". Load the list again to " + (placing ? "put " : "take ") + (left == 1 ? "it" : "them") +
           (placing ? " on hold." : " off hold.");
}

// Where the connection was found lost, with what that step leaves.
std::string lostAtText(LostAt step) {
    // Every non-empty text starts with a space and ends with a comma, so it fits between "was
    // lost" and " after N of M clients". Nowhere gives an empty text and reads "was lost after …".
    switch (step) {
    case LostAt::Nowhere:
        break;
    case LostAt::ReadAhead:
        return " while the next clients' values were read ahead, before any of them was sent,";
    case LostAt::Begin:
        return " while a transaction began, before any client of it was sent,";
    case LostAt::Statements:
        return " while a batch of clients' changes was sent (nothing of that batch was changed),";
    case LostAt::Commit:
        return " at the commit of a batch of clients (whether that batch was changed is unknown),";
    }
    return {};
}

} // namespace

std::string endText(const RunSummary& summary, RunAction action, const char* done) {
    // Checked in a fixed order and only the first that holds is told: a journal failure, then a
    // lost connection, then a locked database, then a cancel; otherwise `done` is returned as
    // given.
    if (!summary.journalFailure.isEmpty())
        return "The run stopped after " + utf8(countText(summary.reached())) + " of " +
               utf8(countedText(summary.clients, "client", "clients")) +
               ": its record could not be written, and nothing is changed without it. The clients after "
               "those were not changed.\n\n" +
               utf8(summary.journalFailure);
    if (summary.connectionLost)
        return lostConnectionText(summary.lostAt, summary.reached(), summary.clients);
    if (!summary.databaseLocked.isEmpty())
        return "The run stopped after " + utf8(countText(summary.reached())) + " of " +
               utf8(countedText(summary.clients, "client", "clients")) +
               ": another program kept the database locked for longer than a change may wait (" +
               utf8(summary.databaseLocked) +
               "). The clients after those were not changed; run again once that program has let go of it.";
    return summary.cancelled ? cancelledText(summary, action) : std::string(done);
}

std::string lostConnectionText(LostAt step, int reached, int clients) {
    return "The connection to the database was lost" + lostAtText(step) + " after " + utf8(countText(reached)) +
           " of " + utf8(countedText(clients, "client", "clients")) + "; the rest were not changed.";
}

std::string changedText(const RunSummary& summary, RunAction action) {
    return utf8(countedText(summary.handled, "client", "clients")) +
           (action == RunAction::PlaceHolds ? " put on hold." : " taken off hold.");
}

std::string outcomeText(const RunSummary& summary, RunAction action) {
    std::string notice;
    // Joins `next` to the notice with a newline unless the notice is still empty. The indented
    // name lists below append to `notice` directly, so each name goes on its own line under the
    // line that counts them.
    const auto line = [&](const std::string& next) { notice += (notice.empty() ? "" : "\n") + next; };
    // Placing tells skipped clients before failed ones. Releasing tells failed, skipped and
    // left-alone clients and the left-out packages, and only the release names packages.
    if (action == RunAction::PlaceHolds) {
        if (summary.skipped > 0)
            line(utf8(countedText(summary.skipped, "client was", "clients were")) +
                 (summary.skipped == 1 ? " already on hold; its hold keeps its start."
                                       : " already on hold; their holds keep their start."));
        if (summary.failed > 0)
            line(utf8(countedText(summary.failed, "client", "clients")) +
                 (summary.failed == 1 ? " could not be put on hold; its rows are not marked."
                                      : " could not be put on hold; their rows are not marked."));
    } else {
        if (summary.failed > 0)
            line(utf8(countedText(summary.failed, "client", "clients")) +
                 " could not be taken off hold (\"Failed\"): holds and package dates unchanged.");
        if (summary.skipped > 0)
            line(utf8(countedText(summary.skipped, "client was", "clients were")) +
                 " no longer on that hold (\"Not on hold\"): left unchanged.");
        if (summary.leftAlone > 0)
            line(utf8(countedText(summary.leftAlone, "client", "clients")) +
                 (summary.leftAlone == 1 ? " was left on hold (\"Left alone\"): its hold start is not a date."
                                         : " were left on hold (\"Left alone\"): their hold starts are not dates."));
        if (!summary.leftOutPackages.isEmpty()) {
            constexpr qsizetype kShown = 20;
            const qsizetype count = summary.leftOutPackages.size();
            line(utf8(countedText(count, "package", "packages")) +
                 (count == 1 ? " was left as it is: its expiration date is not a date:"
                             : " were left as they are: their expiration dates are not dates:"));
            // At most kShown names are listed. With 23 packages, 20 are named and then "and 3
            // more".
            for (qsizetype at = 0; at < count && at < kShown; ++at)
                notice += "\n    " + utf8(summary.leftOutPackages[at]);
            if (count > kShown)
                notice += "\n    and " + utf8(countText(count - kShown)) + " more";
        }
    }
    // Told for both actions. The count comes from `inUse`, while the names listed and the "more"
    // count come from the size of `inUseClients`.
    if (summary.inUse > 0) {
        // Another run still going holds them: whatever it does to them, this
        // run must not be recorded over it.
        constexpr qsizetype kShown = 20;
        line(utf8(countedText(summary.inUse, "client was", "clients were")) +
             " left alone: another run that is still going holds " + (summary.inUse == 1 ? "it" : "them") +
             ". Load the list again once that run has ended:");
        for (qsizetype at = 0; at < summary.inUseClients.size() && at < kShown; ++at)
            notice += "\n    " + utf8(summary.inUseClients[at]);
        if (summary.inUseClients.size() > kShown)
            notice += "\n    and " + utf8(countText(summary.inUseClients.size() - kShown)) + " more";
    }
    return notice;
}

std::string unknownText(const RunSummary& summary, int run) {
    // Returns empty only when the unknown count is zero, whatever names are held.
    if (summary.unknown == 0)
        return {};
    constexpr int kNamesShown = 20;
    std::string text = countedText(summary.unknown, "client", "clients").toStdString() +
                       (summary.unknown == 1 ? " has" : " have") +
                       " an unknown outcome (\"Unknown\"): the database did not answer the commit, so the "
                       "change may or may not have been made:";
    for (int at = 0; at < summary.unknownClients.size() && at < kNamesShown; ++at)
        text += "\n    " + summary.unknownClients[at].toStdString();
    if (summary.unknownClients.size() > kNamesShown)
        text += "\n    and " + countText(summary.unknownClients.size() - kNamesShown).toStdString() + " more";
    // The run number is put into the command the administrator types to check these clients.
    text += "\nCheck them with: package-hold-admin history " + std::to_string(run) +
            " (it settles each against the database; undo puts back what was done).";
    return text;
}

std::string recordedRunText(std::string notice, const RunSummary& summary, int run) {
    // The text of what was chosen, when not empty, goes first with its own period. It is followed
    // by the notice, the unknown clients, and last the run's number line.
    const QString chosen = chosenText(summary.clients, summary.listed);
    if (!chosen.isEmpty())
        notice = utf8(chosen) + '.' + (notice.empty() ? "" : "\n") + notice;
    const std::string unknown = unknownText(summary, run);
    if (!unknown.empty())
        notice += std::string(notice.empty() ? "" : "\n") + unknown;
    const std::string number = std::to_string(run);
    notice += std::string(notice.empty() ? "" : "\n") + "This save is recorded as run " + number +
              ": package-hold-admin history " + number + " shows it, undo " + number + " reverses it.";
    return notice;
}

std::string lostRecordText(std::string notice, const RunSummary& summary) {
    // The count is of handled clients, and "it"/"them" follows that same count.
    notice += std::string(notice.empty() ? "" : "\n") +
              utf8(countedText(summary.handled, "client was", "clients were")) +
              " changed by this run before it stopped. The run journal holds no record of " +
              (summary.handled == 1 ? "it" : "them") +
              " (the first message says where that record went), so package-hold-admin history does not list "
              "this run and undo cannot reverse it.";
    return notice;
}

std::string holdQuestionCountText(const HoldTotals& totals) {
    // Example: 13 ticked, 5 of them already on hold, toPutOnHold() gives 8. The result is "8
    // clients will be put on hold. 5 already on hold keep their start."
    const qint64 toHold = totals.toPutOnHold();
    // When nothing is to be put on hold, the sentence is about the ticked clients on hold, with a
    // wording of its own for exactly one.
    if (toHold == 0)
        return totals.onHold == 1 ? "No client will be put on hold: the one ticked is on hold already."
                                  : "No client will be put on hold: the " + utf8(countText(totals.onHold)) +
                                        " ticked are on hold already.";
    std::string text = utf8(countedText(toHold, "client", "clients")) + " will be put on hold.";
    if (totals.onHold > 0)
        text += " " + utf8(countText(totals.onHold)) + " already on hold " +
                (totals.onHold == 1 ? "keeps its start." : "keep their start.");
    return text;
}

std::string releaseQuestionText(const ReleaseQuestion& totals) {
    // Only the larger number carries the unit. Fewest 3 and most 5 give "3 to 5 days", and 4 and 4
    // give "4 days".
    const std::string days =
        totals.fewestDays == totals.mostDays
            ? utf8(countedText(totals.mostDays, "day", "days"))
            : utf8(countText(totals.fewestDays)) + " to " + utf8(countedText(totals.mostDays, "day", "days"));
    std::string question = "Take " + utf8(countedText(totals.clients, "client", "clients")) + " off hold? " +
                           utf8(countedText(totals.packages, "package", "packages")) +
                           " will be extended by " + days + ".";
    if (totals.leftOutPackages > 0)
        question += "\n\n" + utf8(countedText(totals.leftOutPackages, "package", "packages")) +
                    (totals.leftOutPackages == 1 ? " will be left as it is: its expiration date is not a date"
                                                 : " will be left as they are: their expiration dates are not dates") +
                    " (\"not a date\" in the list of packages).";
    if (totals.leftAloneClients > 0)
        question += "\n\n" + utf8(countedText(totals.leftAloneClients, "client", "clients")) +
                    (totals.leftAloneClients == 1 ? " will be left on hold: its hold start is not a date"
                                                  : " will be left on hold: their hold starts are not dates") +
                    ", so the days cannot be counted.";
    // The number given is mostDays, the longest hold among those being released.
    if (totals.moreThanAYear)
        question += "\n\nAt least one hold has lasted more than a year (" +
                    utf8(countedText(totals.mostDays, "day", "days")) +
                    "). Check the date on this tab before you go on.";
    return question;
}

bool holdLastedMoreThanAYear(const QDate& start, const QDate& end) {
    // An end falling exactly one calendar year after the start is not more than a year. Only an
    // end from the day after that is more.
    return end > start.addYears(1);
}

} // namespace kv

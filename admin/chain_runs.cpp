/*
 * Carries out the hold and release commands over one or more salons. chainRun reads the options
 * with one date for today, opens the databases, picks the salons and reads every salon's list
 * before anything is written; for release it also plans each client's new dates. --client and
 * --except then mark which listed clients take part. Without --yes the lists are only printed, as
 * text or CSV. With --yes a journal run is started and each salon's chosen clients are put on or
 * taken off hold in turn, with one line per salon and a closing summary. StopSignals and
 * CommandProgress share one flag, so SIGINT or SIGTERM stops reading or writing at the next
 * client.
 */
#include "admin/chain_runs.h"

#include "admin/admin_commands.h"
#include "admin/client_database.h"
#include "admin/messages.h"
#include "admin/run_texts.h"
#include "admin/text_wrap.h"
#include "app/startup_settings.h"
#include "core/clock.h"
#include "core/count_text.h"
#include "core/date_text.h"
#include "core/program_settings.h"
#include "db/connection_setup.h"
#include "db/data_environment.h"
#include "db/locations.h"
#include "errors/error_info.h"
#include "runs/client_choice.h"
#include "runs/hold_lists.h"
#include "runs/journal_recorder.h"
#include "runs/package_rules.h"
#include "runs/place_holds.h"
#include "runs/release_holds.h"
#include "runs/release_plan.h"
#include "runs/window_texts.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <ostream>

#include <unistd.h>

namespace kv::admin {

namespace {

// Raised by SIGINT and SIGTERM while a command runs: the run stops before its
// next client, as Cancel stops the window's run.
std::atomic<bool> g_stopAsked{false};
// A signal handler writes this flag, and only a lock-free atomic may be used there. The assertion
// stops the build on a platform where it is not lock-free.
static_assert(std::atomic<bool>::is_always_lock_free);

// Only raises the flag; keepGoing reads it at the next client. Relaxed order is enough, because no
// other data is handed over along with the flag.
void onStopSignal(int) {
    g_stopAsked.store(true, std::memory_order_relaxed);
}

// SIGINT and SIGTERM raise the stop flag while it lives; what they did before
// comes back after.
class StopSignals {
public:
    // Clears the flag first, so a stop asked during an earlier command in the same process does
    // not end this one at once. The actions in place before are saved in the members for the
    // destructor. The mask is empty, so no other signal is blocked while the handler runs.
    StopSignals() {
        g_stopAsked.store(false);
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_interrupt);
        sigaction(SIGTERM, &action, &m_terminate);
    }
    // Puts back the saved actions, so once the command ends, SIGINT and SIGTERM do again what they
    // did before it.
    ~StopSignals() {
        sigaction(SIGINT, &m_interrupt, nullptr);
        sigaction(SIGTERM, &m_terminate, nullptr);
    }
    // Copying is refused because each copy would restore the saved actions on its own.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction m_interrupt {};
    struct sigaction m_terminate {};
};

// Goes on until a stop is asked for; on a terminal, draws a bar on standard
// error with the counts and the salon in hand.
class CommandProgress final : public ProgressSink {
public:
    // The bar is drawn only when standard error is a terminal; the hook and the stop check run
    // either way. Only the pointer `noun` is kept, so the text it points to must outlive the
    // object.
    CommandProgress(std::ostream& err, const char* noun, const ClientHook& hook = {})
        : m_err(err), m_noun(noun), m_hook(hook), m_terminal(::isatty(STDERR_FILENO) == 1) {}
    // Ends a drawn bar with a newline, so later output does not start on the bar's row.
    ~CommandProgress() override { endLine(); }

    void setSalon(const QString& name) { m_salon = terminalString(name); }
    // Called with the counts so far. The bar is redrawn about 200 times at most, and always when
    // done equals total. With a total of 1,000 it is redrawn every 5th count; with 150, total /
    // 200 is 0, so the step becomes 1 and every count redraws it. Returns false once a stop has
    // been asked.
    bool keepGoing(int done, int total) override {
        if (m_hook)
            m_hook(done, total);
        if (m_terminal && total > 0 && (done == total || done % std::max(1, total / 200) == 0))
            draw(done, total);
        return !g_stopAsked.load(std::memory_order_relaxed);
    }
    // Writes the newline only when a bar is on the row, then clears m_drawn so a second call adds
    // nothing. Call it before a message so the message does not land on the bar.
    void endLine() {
        if (m_drawn)
            m_err << '\n' << std::flush;
        m_drawn = false;
    }

private:
    void draw(int done, int total) {
        constexpr int kWidth = 30;
        // Widened to qint64 so that 30 * done cannot overflow. Example: 50 of 200 gives 1,500 /
        // 200 = 7 filled cells, the fraction dropped.
        const int filled = static_cast<int>(static_cast<qint64>(kWidth) * done / total);
        // \r returns to the start of the row so the new bar covers the old one. The final ESC [K
        // erases whatever a longer earlier bar left after it.
        m_err << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kWidth - filled), '-') << "] "
              << countText(done).toStdString() << " of " << countText(total).toStdString() << ' ' << m_noun
              << "  " << m_salon << "\x1b[K" << std::flush;
        m_drawn = true;
    }

    std::ostream& m_err;
    const char* m_noun;
    ClientHook m_hook;
    bool m_terminal;
    // Whether the row holds a bar that still needs its newline.
    bool m_drawn = false;
    // Already passed through terminalString when it is set.
    std::string m_salon;
};

// The command line as read. readOptions fills in the default dates, so afterwards `from` and
// `start` are set for hold and `since` is set for release.
struct Options {
    std::vector<std::string> salons;
    bool allSalons = false;
    std::optional<QDate> from;  // hold: the list's date
    std::optional<QDate> start; // hold: when the holds begin
    std::optional<QDate> since; // release: the list's date
    bool yes = false;
    bool csv = false;
    QStringList onlyClients;   // --client: only these
    QStringList exceptClients; // --except: all but these
    // True when --client or --except was given; the run then records the chosen and listed counts.
    bool choosing() const { return !onlyClients.isEmpty() || !exceptClients.isEmpty(); }
};

// The sub-command's name, used in messages and passed on to the list readers and the writers.
const char* commandName(RunAction action) {
    return action == RunAction::PlaceHolds ? "hold" : "release";
}

// Reads the command line; a problem is told in `problem`.
std::optional<Options> readOptions(RunAction action, const std::vector<std::string>& args, const QDate& today,
                                   std::string& problem) {
    Options options;
    const bool placing = action == RunAction::PlaceHolds;
    for (std::size_t at = 0; at < args.size(); ++at) {
        const std::string& arg = args[at];
        // Takes the next argument as this option's value and moves `at` past it. When the option
        // is the last argument, it sets the problem and returns nothing.
        const auto value = [&]() -> std::optional<std::string> {
            if (at + 1 >= args.size()) {
                problem = arg + " needs a value";
                return std::nullopt;
            }
            return args[++at];
        };
        // Reads a date value into `into`. A missing or unreadable date sets the problem and
        // returns false.
        const auto date = [&](std::optional<QDate>& into) {
            const std::optional<std::string> text = value();
            if (!text)
                return false;
            // Read as the window reads a typed date (3/15/2020, 3-15-2020, Mar 15 2020).
            into = parseTypedDate(QString::fromStdString(*text), today);
            if (!into)
                problem = arg + ": '" + *text + "' is not a date; type month/day/year, for example 3/15/2020";
            return into.has_value();
        };
        if (arg == "--salon") {
            const std::optional<std::string> text = value();
            if (!text)
                return std::nullopt;
            options.salons.push_back(*text);
        } else if (arg == "--client" || arg == "--except") {
            const std::optional<std::string> text = value();
            if (!text)
                return std::nullopt;
            (arg == "--client" ? options.onlyClients : options.exceptClients) << QString::fromStdString(*text);
        } else if (arg == "--all-salons") {
            options.allSalons = true;
        } else if (arg == "--yes") {
            options.yes = true;
        } else if (arg == "--csv") {
            options.csv = true;
        } else if (placing && arg == "--from") {
            if (!date(options.from))
                return std::nullopt;
        } else if (placing && arg == "--start") {
            if (!date(options.start))
                return std::nullopt;
        } else if (!placing && arg == "--since") {
            if (!date(options.since))
                return std::nullopt;
        } else {
            problem = "unexpected argument '" + arg + "'";
            return std::nullopt;
        }
    }
    // The two sides are equal when both or neither are given, and exactly one of --salon and
    // --all-salons is required.
    if (options.allSalons == !options.salons.empty()) {
        problem = options.allSalons ? "--all-salons and --salon exclude each other" : "expected --salon or --all-salons";
        return std::nullopt;
    }
    if (!options.onlyClients.isEmpty() && !options.exceptClients.isEmpty()) {
        problem = "--client and --except exclude each other";
        return std::nullopt;
    }
    // CSV is only a form of the preview, while --yes writes, so the two are refused together.
    if (options.yes && options.csv) {
        problem = "--csv lists what would be done; it does not go with --yes";
        return std::nullopt;
    }
    if (placing) {
        if (!options.from)
            options.from = today;
        if (!options.start)
            options.start = today;
        // Holds may start today or on the list's date, and on no other day. Example: with --from
        // five days ago, --start may be today or that day, and any day between is refused.
        if (*options.start != today && *options.start != *options.from) {
            const std::string todayText = shortDateText(today).toStdString();
            // When --from is today, today is the only day allowed. The message then offers to
            // leave --start out, or to move --from, instead of naming two choices.
            problem = *options.from == today
                          ? "--start can only be today (" + todayText + ") when --from is today; leave --start "
                            "out, or give --from the day the holds start"
                          : "--start must be today (" + todayText + ") or the --from date (" +
                                shortDateText(*options.from).toStdString() + "): --start " + todayText +
                                " or --start " + shortDateText(*options.from).toStdString();
            return std::nullopt;
        }
    } else if (!options.since) {
        // Without --since, release lists from kHeldSinceDefault.
        options.since = kHeldSinceDefault;
    }
    return options;
}

// One salon's list, as its tab would read it with "Load Clients", and what a
// release of it does.
struct SalonList {
    // Only one of `candidates` and `held` is filled, depending on the command's action. `plan` is
    // filled only for release, with one entry per held client in the same order.
    Salon salon;
    CandidateList candidates;
    HeldList held;
    ReleasePlan plan;
    // The clients chosen for the run, and those listed.
    int clients() const {
        // Picks the filled list by whether `candidates` has clients. For release `candidates`
        // stays empty; for a hold list with no clients `held` is empty too, so both cases count 0.
        return static_cast<int>(candidates.clients.empty() ? chosenClients(held).size()
                                                           : chosenClients(candidates).size());
    }
    int listed() const {
        // Every client the list read. The gap between this and clients() is what --client or
        // --except left out.
        return static_cast<int>(candidates.clients.empty() ? held.clients.size() : candidates.clients.size());
    }
};

// "Adams, Ann (C-ADAMS)".
QString clientOf(const QString& lastName, const QString& firstName, const QVariant& key) {
    return clientNameOf(lastName, firstName, key);
}

// Each field goes through csvField, and each row ends with CR LF, the line end the CSV format
// uses.
void csvRow(std::ostream& out, const std::vector<QString>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        out << (i ? "," : "") << csvField(fields[i]);
    out << "\r\n";
}

// Placing holds: what each salon's list holds and what a run would do.
// "1/5/2026, January 5": the short date and the month by name, so that a
// date read month first where day first was meant shows at once.
std::string namedDateText(const QDate& date) {
    // QLocale::c() gives the English month name whatever the system's locale.
    return shortDateText(date).toStdString() + ", " + QLocale::c().toString(date, QStringLiteral("MMMM d")).toStdString();
}

std::string holdTotalsText(const HoldTotals& totals) {
    // Reads as "N clients, M packages; K already on hold, L to put on hold", with countedText
    // choosing between the singular and plural word.
    return countedText(totals.clients, "client", "clients").toStdString() + ", " +
           countedText(totals.packages, "package", "packages").toStdString() + "; " +
           countText(totals.onHold).toStdString() + " already on hold, " + countText(totals.toPutOnHold()).toStdString() +
           " to put on hold";
}

void previewHolds(const std::vector<SalonList>& lists, const Options& options, std::ostream& out) {
    // The CSV form has a header row and then one row per package of each chosen client, so a
    // chosen client with no packages gives no row.
    if (options.csv) {
        csvRow(out, {"Salon ID", "Salon", "Last name", "First name", "Client UID", "Package", "Expiration date",
                     "On hold"});
        for (const SalonList& list : lists)
            for (const CandidateClient& client : list.candidates.clients)
                for (const CandidatePackage& package : client.packages)
                    if (client.chosen)
                    csvRow(out, {list.salon.id, list.salon.name, client.lastName, client.firstName,
                                 FieldValue::fromVariant(client.key).toDisplayText(), list.candidates.nameOf(package),
                                 list.candidates.expirationTextOf(package), client.onHoldText()});
        return;
    }
    // The text form: a heading with both dates, then each salon's chosen clients and that salon's
    // totals, then the totals of all salons.
    out << wrapped("Dry run: clients of active packages expiring on or after " +
                       shortDateText(*options.from).toStdString() + ", to be put on hold from " +
                       shortDateText(*options.start).toStdString() + "; nothing is written.",
                   2)
        << '\n';
    HoldTotals all;
    for (const SalonList& list : lists) {
        out << "\nSalon " << terminalString(list.salon.shownName()) << ":\n";
        for (const CandidateClient& client : list.candidates.clients) {
            if (!client.chosen)
                continue;
            const auto packages = static_cast<qint64>(client.packages.size());
            const QString onHold = client.onHoldText();
            out << "  " << terminalString(clientOf(client.lastName, client.firstName, client.key)) << ": "
                << countedText(packages, "package", "packages").toStdString();
            if (!onHold.isEmpty())
                out << ", " << terminalString(onHold) << " (keeps its hold)";
            out << '\n';
        }
        const HoldTotals counts = holdTotals(list.candidates);
        // A salon with no client still gets its totals line, after a note that says so.
        if (list.candidates.clients.empty())
            out << "  (no client with an active package)\n";
        // Appears only when --client or --except left someone out. Example: 10 listed and 7 chosen
        // gives a note that 3 of the 10 clients were left out.
        if (list.clients() != list.listed())
            out << "  (" << countText(list.listed() - list.clients()).toStdString() << " of "
                << countedText(list.listed(), "client", "clients").toStdString() << " of the list left out)\n";
        out << "  " << terminalString(list.salon.name) << ": " << holdTotalsText(counts) << '\n';
        all.add(counts);
    }
    // The closing line suggests --yes only when something across all salons remains to be put on
    // hold.
    out << '\n'
        << wrapped("In all, " + countedText(static_cast<qint64>(lists.size()), "salon", "salons").toStdString() +
                       ": " + holdTotalsText(all) + ".",
                   2)
        << '\n'
        << (all.toPutOnHold() > 0 ? "Run with --yes to put them on hold.\n" : "Nothing to do.\n");
}

// Releasing: what a list's plan would do, in words.
std::string releaseCountsText(const ReleaseTotals& totals) {
    // Example: a fewest of 12 days and a most of 40 reads "12 to 40 days"; equal counts give a
    // single "40 days". The notes on packages, left-alone clients and long holds are added only
    // when they apply.
    std::string text = countedText(totals.clients, "client", "clients").toStdString() + " to take off hold";
    if (totals.hasDays)
        text += ", " + (totals.fewestDays == totals.mostDays
                            ? countedText(totals.mostDays, "day", "days").toStdString()
                            : countText(totals.fewestDays).toStdString() + " to " +
                                  countedText(totals.mostDays, "day", "days").toStdString());
    text += ", " + countedText(totals.packages, "package", "packages").toStdString() + " to extend";
    if (totals.leftOutPackages > 0)
        text += "; " + countedText(totals.leftOutPackages, "package", "packages").toStdString() + " left as " +
                (totals.leftOutPackages == 1 ? "it is (not a date)" : "they are (not dates)");
    if (totals.leftAloneClients > 0)
        text += "; " + countedText(totals.leftAloneClients, "client", "clients").toStdString() +
                " left alone (hold start not a date)";
    if (totals.moreThanAYear)
        text += "; at least one hold has lasted more than a year";
    return text;
}

QString packagesUnreadText(const ClientPlan& plan) {
    // The reason a client's packages could not be read, or empty when nothing failed.
    return QString::fromStdString(plan.failure ? plan.failure->Description : std::string());
}

void previewReleases(const std::vector<SalonList>& lists, const Options& options, const QDate& today,
                     std::ostream& out) {
    // The CSV form gives one row per package. A client that is left alone, whose packages could
    // not be read or that has no package gets one row with a note instead. Every row starts with
    // the same seven client columns.
    if (options.csv) {
        csvRow(out, {"Salon ID", "Salon", "Last name", "First name", "Client UID", "On hold since", "Days",
                     "Package", "Expiration date", "After release", "Note"});
        for (const SalonList& list : lists) {
            for (std::size_t at = 0; at < list.held.clients.size(); ++at) {
                const HeldClient& held = list.held.clients[at];
                // Read at the same index as list.held.clients, since planReleases built the plan
                // from that held list with one entry per client.
                const ClientPlan& plan = list.plan.clients[at];
                if (!held.chosen)
                    continue;
                // The days column stays empty when the plan could not count the days.
                const std::vector<QString> client = {
                    list.salon.id,
                    list.salon.name,
                    held.lastName,
                    held.firstName,
                    FieldValue::fromVariant(held.key).toDisplayText(),
                    held.holdStartText(),
                    plan.daysKnown ? QString::number(plan.days) : QString()};
                const auto with = [&](const std::vector<QString>& rest) {
                    std::vector<QString> fields = client;
                    fields.insert(fields.end(), rest.begin(), rest.end());
                    csvRow(out, fields);
                };
                if (plan.leftAlone)
                    with({{}, {}, {}, "left alone: the hold start is not a date"});
                else if (plan.failure)
                    with({{}, {}, {}, "packages could not be read: " + packagesUnreadText(plan)});
                else if (plan.preview.empty())
                    with({{}, {}, {}, "no package to extend"});
                else
                    for (const PackagePreview& package : plan.preview)
                        with(package.leftOut()
                                 ? std::vector<QString>{package.name, package.leftOutText, {}, "left as it is"}
                                 : std::vector<QString>{package.name, shortDateText(package.expiration),
                                                        shortDateText(package.extended), {}});
            }
        }
        return;
    }
    // The text form: a heading with both dates, then each chosen client with its days and each
    // package's date now and after, then each salon's totals and the totals of all.
    out << wrapped("Dry run: clients on hold since " + shortDateText(*options.since).toStdString() +
                       " or later, to be taken off hold today (" + shortDateText(today).toStdString() +
                       "); nothing is written.",
                   2)
        << '\n';
    ReleaseTotals all;
    for (const SalonList& list : lists) {
        out << "\nSalon " << terminalString(list.salon.shownName()) << ":\n";
        const std::vector<std::size_t> places = chosenClients(list.held);
        // The totals count only the chosen clients. They are taken from the held list and the plan
        // at the same places, so they match the clients printed below.
        const ReleaseTotals totals = releaseTotals(chosenPart(list.held, places), chosenPart(list.plan, places));
        for (std::size_t at = 0; at < list.held.clients.size(); ++at) {
            const HeldClient& held = list.held.clients[at];
            const ClientPlan& plan = list.plan.clients[at];
            if (!held.chosen)
                continue;
            out << "  " << terminalString(clientOf(held.lastName, held.firstName, held.key));
            // A left-alone client's hold start is not a date, so no days and no packages follow
            // it.
            if (plan.leftAlone) {
                out << ": hold start " << terminalString(held.holdStartText()) << ", left alone\n";
                continue;
            }
            out << ": on hold since " << terminalString(held.holdStartText()) << ", "
                << (plan.daysKnown ? QString::number(plan.days).toStdString() : std::string()) << " days\n";
            // A client whose packages could not be read shows the reason and no package lines.
            if (plan.failure) {
                out << "      its packages could not be read: " << terminalString(packagesUnreadText(plan)) << '\n';
                continue;
            }
            if (plan.preview.empty())
                out << "      (no package to extend)\n";
            for (const PackagePreview& package : plan.preview) {
                out << "      " << terminalString(package.name) << ": ";
                if (package.leftOut())
                    out << terminalString(package.leftOutText) << ", left as it is\n";
                else
                    out << shortDateText(package.expiration).toStdString() << " -> "
                        << shortDateText(package.extended).toStdString() << '\n';
            }
        }
        if (list.held.clients.empty())
            out << "  (no client on hold since that date)\n";
        // Appears only when --client or --except left someone out, as in the hold preview.
        if (list.clients() != list.listed())
            out << "  (" << countText(list.listed() - list.clients()).toStdString() << " of "
                << countedText(list.listed(), "client", "clients").toStdString() << " of the list left out)\n";
        out << "  " << terminalString(list.salon.name) << ": " << releaseCountsText(totals) << '\n';
        all.add(totals);
    }
    // When no client is to be taken off hold but some are left alone, the closing line warns that
    // --yes would end with status 1, since chainRun counts left-alone clients as not done.
    out << '\n'
        << wrapped("In all, " + countedText(static_cast<qint64>(lists.size()), "salon", "salons").toStdString() +
                       ": " + releaseCountsText(all) + ".",
                   2)
        << '\n'
        << (all.clients > 0 ? "Run with --yes to take them off hold.\n"
            : all.leftAloneClients > 0
                ? wrapped("Nothing to take off hold: " +
                              countedText(all.leftAloneClients, "client is", "clients are").toStdString() +
                              " left alone, so a run with --yes would change nothing and end with status 1.",
                          0) + "\n"
                : std::string("Nothing to do.\n"));
}

// The run's salon in the journal: one salon as the window records it; more
// than one with no UID and their names ("3 salons: Downtown, Riverside,
// Uptown"), or "all salons". Which salon a client belongs to stays in the
// clients database (client_general.salonuid).
std::pair<QString, QString> recordedSalon(const std::vector<Salon>& salons, bool allSalons) {
    // A single salon named with --salon is recorded with its UID and shown name. With --all-salons
    // the record says "all salons", even if there is only one salon.
    if (salons.size() == 1 && !allSalons)
        return {salons.front().uid, salons.front().shownName()};
    if (allSalons)
        return {QString(), QStringLiteral("all salons")};
    QStringList names;
    for (const Salon& salon : salons)
        names << salon.name;
    return {QString(), countedText(static_cast<qint64>(salons.size()), "salon", "salons") + QStringLiteral(": ") +
                           names.join(QStringLiteral(", "))};
}

} // namespace

// Each text must name exactly one salon by its ID, UID or name, letter case aside. On failure it
// returns an empty list and sets the refusal: no match lists every salon, and several matches list
// only those, one salon a line with its name and UID. The chosen salons keep the command line's
// order.
std::vector<Salon> namedSalons(const std::vector<Salon>& salons, const std::vector<std::string>& texts,
                               std::string& refusal) {
    std::vector<Salon> chosen;
    for (const std::string& asked : texts) {
        const QString text = QString::fromStdString(asked);
        std::vector<const Salon*> matches;
        for (const Salon& salon : salons)
            if (salon.id.compare(text, Qt::CaseInsensitive) == 0 || salon.uid.compare(text, Qt::CaseInsensitive) == 0 ||
                salon.name.compare(text, Qt::CaseInsensitive) == 0)
                matches.push_back(&salon);
        if (matches.size() != 1) {
            refusal = "'" + terminalString(text) + "' " +
                      (matches.empty() ? "names no salon; the salons are:" : "names more than one salon:");
            for (const Salon* salon : matches.empty() ? [&] {
                     std::vector<const Salon*> every;
                     for (const Salon& s : salons)
                         every.push_back(&s);
                     return every;
                 }()
                                                      : matches)
                refusal += "\n  " + terminalString(salon->shownName()) + " (" + terminalString(salon->uid) + ")";
            return {};
        }
        // A salon named twice, for example once by ID and once by name, is kept only once,
        // compared by UID.
        if (std::none_of(chosen.begin(), chosen.end(), [&](const Salon& s) { return s.uid == matches.front()->uid; }))
            chosen.push_back(*matches.front());
    }
    return chosen;
}

// Shared by hold and release. The `beforeClient` hook goes only to the writing run's progress, not
// to the reading of the lists.
int chainRun(RunAction action, const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const ClientHook& beforeClient) {
    const char* name = commandName(action);
    const bool placing = action == RunAction::PlaceHolds;
    std::string problem;
    // One "today" for the whole command: the lists, the plan and every write
    // count with it, whatever the clock does during the run.
    const QDate today = Clock::today();
    const std::optional<Options> options = readOptions(action, args, today, problem);
    if (!options) {
        // One line within 80 columns: the whole usage is a command away.
        Problem(err, name) << problem << " (usage: package-hold-admin help " << name << ")";
        return kExitUsage;
    }
    // From here on SIGINT and SIGTERM stop the command between clients.
    const StopSignals stopSignals;
    std::vector<SalonList> lists;
    try {
        // Opening the databases, reading the salons and loading a list report failure by throwing
        // Failure, which is caught below. Nothing has been written at that point.
        openDatabases();
        const std::vector<Salon> salons = readSalons();
        std::vector<Salon> chosen = options->allSalons ? salons : namedSalons(salons, options->salons, problem);
        // An empty choice with no refusal means there is no salon at all, which ends with status
        // 1. With a refusal, a named salon was not found or was not unique, which ends with status
        // 64.
        if (chosen.empty()) {
            // The salons to choose from follow the one-line message, one a line.
            err << kProgramPrefix << name << ": "
                << (problem.empty() ? std::string("there is no salon") : problem) << '\n';
            return problem.empty() ? kExitFailure : kExitUsage;
        }
        // Every list is read before anything is written, as its tab reads it.
        CommandProgress reading(err, "rows");
        for (Salon& salon : chosen) {
            SalonList list;
            list.salon = std::move(salon);
            reading.setSalon(list.salon.shownName());
            ErrorInfo failure;
            const LoadResult result =
                placing ? BuildTempDBforClientPackages(list.candidates, list.salon.uid, *options->from, today, reading,
                                                       &failure, name)
                        : ClientPackagesRemoveHold(list.held, list.salon.uid, *options->since, reading, &failure, name);
            // A stop while reading ends the command with status 1 before anything is written.
            if (result == LoadResult::Cancelled) {
                reading.endLine();
                Problem(err, name) << "stopped while reading the lists; nothing was changed";
                return kExitFailure;
            }
            if (result == LoadResult::QueryFailed) {
                reading.endLine();
                Problem(err, name) << "the list of salon " << terminalString(list.salon.shownName())
                                   << " could not be read; nothing was changed: "
                                   << (failure.Description.empty()
                                           ? std::string("the database gave no reason")
                                           : failure.Description);
                return kExitFailure;
            }
            // Each release plan is made as soon as its list is read, with the same today, so the
            // preview and the writes use one set of dates.
            if (!placing)
                list.plan = planReleases(list.held, today);
            lists.push_back(std::move(list));
        }
        reading.endLine();
    } catch (const Failure& failure) {
        Problem(err, name) << failure.info().Description << "; nothing was changed";
        return kExitFailure;
    }
    if (options->choosing()) {
        // A UID counts as listed when any salon's list holds it.
        std::optional<QStringList> missing;
        // `missing` starts unset. The first list sets it to that list's result, and each later
        // list keeps only the UIDs it returned as well, so a UID stays only when every list
        // returned it. Example: with --client A --client B over two salons, the first returning B
        // and the second A and B, B is left.
        for (SalonList& list : lists) {
            const QStringList here = placing ? chooseByUid(list.candidates, options->onlyClients, options->exceptClients)
                                             : chooseByUid(list.held, options->onlyClients, options->exceptClients);
            QStringList both;
            for (const QString& uid : missing.value_or(here))
                if (here.contains(uid))
                    both << uid;
            missing = both;
        }
        // `missing` is unset only when there are no lists, and then every given UID counts as
        // unknown.
        const QStringList unknown = missing.value_or(options->choosing() ? options->onlyClients + options->exceptClients
                                                                         : QStringList());
        // A --client UID that no list holds refuses the command with status 64 before anything is
        // written. An --except UID that no list holds only gets a note, and the command goes on.
        if (!unknown.isEmpty() && !options->onlyClients.isEmpty()) {
            Problem(err, name) << "--client " << terminalString(unknown.join(QStringLiteral(", ")))
                               << ": no such client in the list; nothing was changed";
            return kExitUsage;
        }
        for (const QString& uid : unknown)
            err << kProgramPrefix << name << ": note: --except " << terminalString(uid)
                << " is not in the list\n";
    }

    // Without --yes the lists are printed and the command ends with status 0, and no journal run
    // is started.
    if (!options->yes) {
        if (placing)
            previewHolds(lists, *options, out);
        else
            previewReleases(lists, *options, today, out);
        return kExitOk;
    }

    std::vector<Salon> salons;
    for (const SalonList& list : lists)
        salons.push_back(list.salon);
    const auto [salonUid, salonName] = recordedSalon(salons, options->allSalons);
    int toRun = 0;
    // Counts the chosen clients of all salons. With none there is nothing to attempt, so no
    // journal run is started.
    for (const SalonList& list : lists)
        toRun += list.clients();
    if (toRun == 0) {
        // No client to attempt: nothing to write, and no run to record.
        QStringList names;
        for (const Salon& salon : salons)
            names << salon.name;
        const std::string of = terminalString(names.join(QStringLiteral(", ")));
        out << wrapped(placing ? "No client of " + of + " has an active package expiring on or after " +
                                     shortDateText(*options->from).toStdString() + "; nothing to do."
                               : "No client of " + of + " is on hold since " +
                                     shortDateText(*options->since).toStdString() + "; nothing to do.",
                       0)
            << '\n';
        return kExitOk;
    }
    // The dates the run uses, said before it writes: a date typed day first
    // reads month first here, as the window reads it.
    out << wrapped(placing ? "Putting on hold the clients of active packages expiring on or after " +
                                 namedDateText(*options->from) + ", their holds starting " +
                                 namedDateText(*options->start) + "."
                           : "Taking off hold the clients on hold since " + namedDateText(*options->since) +
                                 ", their days counted to today, " + namedDateText(today) + ".",
                   0)
        << '\n';
    // The journal run is started before any write. If it cannot be, the command ends with status 1
    // and the databases are left untouched.
    std::unique_ptr<RunJournal> journal;
    try {
        journal = startRecordedRun(action, salonUid, salonName);
    } catch (const Failure& failure) {
        Problem(err, name) << "nothing was changed: the record of this run cannot be written to "
                           << runJournalPath().string() << ": " << failure.info().Description;
        return kExitFailure;
    }
    JournalRecorder recorder(*journal);
    RunSummary total;
    int listed = 0;
    // total.clients counts every chosen client of every salon before the run starts. total.listed
    // is kept only with --client or --except.
    for (const SalonList& list : lists) {
        total.clients += list.clients();
        listed += list.listed();
    }
    if (options->choosing())
        total.listed = listed;
    {
        CommandProgress running(err, "clients", beforeClient);
        for (const SalonList& list : lists) {
            running.setSalon(list.salon.shownName());
            // Each salon's chosen clients are taken from the list by their places. For release the
            // plan is cut at the same places, so the clients and the plan stay aligned.
            const std::vector<std::size_t> places =
                placing ? chosenClients(list.candidates) : chosenClients(list.held);
            const RunSummary summary =
                placing ? placeHolds(chosenPart(list.candidates, places), *options->start, running, {}, &recorder, name)
                        : releaseHolds(chosenPart(list.held, places), chosenPart(list.plan, places), running, {},
                                       &recorder, name, name);
            running.endLine();
            // total.clients and total.listed keep the counts taken before the run, whatever add
            // does with the salon's own counts, so the total still covers salons the loop never
            // reached after a break.
            const int clients = total.clients, listedBefore = total.listed;
            total.add(summary);
            total.clients = clients;
            total.listed = listedBefore;
            // One line per salon. The "unknown", "in use" and "not reached" parts appear only when
            // their counts are above zero.
            out << terminalString(list.salon.shownName()) << ": "
                << (placing ? countText(summary.handled).toStdString() + " put on hold, " +
                                  countText(summary.skipped).toStdString() + " already on hold, "
                            : countText(summary.handled).toStdString() + " taken off hold, " +
                                  countText(summary.skipped).toStdString() + " not on hold, " +
                                  countText(summary.leftAlone).toStdString() + " left alone, ")
                << countText(summary.failed).toStdString() << " failed"
                << (summary.unknown > 0 ? ", " + countText(summary.unknown).toStdString() + " unknown" : "")
                << (summary.inUse > 0 ? ", " + countText(summary.inUse).toStdString() + " in use by another run" : "")
                << (summary.reached() < summary.clients
                        ? ", " + countText(summary.clients - summary.reached()).toStdString() + " not reached"
                        : "")
                << '\n';
            // A cancel, a lost connection, a journal that cannot be written or a locked database
            // ends the run here, and later salons are not started.
            if (summary.cancelled || summary.connectionLost || !summary.journalFailure.isEmpty() ||
                !summary.databaseLocked.isEmpty())
                break;
        }
    }
    try {
        // The journal keeps skipped, left-alone and in-use clients as one count. It records the
        // chosen and listed counts only with --client or --except, and -1 otherwise. A failure
        // here is reported but does not change the exit status.
        journal->finish({total.handled, total.failed, total.skipped + total.leftAlone + total.inUse, total.cancelled,
                         options->choosing() ? total.clients : -1, options->choosing() ? total.listed : -1});
    } catch (const Failure& failure) {
        Problem(err, name) << "the end of the run could not be recorded: " << failure.info().Description;
    }
    out << endText(total, action, placing ? "Done" : "done") << '\n';
    // When journal->inPlace() is false, the outcome is told with lostRecordText, which is not
    // given the run number.
    out << (journal->inPlace() ? recordedRunText(outcomeText(total, action), total, journal->run())
                               : lostRecordText(outcomeText(total, action), total))
        << '\n';
    if (const std::string failed = failedClientsText(total.failedClients); !failed.empty())
        out << failed << '\n';
    // Status 0 only when the run was not stopped or cut short and no client failed, ended unknown,
    // was left alone or was in use by another run; otherwise status 1.
    const bool allDone = !total.cancelled && !total.connectionLost && total.journalFailure.isEmpty() &&
                         total.databaseLocked.isEmpty() &&
                         total.failed == 0 && total.unknown == 0 && total.leftAlone == 0 && total.inUse == 0;
    return allDone ? kExitOk : kExitFailure;
}

} // namespace kv::admin

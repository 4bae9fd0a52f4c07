#include "runs/release_plan.h"

#include "runs/package_rules.h"
#include "runs/window_texts.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <limits>

namespace kv {

namespace {

// The names of a list's packages, each made once per plan: a salon's packages
// bear a few dozen names, and the parts of one name read from one result
// share their characters. Only for packages the list holds, which keep those
// characters alive while the plan is made.
class PackageNames {
public:
    QString of(const HeldPackage& package) {
        Key key;
        for (std::size_t part = 0; part < key.parts.size(); ++part) {
            const FieldValue& value = package.nameParts[part];
            if (value.isText())
                key.parts[part] = value.text().constData();
            else if (!value.isNull())
                return package.name();
        }
        auto found = m_names.constFind(key);
        if (found == m_names.constEnd())
            found = m_names.insert(key, package.name());
        return *found;
    }

private:
    struct Key {
        std::array<const QChar*, 4> parts{};
        friend bool operator==(const Key&, const Key&) = default;
        friend std::size_t qHash(const Key& key, std::size_t seed = 0) {
            return qHashRange(key.parts.begin(), key.parts.end(), seed);
        }
    };
    QHash<Key, QString> m_names;
};

ClientPlan planClient(const HeldClient& client, const QDate& today, PackageNames* names) {
    ClientPlan plan;
    if (!client.holdStart) {
        plan.leftAlone = true;
        return plan;
    }
    try {
        plan.days = holdDays(*client.holdStart, today);
        plan.daysKnown = true;
        if (!client.packages)
            names = nullptr; // read now: their characters go with the plan
        plan.counted = client.packages ? *client.packages : readClientPackages(client.key, *client.holdStart);
        plan.preview.reserve(plan.counted.size());
        plan.moves.reserve(plan.counted.size());
        for (const HeldPackage& package : plan.counted) {
            const auto expiration = dateIn(package.expiration);
            if (!expiration) {
                plan.preview.push_back(
                    {names ? names->of(package) : package.name(), {}, {}, notADateText(package.expiration)});
                continue;
            }
            const QDate extended = extendedExpiration(*expiration, plan.days);
            plan.preview.push_back({names ? names->of(package) : package.name(), *expiration, extended, {}});
            if (extended != *expiration)
                plan.moves.push_back({package, *expiration, extended});
        }
    } catch (...) {
        // Nothing of the client is written; its days still show where known.
        plan.counted.clear();
        plan.moves.clear();
        plan.preview.clear();
        plan.failure = errorInfoFromCurrentException();
    }
    return plan;
}

} // namespace

ClientPlan planRelease(const HeldClient& client, const QDate& today) {
    return planClient(client, today, nullptr);
}

ReleasePlan planReleases(const HeldList& list, const QDate& today) {
    ReleasePlan plan{today, {}};
    plan.clients.reserve(list.clients.size());
    PackageNames names;
    for (const HeldClient& client : list.clients)
        plan.clients.push_back(planClient(client, today, &names));
    return plan;
}

void ReleaseTotals::add(const ReleaseTotals& other) {
    clients += other.clients;
    packages += other.packages;
    leftOutPackages += other.leftOutPackages;
    leftAloneClients += other.leftAloneClients;
    if (other.hasDays) {
        fewestDays = hasDays ? std::min(fewestDays, other.fewestDays) : other.fewestDays;
        mostDays = hasDays ? std::max(mostDays, other.mostDays) : other.mostDays;
        hasDays = true;
    }
    moreThanAYear = moreThanAYear || other.moreThanAYear;
}

ReleaseTotals releaseTotals(const HeldList& list, const ReleasePlan& plan) {
    ReleaseTotals totals;
    for (std::size_t at = 0; at < plan.clients.size() && at < list.clients.size(); ++at) {
        const ClientPlan& client = plan.clients[at];
        if (client.leftAlone) {
            ++totals.leftAloneClients;
            continue;
        }
        ++totals.clients;
        if (!client.daysKnown)
            continue;
        // The hold ends where its days end: on the day the plan was made.
        const QDate start = *list.clients[at].holdStart;
        totals.moreThanAYear = totals.moreThanAYear || holdLastedMoreThanAYear(start, start.addDays(client.days));
        bool moves = false;
        for (const PackagePreview& package : client.preview)
            if (package.leftOut())
                ++totals.leftOutPackages;
            else if (package.moves()) {
                ++totals.packages;
                moves = true;
            }
        // The range of days is that of the packages that move: a hold that
        // began today moves none, and says nothing of the others' days.
        if (!moves)
            continue;
        totals.mostDays = totals.hasDays ? std::max(totals.mostDays, client.days) : client.days;
        totals.fewestDays = totals.hasDays ? std::min(totals.fewestDays, client.days) : client.days;
        totals.hasDays = true;
    }
    return totals;
}

} // namespace kv

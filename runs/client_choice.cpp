/*
 * Works out which clients of a list a run takes. chooseByUid sets each client's `chosen` flag,
 * chosenClients reads back the places of chosen clients in list order, and chosenPart copies the
 * clients at those places into a list of their own. holdTotals and chosenText turn a choice into
 * the figures and text shown to the operator.
 */
#include "runs/client_choice.h"

#include "core/count_text.h"
#include "runs/package_rules.h"

#include <QSet>

namespace kv {

namespace {

template <class List> std::vector<std::size_t> chosenOf(const List& list) {
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at < list.clients.size(); ++at)
        if (list.clients[at].chosen)
            places.push_back(at);
    return places;
}

// Copies the whole list, so its other fields carry over, then refills only `clients`; at() throws
// on a place past the end, and a repeated place copies its client twice.
template <class List> List partOf(const List& list, const std::vector<std::size_t>& places) {
    List part = list;
    part.clients.clear();
    part.clients.reserve(places.size());
    for (const std::size_t at : places)
        part.clients.push_back(list.clients.at(at));
    return part;
}

} // namespace

HoldTotals holdTotals(const CandidateList& list) {
    HoldTotals totals;
    for (const CandidateClient& client : list.clients) {
        if (!client.chosen)
            continue;
        ++totals.clients;
        totals.packages += static_cast<qint64>(client.packages.size());
        // Counts only chosen clients with a `heldSince`, so toPutOnHold() is what a run would
        // change.
        totals.onHold += client.heldSince ? 1 : 0;
    }
    return totals;
}

std::vector<std::size_t> chosenClients(const CandidateList& list) {
    return chosenOf(list);
}

std::vector<std::size_t> chosenClients(const HeldList& list) {
    return chosenOf(list);
}

CandidateList chosenPart(const CandidateList& list, const std::vector<std::size_t>& places) {
    return partOf(list, places);
}

HeldList chosenPart(const HeldList& list, const std::vector<std::size_t>& places) {
    return partOf(list, places);
}

ReleasePlan chosenPart(const ReleasePlan& plan, const std::vector<std::size_t>& places) {
    return partOf(plan, places);
}

template <class List> QStringList chooseByUid(List& list, const QStringList& only, const QStringList& except) {
    // A non-empty `only` wins; `except` is then ignored.
    const QStringList& named = only.isEmpty() ? except : only;
    QSet<QString> wanted;
    for (const QString& uid : named)
        wanted.insert(clientKeyText(QVariant(uid)));
    QSet<QString> found;
    for (auto& client : list.clients) {
        const QString key = clientKeyText(client.key);
        const bool namedHere = wanted.contains(key);
        if (namedHere)
            found.insert(key);
        // With `only` empty, a client is chosen unless `except` names it, so two empty lists
        // choose every client.
        client.chosen = only.isEmpty() ? !namedHere : namedHere;
    }
    QStringList missing;
    for (const QString& uid : named)
        if (!found.contains(clientKeyText(QVariant(uid))) && !missing.contains(uid))
            missing << uid;
    return missing;
}

// The template is defined here, so these instantiations are the only lists callers can use.
template QStringList chooseByUid(CandidateList&, const QStringList&, const QStringList&);
template QStringList chooseByUid(HeldList&, const QStringList&, const QStringList&);

QString chosenText(int chosen, int listed) {
    // Negative counts stand for nothing known of a choice, so no text is shown.
    if (chosen < 0 || listed < 0 || chosen == listed)
        return {};
    return countText(chosen) + QStringLiteral(" of ") + countedText(listed, "client", "clients") +
           QStringLiteral(" chosen");
}

} // namespace kv

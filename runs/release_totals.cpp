/*
 * Sums what releasing a held list would do by walking each preview alongside its grid row: the
 * packages that move and those left out, the range of days to add, and the clients left alone.
 */
#include "runs/release_totals.h"

#include "core/date_text.h"
#include "runs/grid_model.h"
#include "runs/window_texts.h"

#include <algorithm>
#include <limits>

namespace kv {

bool leftAloneByRelease(const GridModel& held, int row) {
    bool ok = false;
    held.cellText(row, HeldColumn::DaysToAdd).toInt(&ok);
    // A row is left alone only when its days are not an integer and its hold start is not a date
    // either.
    return !ok && !parseDateText(held.cellText(row, HeldColumn::HoldStarted));
}

ReleaseTotals releaseTotals(const GridModel& held, const ReleasePreviews& previews) {
    ReleaseTotals totals;
    // fewest starts at the int maximum so that the first day count replaces it; days of 3 and 10
    // end as 3 and 10.
    int fewest = std::numeric_limits<int>::max(), most = 0;
    for (std::size_t at = 0; at < previews.size(); ++at) {
        // previews[at] belongs to grid row at + 1.
        const int row = static_cast<int>(at) + 1;
        bool ok = false;
        const int days = held.cellText(row, HeldColumn::DaysToAdd).toInt(&ok);
        if (ok) {
            fewest = std::min(fewest, days);
            most = std::max(most, days);
            totals.hasDays = true;
            // The hold ends where its days end: on the day the list was loaded.
            if (const auto start = parseDateText(held.cellText(row, HeldColumn::HoldStarted)))
                totals.moreThanAYear |= holdLastedMoreThanAYear(*start, start->addDays(days));
        } else if (leftAloneByRelease(held, row))
            ++totals.leftAloneClients;
        // A row with no readable preview adds no packages.
        if (const auto& preview = previews[at])
            for (const PackagePreview& package : *preview)
                ++(package.leftOut() ? totals.leftOutPackages : totals.packages);
    }
    // With no integer day count, both totals stay 0 instead of taking the seed values.
    if (totals.hasDays) {
        totals.fewestDays = fewest;
        totals.mostDays = most;
    }
    return totals;
}

} // namespace kv

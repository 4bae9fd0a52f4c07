#pragma once

#include "runs/hold_workflow.h"

#include <QDate>

#include <optional>
#include <vector>

namespace kv {

// The date the list of held clients is read from unless another is given: the
// window's tab starts with it, and so does the release command.
inline const QDate kHeldSinceDefault(2020, 3, 15);

// What releasing the clients of a held list would do, in all: the days, the
// packages that move and those left as they are, the clients left alone.
struct ReleaseTotals {
    qint64 packages = 0;
    qint64 leftOutPackages = 0; // their date is no date
    int leftAloneClients = 0;   // their hold start is no date
    int fewestDays = 0, mostDays = 0;
    bool hasDays = false;
    bool moreThanAYear = false; // at least one hold, by the calendar
};

// The preview of each row of a held list (see releasePreview), nothing for a
// row whose preview could not be read.
using ReleasePreviews = std::vector<std::optional<std::vector<PackagePreview>>>;

// The totals of the held list `held`, whose rows' previews are `previews`.
ReleaseTotals releaseTotals(const GridModel& held, const ReleasePreviews& previews);

// Whether a row of the held list is left alone by a release: its hold start
// is no date, so the days cannot be counted.
bool leftAloneByRelease(const GridModel& held, int row);

} // namespace kv

#pragma once

#include <QString>

#include <vector>

namespace kv {

// One salon of the salon selector's list: SALONID, SALONname and SALONuID as
// display text.
struct Salon {
    QString id;
    QString name;
    QString uid;
    // "12 - Downtown", as the selector shows it.
    QString shownName() const { return id + QStringLiteral(" - ") + name; }
};

// The salons of the salon database (KVSalonInfo), in the selector's order and
// read with its statement; a row without a UID is left out, as the selector
// leaves it out. Throws kv::Failure when the list cannot be read.
std::vector<Salon> readSalons();

} // namespace kv

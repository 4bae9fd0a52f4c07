/*
 * Reads the salon list through the shared rsSalonInfo recordset and turns each row that has a UID
 * into a Salon of display texts.
 */
#include "runs/salon_list.h"

#include "db/ado_codes.h"
#include "db/data_environment.h"
#include "errors/error_info.h"
#include "runs/hold_statements.h"

namespace kv {

std::vector<Salon> readSalons() {
    Recordset& salons = dataEnvironment2().recordset(QStringLiteral("rsSalonInfo"));
    // A recordset left open by an earlier read is closed before its source is replaced and it is
    // opened again.
    if (salons.state() == ado::StateOpen)
        salons.close();
    salons.setSource(QString(hold::kSalonListSql));
    salons.open();
    const int id = salons.fieldIndex(QStringLiteral("SALONID"));
    const int name = salons.fieldIndex(QStringLiteral("SALONname"));
    const int uid = salons.fieldIndex(QStringLiteral("SALONuID"));
    // A missing column throws before any row is read.
    if (id < 0 || name < 0 || uid < 0)
        throw Failure(3265, "Item cannot be found in the collection corresponding to the requested name or ordinal.");
    std::vector<Salon> list;
    for (; !salons.eof(); salons.moveNext()) {
        if (salons.value(uid).isNull())
            continue;
        list.push_back({salons.value(id).toDisplayText(), salons.value(name).toDisplayText(),
                        salons.value(uid).toDisplayText()});
    }
    salons.close();
    return list;
}

} // namespace kv

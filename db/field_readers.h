#pragma once

#include "db/field_value.h"
#include "db/recordset.h"

#include <QString>

namespace kv {

// Null-safe readers of one field of a recordset's current row.
// NF: empty text for null. NDF: today (midnight) for null. NTF: midnight for
// null. NNF: 0 for null and for anything that is no number. Each column can be
// named or given by position (position is the fast path for long loops).
FieldValue NF(const Recordset& recordset, const QString& fieldName);
FieldValue NF(const Recordset& recordset, int column);
FieldValue NDF(const Recordset& recordset, const QString& fieldName);
FieldValue NTF(const Recordset& recordset, const QString& fieldName);
double NNF(const Recordset& recordset, const QString& fieldName);

} // namespace kv

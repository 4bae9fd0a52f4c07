#pragma once

#include <QString>

namespace kv {

// 16,876 rather than 16876: counts an operator reads at a glance, grouped the
// same way in every box, status line, progress dialog and admin message.
QString countText(qint64 number);

// A count with its noun in the number that agrees with it: "1 client",
// "0 clients", "16,876 clients".
QString countedText(qint64 count, const char* one, const char* many);

} // namespace kv

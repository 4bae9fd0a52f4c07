#pragma once

#include "db/run_journal_reader.h"

#include <QString>

#include <string>

namespace kv::admin {

// How the admin program shows journal values: dates as short date text (with
// the time of day when there is one), null as empty text, bytes that are not
// UTF-8 text (a key kept as RawText) as hexadecimal digits: "0x4142FF".
QString valueText(const QVariant& value);
// "on hold since 4/8/2020", "not on hold"; odd combinations show every column.
QString holdText(const HoldColumns& hold);
// Text as a terminal may be given it: control characters (C0, DEL, C1), the
// line and paragraph separators and the bidirectional embeddings, overrides
// and isolates written as escapes ("\x1b", "\n", "\t", "\u202e"), so that a
// name read from a database can neither move the cursor, run an escape
// sequence nor turn the rest of the line around. Everything else is kept
// (a backslash too), so escaping twice gives what escaping once gave.
QString terminalText(const QString& text);
std::string terminalString(const QString& text); // the same, as UTF-8

// "Adams, Ann (H-ADAMS)", escaped for a terminal (terminalText).
QString clientText(const ClientChange& change);
// "Tanning / Bed / Level 1 / 10 Sessions (P17)", escaped for a terminal.
QString packageText(const PackageChange& package);
// "committed", "rolled back", "not committed", "not settled".
QString stateText(EntryState state);
// "release holds", "undo of run 17".
QString actionText(const RunRecord& run);
// "2026-12-13 11:30:05" in the time the run was recorded in.
QString momentText(const QDateTime& moment);

// The clients of a run that failed, after its totals: a heading, then one
// line each, "Adams, Ann (C-ADA): why", escaped for a terminal; after
// `shown` of them, "... and N more (see the error log)". Empty when none failed.
std::string failedClientsText(const QStringList& failed, qsizetype shown = 20);

// One field of a CSV file (RFC 4180): quoted when it holds a comma, a quote or
// a line break, quotes doubled. A field that begins with "=", "+", "-", "@", a
// tab or a carriage return gets a leading apostrophe first, so that a
// spreadsheet shows it as text and never runs it as a formula. Control
// characters and bidirectional overrides are written as terminalText writes
// them, and a backslash as "\\", so that the file shown on a terminal cannot
// run an escape sequence or turn a line around, and the text can be read back
// from its escapes.
std::string csvField(const QString& text);

} // namespace kv::admin

#include "admin/run_texts.h"

#include "core/date_text.h"
#include "db/client_hold_state.h"

#include <string_view>

namespace kv::admin {

QString valueText(const QVariant& value) {
    if (value.isNull())
        return {};
    if (const auto moment = storedMoment(value)) {
        QString text = shortDateText(moment->date());
        if (moment->time() != QTime(0, 0))
            text += QLatin1Char(' ') + longTimeText(moment->time());
        return text;
    }
    return value.toString();
}

QString holdText(const HoldColumns& hold) {
    const bool onHold =
        sameStoredValue(hold.fhaccount, 1) && sameStoredValue(hold.fhfeestatus, 1) && !hold.fhstart.isNull();
    if (onHold)
        return QStringLiteral("on hold since ") + valueText(hold.fhstart);
    const bool off =
        sameStoredValue(hold.fhaccount, 0) && sameStoredValue(hold.fhfeestatus, 0) && hold.fhstart.isNull();
    if (off)
        return QStringLiteral("not on hold");
    const auto shown = [](const QVariant& value) {
        return value.isNull() ? QStringLiteral("null") : valueText(value);
    };
    return QStringLiteral("fhaccount %1, fhstart %2, fhfeestatus %3")
        .arg(shown(hold.fhaccount), shown(hold.fhstart), shown(hold.fhfeestatus));
}

QString clientText(const ClientChange& change) {
    QString name = change.lastName;
    if (!change.firstName.isEmpty())
        name += (name.isEmpty() ? QString() : QStringLiteral(", ")) + change.firstName;
    return name + QStringLiteral(" (") + valueText(change.clientUid) + QLatin1Char(')');
}

QString packageText(const PackageChange& package) {
    const QString position = valueText(package.position);
    if (package.packageName.isEmpty())
        return QStringLiteral("package ") + position;
    return package.packageName + QStringLiteral(" (") + position + QLatin1Char(')');
}

QString stateText(EntryState state) {
    switch (state) {
    case EntryState::Committed:
        return QStringLiteral("committed");
    case EntryState::RolledBack:
        return QStringLiteral("rolled back");
    case EntryState::NotCommitted:
        return QStringLiteral("not committed");
    case EntryState::Pending:
        break;
    }
    return QStringLiteral("not settled");
}

QString actionText(const RunRecord& run) {
    if (run.action == RunAction::Undo && run.undoesRun)
        return QStringLiteral("undo of run %1").arg(*run.undoesRun);
    return runActionText(run.action);
}

QString momentText(const QDateTime& moment) {
    return moment.isValid() ? moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

std::string csvField(const QString& text) {
    std::string utf8 = text.toStdString();
    if (!utf8.empty() && std::string_view("=+-@\t\r").find(utf8.front()) != std::string_view::npos)
        utf8.insert(0, 1, '\'');
    if (utf8.find_first_of(",\"\r\n") == std::string::npos)
        return utf8;
    std::string quoted = "\"";
    for (char c : utf8) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace kv::admin

/*
 * Splits, rewrites and classifies T-SQL text, with one scanner under all three.
 * forEachCodeCharacter reports only characters outside string literals, quoted or bracketed names
 * and comments, so a ';', an @P marker or a word inside those is never acted on. splitStatements
 * cuts at reported semicolons, withSqliteParameters copies the text in pieces around reported
 * markers, and leadingKeyword reads the first reported word.
 */
#include "tests/tds/tsql_text.h"

#include <functional>

namespace kv::test {

namespace {

// Calls `code` with the index of each character that is plain statement text,
// and skips quoted strings, quoted names and comments (each with its own way
// of escaping its closing character by doubling it).
void forEachCodeCharacter(const QString& text, const std::function<void(qsizetype)>& code) {
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        const QChar next = i + 1 < size ? text[i + 1] : QChar();
        if (c == u'\'' || c == u'"' || c == u'[') {
            const QChar close = c == u'[' ? QChar(u']') : c;
            // An unterminated quote or name runs to the end of the text, so nothing after it is
            // reported.
            for (++i; i < size; ++i) {
                if (text[i] != close)
                    continue;
                if (i + 1 < size && text[i + 1] == close)
                    ++i; // doubled: the character itself
                else
                    break;
            }
        } else if (c == u'-' && next == u'-') {
            while (i < size && text[i] != u'\n')
                ++i;
        } else if (c == u'/' && next == u'*') {
            for (i += 2; i + 1 < size && !(text[i] == u'*' && text[i + 1] == u'/');)
                ++i;
            ++i;
        } else {
            code(i);
        }
    }
}

} // namespace

QStringList splitStatements(const QString& text) {
    QStringList statements;
    qsizetype start = 0;
    // Takes start up to but not including end, drops the piece when it is only blanks, and moves
    // start past the ';'; "a; ;b" gives "a" and "b".
    const auto add = [&](qsizetype end) {
        const QString statement = text.mid(start, end - start);
        if (!statement.trimmed().isEmpty())
            statements << statement;
        start = end + 1;
    };
    forEachCodeCharacter(text, [&](qsizetype i) {
        if (text[i] == u';')
            add(i);
    });
    add(text.size());
    return statements;
}

NumberedStatement withSqliteParameters(const QString& statement) {
    NumberedStatement numbered;
    qsizetype copied = 0;
    static const QString kRowCount = QStringLiteral("@@ROWCOUNT");
    forEachCodeCharacter(statement, [&](qsizetype i) {
        // SQL Server's count of the rows the statement before changed.
        if (i >= copied && QStringView(statement).mid(i, kRowCount.size()).compare(kRowCount, Qt::CaseInsensitive) == 0) {
            numbered.sql += statement.mid(copied, i - copied) + QStringLiteral("changes()");
            copied = i + kRowCount.size();
            return;
        }
        if (i < copied || statement[i] != u'@' || i + 2 >= statement.size() ||
            (statement[i + 1] != u'P' && statement[i + 1] != u'p') || !statement[i + 2].isDigit())
            return;
        qsizetype end = i + 2;
        while (end < statement.size() && statement[end].isDigit())
            ++end;
        if (end < statement.size() && (statement[end].isLetterOrNumber() || statement[end] == u'_'))
            return; // another name that starts like a parameter
        const int number = statement.mid(i + 2, end - i - 2).toInt();
        // For "a = @P2 or b = @p10" this builds "a = ?2 or b = ?10" with highestParameter 10; a
        // marker inside quotes is never reported, so it is copied unchanged.
        numbered.sql += statement.mid(copied, i - copied) + QLatin1Char('?') + QString::number(number);
        numbered.highestParameter = std::max(numbered.highestParameter, number);
        copied = end;
    });
    numbered.sql += statement.mid(copied);
    return numbered;
}

QString leadingKeyword(const QString& statement) {
    QString word;
    forEachCodeCharacter(statement, [&](qsizetype i) {
        if (word.endsWith(u' '))
            return;
        if (statement[i].isLetter())
            word += statement[i].toUpper();
        else if (!word.isEmpty())
            word += u' ';
    });
    return word.trimmed();
}

} // namespace kv::test

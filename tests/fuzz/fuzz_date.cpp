// The date reader against the date collation: the collation is a total order
// (as SQLite requires of one), and it takes every text for the date the reader
// takes it for, or for no date when the reader finds none.
#include "core/date_text.h"
#include "db/sqlite/mdydate_compare.h"
#include "tests/fuzz/fuzz_check.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

int collate(std::string_view left, std::string_view right) {
    const int order = mdydate_compare(nullptr, static_cast<int>(left.size()), left.data(),
                                      static_cast<int>(right.size()), right.data());
    return (order > 0) - (order < 0);
}

void checkAgreement(std::string_view text) {
    const auto read = kv::parseDateText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    // Every date sorts before every other text, so before-or-at the last moment there is.
    const bool collatedAsDate = collate(text, "12/31/9999 23:59:59.999") <= 0;
    KV_FUZZ_CHECK(collatedAsDate == read.has_value());
    if (!read)
        return;
    const std::string day = QStringLiteral("%1/%2/%3")
                                .arg(read->month())
                                .arg(read->day())
                                .arg(read->year(), 4, 10, QLatin1Char('0'))
                                .toStdString();
    KV_FUZZ_CHECK(collate(text, day) >= 0);
    KV_FUZZ_CHECK(collate(text, day + " 23:59:59.999") <= 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three texts, separated by '|'.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view texts[3];
    std::size_t start = 0;
    for (std::string_view& text : texts) {
        const std::size_t end = std::min(input.find('|', start), input.size());
        text = start <= input.size() ? input.substr(start, end - start) : std::string_view();
        start = end + 1;
    }
    const auto& [a, b, c] = texts;

    for (const std::string_view text : texts) {
        checkAgreement(text);
        KV_FUZZ_CHECK(collate(text, text) == 0);
    }
    KV_FUZZ_CHECK(collate(a, b) == -collate(b, a));
    KV_FUZZ_CHECK(collate(b, c) == -collate(c, b));
    KV_FUZZ_CHECK(collate(a, c) == -collate(c, a));
    if (collate(a, b) <= 0 && collate(b, c) <= 0)
        KV_FUZZ_CHECK(collate(a, c) <= 0 &&
                      (collate(a, c) < 0 || (collate(a, b) == 0 && collate(b, c) == 0)));
    if (collate(a, b) >= 0 && collate(b, c) >= 0)
        KV_FUZZ_CHECK(collate(a, c) >= 0 &&
                      (collate(a, c) > 0 || (collate(a, b) == 0 && collate(b, c) == 0)));
    return 0;
}

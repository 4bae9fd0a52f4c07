#ifndef KV_DATE_RULE_H
#define KV_DATE_RULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The one rule for what a text means as a date, shared by every reader of date
 * texts and by the databases' date collation, so that the two never disagree.
 *
 * A date text is, with white space of any kind (space, tab, CR, LF, vertical tab,
 * form feed) allowed around the whole of it:
 *   M/D/YY or M/D/YYYY (month and day of one or two digits), or YYYY-MM-DD;
 *   optionally followed by a time of day "H:MM[:SS[.fff]]" with an optional AM/PM,
 *   after white space (either form) or directly after a 'T' (the ISO form only).
 * Two-digit years 00-49 are 20xx and 50-99 are 19xx, the fixed window Windows
 * uses by default; fixed, so that an index built today is still valid tomorrow.
 * A year below 100 written with four digits is such a year too, as Windows reads
 * it ("1/1/0049" and "0049-01-01" are 1/1/2049), except "0000".
 * The year 0 and days the calendar does not have are no dates. Anything else in
 * the text (a NUL byte included) makes it no date.
 */
struct kv_date_moment {
    int year;
    int month;
    int day;
    long millisecond; /* into the day; 0 without a time of day */
};

/* 1 and *moment filled when text[0..length) is a date text; 0 when it is not. */
int kv_read_date_text(const char* text, size_t length, struct kv_date_moment* moment);

/* Orders two moments: negative, 0 or positive. */
int kv_compare_moments(const struct kv_date_moment* left, const struct kv_date_moment* right);

#ifdef __cplusplus
}
#endif

#endif

#ifndef KV_MDYDATE_COMPARE_H
#define KV_MDYDATE_COMPARE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The name date columns are declared with: "... DATE COLLATE MDYDATE". */
#define MDYDATE_COLLATION_NAME "MDYDATE"

/*
 * Compares two texts the way SQL Server compares its datetime values, so that the
 * month/day/year literals of the program's statements ('3/15/20') work against
 * date columns stored as text.
 *
 * What is a date is core/date_rule.h's rule, the same one every reader of
 * date texts uses. Dates compare by day, then by time of day; every date sorts
 * before every other text; two texts that are no dates compare bytewise, the
 * shorter first on a common prefix. This is one consistent total order, as
 * SQLite requires of a collation.
 *
 * The signature is SQLite's collation callback: `unused` is ignored, the texts
 * are given by length and need not be NUL-terminated.
 */
int mdydate_compare(void* unused, int leftLength, const void* left, int rightLength, const void* right);

#ifdef __cplusplus
}
#endif

#endif

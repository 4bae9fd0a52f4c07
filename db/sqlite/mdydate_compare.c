#include "db/sqlite/mdydate_compare.h"

#include <string.h>

/* What a date text stands for: a day number and the milliseconds into that day. */
struct moment {
    long long day;
    long millisecond;
};

struct cursor {
    const unsigned char* at;
    const unsigned char* end;
};

static int atEnd(const struct cursor* c) {
    return c->at >= c->end;
}

static int peekIs(const struct cursor* c, unsigned char ch) {
    return !atEnd(c) && *c->at == ch;
}

static int isDigit(unsigned char ch) {
    return ch >= '0' && ch <= '9';
}

static void skipBlanks(struct cursor* c) {
    while (!atEnd(c) && (*c->at == ' ' || *c->at == '\t'))
        ++c->at;
}

/* Reads 1 to maxDigits digits; returns how many were read (0: none). */
static int readNumber(struct cursor* c, int maxDigits, long* value) {
    int count = 0;
    *value = 0;
    while (count < maxDigits && !atEnd(c) && isDigit(*c->at)) {
        *value = *value * 10 + (*c->at - '0');
        ++c->at;
        ++count;
    }
    return count;
}

static int isLeapYear(long year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

static int daysInMonth(long year, long month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

/* Days since 1970-01-01 of a proleptic Gregorian date (valid for all years >= 0). */
static long long dayNumber(long year, long month, long day) {
    const long y = month <= 2 ? year - 1 : year;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yearOfEra = y - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return (long long)era * 146097 + dayOfEra - 719468;
}

static int readAmPm(struct cursor* c, int* isPm) {
    unsigned char first;
    if (c->end - c->at < 2)
        return 0;
    first = (unsigned char)(c->at[0] | 0x20);
    if ((first != 'a' && first != 'p') || (c->at[1] | 0x20) != 'm')
        return 0;
    *isPm = first == 'p';
    c->at += 2;
    return 1;
}

/* "H:MM[:SS[.fff]]" with an optional AM/PM; the cursor stands on the hour. */
static int readTime(struct cursor* c, long* millisecond) {
    long hour, minute, second = 0, fraction = 0;
    int fractionDigits = 0, isPm = 0;
    if (readNumber(c, 2, &hour) == 0 || !peekIs(c, ':'))
        return 0;
    ++c->at;
    if (readNumber(c, 2, &minute) != 2 || minute > 59)
        return 0;
    if (peekIs(c, ':')) {
        ++c->at;
        if (readNumber(c, 2, &second) != 2 || second > 59)
            return 0;
        if (peekIs(c, '.')) {
            ++c->at;
            while (!atEnd(c) && isDigit(*c->at)) {
                if (fractionDigits < 3) {
                    fraction = fraction * 10 + (*c->at - '0');
                    ++fractionDigits;
                }
                ++c->at;
            }
            if (fractionDigits == 0)
                return 0;
            while (fractionDigits++ < 3)
                fraction *= 10;
        }
    }
    skipBlanks(c);
    if (readAmPm(c, &isPm)) {
        if (hour < 1 || hour > 12)
            return 0;
        hour = hour % 12 + (isPm ? 12 : 0);
    } else if (hour > 23) {
        return 0;
    }
    *millisecond = ((hour * 60 + minute) * 60 + second) * 1000 + fraction;
    return 1;
}

/* M/D/YY or M/D/YYYY; the cursor stands on the month. */
static int readMonthDayYear(struct cursor* c, long* year, long* month, long* day) {
    int yearDigits;
    if (readNumber(c, 2, month) == 0 || !peekIs(c, '/'))
        return 0;
    ++c->at;
    if (readNumber(c, 2, day) == 0 || !peekIs(c, '/'))
        return 0;
    ++c->at;
    yearDigits = readNumber(c, 4, year);
    if (yearDigits == 2)
        *year += *year < 30 ? 2000 : 1900;
    else if (yearDigits != 4)
        return 0;
    return !(!atEnd(c) && isDigit(*c->at));
}

/* YYYY-MM-DD; the cursor stands on the year. */
static int readIsoDate(struct cursor* c, long* year, long* month, long* day) {
    if (readNumber(c, 4, year) != 4 || !peekIs(c, '-'))
        return 0;
    ++c->at;
    if (readNumber(c, 2, month) == 0 || !peekIs(c, '-'))
        return 0;
    ++c->at;
    if (readNumber(c, 2, day) == 0)
        return 0;
    return !(!atEnd(c) && isDigit(*c->at));
}

static int readMoment(const unsigned char* text, int length, struct moment* result) {
    struct cursor c;
    struct cursor probe;
    long year, month, day;
    int iso;
    c.at = text;
    c.end = text + (length > 0 ? length : 0);
    skipBlanks(&c);

    /* Four digits and a hyphen announce the ISO form. */
    probe = c;
    iso = readNumber(&probe, 4, &year) == 4 && peekIs(&probe, '-');
    if (iso ? !readIsoDate(&c, &year, &month, &day) : !readMonthDayYear(&c, &year, &month, &day))
        return 0;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
        return 0;

    result->day = dayNumber(year, month, day);
    result->millisecond = 0;
    if (iso && peekIs(&c, 'T')) {
        ++c.at;
        if (!readTime(&c, &result->millisecond))
            return 0;
    } else if (peekIs(&c, ' ') || peekIs(&c, '\t')) {
        skipBlanks(&c);
        if (!atEnd(&c) && !readTime(&c, &result->millisecond))
            return 0;
    }
    skipBlanks(&c);
    return atEnd(&c);
}

static int compareBytes(int leftLength, const void* left, int rightLength, const void* right) {
    const int common = leftLength < rightLength ? leftLength : rightLength;
    const int order = common > 0 ? memcmp(left, right, (size_t)common) : 0;
    if (order != 0)
        return order < 0 ? -1 : 1;
    return leftLength < rightLength ? -1 : leftLength > rightLength ? 1 : 0;
}

int mdydate_compare(void* unused, int leftLength, const void* left, int rightLength, const void* right) {
    struct moment a, b;
    const int leftIsDate = readMoment((const unsigned char*)left, leftLength, &a);
    const int rightIsDate = readMoment((const unsigned char*)right, rightLength, &b);
    (void)unused;
    if (leftIsDate && rightIsDate) {
        if (a.day != b.day)
            return a.day < b.day ? -1 : 1;
        if (a.millisecond != b.millisecond)
            return a.millisecond < b.millisecond ? -1 : 1;
        return 0;
    }
    if (leftIsDate != rightIsDate)
        return leftIsDate ? -1 : 1;
    return compareBytes(leftLength, left, rightLength, right);
}

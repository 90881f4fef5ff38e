/*
 * Gives scripts procedures that convert between text and numeric dates and times and read the
 * clock. A moment is a double, whole days plus a fraction of a day. The two parsers return false
 * on malformed text, which the conversion procedures turn into void and the test procedures into
 * #f. Output goes through one formatter, which splits the number into calendar parts and fills in
 * a pattern.
 */
#include <cctype>
#include <cmath>
#include <cstdio>

#include "base/datetime.h"
#include "base/logger.h"
#include "scheme/modules.h"

namespace scm {

namespace {

// Reads an unsigned decimal of 1 to `maxDigits` digits at `pos`.
bool readNumber(const std::string& s, size_t& pos, int maxDigits, int32_t& out) {
    // The callers ask for at most four digits, which keeps the sum far inside 32 bits. The digit
    // limit also ends the number: of "123" with a limit of 2, the 3 is left for the caller, who
    // then refuses it.
    size_t start = pos;
    out = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && int(pos - start) < maxDigits)
        out = out * 10 + (s[pos++] - '0');
    return pos > start;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    // Text of nothing but blanks has no first character to start from and becomes empty, which the
    // parsers refuse for want of a digit.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A time of day "h:m[:s[.zzz]]" as a fraction of a day.
bool parseTime(const std::string& text, double& out) {
    std::string s = trimmed(text);
    size_t pos = 0;
    int32_t h = 0, m = 0, sec = 0, ms = 0;
    // The order matters: the size test guards the read of the separator, and the read steps over
    // it, so that the minutes start right behind the colon.
    if (!readNumber(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !readNumber(s, pos, 2, m)) return false;
    if (pos < s.size() && s[pos] == ':') {
        ++pos;
        if (!readNumber(s, pos, 2, sec)) return false;
        if (pos < s.size() && s[pos] == '.') {
            ++pos;
            // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms and
            // ".500" is half a second.
            if (!readNumber(s, pos, 3, ms)) return false;
        }
    }
    // Anything left over makes the text invalid, and so does 24:00, since hours end at 23.
    if (pos != s.size() || h > 23 || m > 59 || sec > 59) return false;
    // For 12:00 this is 43200000 / 86400000 = 0.5. The result stays below 1, and out is set only
    // on success.
    out = (((h * 60.0 + m) * 60.0 + sec) * 1000.0 + ms) / 86400000.0;
    return true;
}

// A date "d.m.yyyy" (a two-digit year counts from 2000).
bool parseDate(const std::string& text, double& out) {
    std::string s = trimmed(text);
    size_t pos = 0;
    ko::TDateParts p;
    if (!readNumber(s, pos, 2, p.day) || pos >= s.size() || s[pos++] != '.') return false;
    if (!readNumber(s, pos, 2, p.month) || pos >= s.size() || s[pos++] != '.') return false;
    // Remembers where the year starts, because its number of digits decides the century: "24"
    // means 2024, while "0024" stays year 24.
    size_t yearStart = pos;
    if (!readNumber(s, pos, 4, p.year) || pos != s.size()) return false;
    if (pos - yearStart <= 2) p.year += 2000;
    if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31 || p.year < 1) return false;
    // Encoding and decoding again lets the calendar decide whether the month has that day:
    // 29.2.2024 comes back unchanged, 29.2.2023 does not.
    double value = ko::encodeDateTime(p);
    ko::TDateParts back = ko::decodeDateTime(value);
    if (back.day != p.day || back.month != p.month) return false;  // 31.2. and the like
    out = value;
    return true;
}

std::string twoDigits(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Format specifiers: d dd m mm yy yyyy h hh n nn s ss z zzz; text in double
// or single quotes is copied; any other character stands for itself.
std::string formatDateTime(const std::string& format, double value) {
    // Decoded before the pattern is looked at, so a value outside years 1 to 9999 raises an error
    // even if the pattern names no date field.
    ko::TDateParts p = ko::decodeDateTime(value);
    std::string out;
    size_t i = 0;
    // Counts how often the letter repeats from i on, ignoring case; c has to be in lower case
    // already.
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < format.size() && std::tolower(static_cast<unsigned char>(format[i + n])) == c) ++n;
        return n;
    };
    while (i < format.size()) {
        char c = char(std::tolower(static_cast<unsigned char>(format[i])));
        if (format[i] == '"' || format[i] == '\'') {
            char q = format[i++];
            while (i < format.size() && format[i] != q) out += format[i++];
            // Steps over the closing quote. If it is missing, the text up to the end has been
            // copied and there is nothing to skip.
            if (i < format.size()) ++i;
            continue;
        }
        // A specifier letter matches at least itself, so a count of 0 means an ordinary character,
        // which is copied in its original case.
        size_t n = (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 'n' || c == 's' || c == 'z') ? run(c) : 0;
        if (n == 0) {
            out += format[i++];
            continue;
        }
        // Consumes the whole run, so extra letters add nothing: "ddd" prints the same as "dd".
        i += n;
        switch (c) {
            case 'd': out += n >= 2 ? twoDigits(p.day) : std::to_string(p.day); break;
            case 'm': out += n >= 2 ? twoDigits(p.month) : std::to_string(p.month); break;
            // Three or more letters give the full year without padding; one or two give its last
            // two digits, so 2024 becomes 24.
            case 'y': out += n >= 3 ? std::to_string(p.year) : twoDigits(p.year % 100); break;
            case 'h': out += n >= 2 ? twoDigits(p.hour) : std::to_string(p.hour); break;
            // Minutes use n because m is taken by the month.
            case 'n': out += n >= 2 ? twoDigits(p.minute) : std::to_string(p.minute); break;
            case 's': out += n >= 2 ? twoDigits(p.second) : std::to_string(p.second); break;
            case 'z': {
                char buf[16];
                // With 5 ms, "zzz" gives 005, while "z" and "zz" give 5.
                std::snprintf(buf, sizeof buf, n >= 3 ? "%03d" : "%d", p.msec);
                out += buf;
                break;
            }
        }
    }
    return out;
}

const char* const kLongTime = "hh:nn:ss";
const char* const kShortDate = "d.m.yyyy";

// Drops the days and the sign: 3.25 and -3.25 both give 0.25. The result lies from 0 up to but not
// including 1, whatever day the value was on.
double timeOfDay(double v) { return std::fabs(v - std::trunc(v)); }

void stringToTimePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // Left unset, as it is read only after parseTime has returned true and filled it.
    double t;
    if (parseTime(asString(car(args))->text, t)) core->pushResult(new TScmNumber(t));
    else core->pushResult(scmVoid);
}

void timeToStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    core->pushResult(new TScmString(formatDateTime(kLongTime, timeOfDay(asNumber(car(args))->value))));
}

void currentTimePrim(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    core->pushResult(new TScmNumber(timeOfDay(ko::now())));
}

void isTimeStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    double t;
    core->pushResult(scmBool(parseTime(asString(car(args))->text, t)));
}

void secondsBetweenPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // The difference is taken without its sign, so the order of the arguments does not matter:
    // 45323 and 45324 give 86400 either way.
    double a = asNumber(car(args))->value, b = asNumber(cadr(args))->value;
    // Rounded to the millisecond first: a day apart is 86400, not 86399.
    double seconds = std::trunc(std::round(std::fabs(a - b) * 86400000.0) / 1000.0);
    // Converting a double straight to an integer too small for it is undefined, so the value goes
    // through 64 bits and keeps the low 32. The bound lies just under the 64-bit limit; larger
    // values give 0, and so does NaN, since its comparison is false.
    int32_t s = std::fabs(seconds) < 9.2e18 ? int32_t(uint32_t(uint64_t(int64_t(seconds)))) : 0;
    core->pushResult(new TScmNumber(s));
}

void currentDatePrim(void*, TScmCore* core, TScmEnv*, TScmBase*) {
    // The floor removes the time of day, so the date is a whole number.
    core->pushResult(new TScmNumber(std::floor(ko::now())));
}

void dateToStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    // The pattern has no time fields, so a fraction is simply not shown.
    core->pushResult(new TScmString(formatDateTime(kShortDate, asNumber(car(args))->value)));
}

void stringToDatePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    double d;
    if (parseDate(asString(car(args))->text, d)) core->pushResult(new TScmNumber(d));
    else core->pushResult(scmVoid);
}

void isDateStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    double d;
    // Shares the parser with core:string->date, so a text passes here exactly when that conversion
    // gives a number.
    core->pushResult(scmBool(parseDate(asString(car(args))->text, d)));
}

void currentDateTimePrim(void*, TScmCore* core, TScmEnv*, TScmBase*) { core->pushResult(new TScmNumber(ko::now())); }

void dateTimeToStringPrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    double v = asNumber(car(args))->value;
    std::string text = formatDateTime(kShortDate, v);
    ko::TDateParts p = ko::decodeDateTime(v);
    // The time is added only when some part of it is not zero: 45323 prints as "1.2.2024" alone,
    // and with 8:15 added as "1.2.2024 08:15:00". A few milliseconds are enough to add "
    // 00:00:00".
    if (p.hour || p.minute || p.second || p.msec) text += " " + formatDateTime(kLongTime, v);
    core->pushResult(new TScmString(text));
}

void formatDateTimePrim(void*, TScmCore* core, TScmEnv*, TScmBase* args) {
    const std::string& format = asString(car(args))->text;
    core->pushResult(new TScmString(formatDateTime(format, asNumber(cadr(args))->value)));
}

// The two numbers in each row are the least and the greatest count of arguments, here equal in
// every row, so the procedures read their arguments without counting them.
const TPrimitiveEntry kTime[] = {
    {"core:string->time", stringToTimePrim, 1, 1},
    {"core:time->string", timeToStringPrim, 1, 1},
    {"core:current-time", currentTimePrim, 0, 0},
    {"core:is-time-string?", isTimeStringPrim, 1, 1},
    {"core:seconds-between", secondsBetweenPrim, 2, 2},
    {"core:current-date", currentDatePrim, 0, 0},
    {"core:date->string", dateToStringPrim, 1, 1},
    {"core:string->date", stringToDatePrim, 1, 1},
    {"core:is-date-string?", isDateStringPrim, 1, 1},
    {"core:current-datetime", currentDateTimePrim, 0, 0},
    {"core:datetime->string", dateTimeToStringPrim, 1, 1},
    {"core:format-datetime", formatDateTimePrim, 2, 2},
};

}  // namespace

void TTimeModule::install(TScmScript* script) { installTable(script, this, kTime, std::size(kTime)); }

}  // namespace scm

/*
 * Runs the date and time procedures on fixed inputs and compares the printed results. A moment is
 * one number, whole days plus a fraction of a day: 45323 is 1.2.2024 and 0.5 is noon. Text that is
 * no date or time gives void or #f, whereas an argument of the wrong type or a day outside the
 * supported years gives an error.
 */
#include <gtest/gtest.h>

#include "scheme_test_util.h"

using scmtest::Case;
using scmtest::run;

namespace {

// String literals hold no white space.
const Case kTime[] = {
    {"(core:string->time \"notime\")", "void"},
    {"(core:is-time-string? \"notime\")", "#f"},
    {"(core:is-time-string? \"12:30:15\")", "#t"},
    {"(core:is-time-string? \"25:00\")", "#f"},
    {"(core:string->time \"12:00\")", "0.5"},
    {"(core:time->string (core:string->time \"7:05:09\"))", "\"07:05:09\""},
    {"(core:time->string (+ 3 (core:string->time \"13:00:00\")))", "\"13:00:00\""},
    {"(core:string->date \"1.2.2024\")", "45323"},
    {"(core:date->string (core:string->date \"1.2.2024\"))", "\"1.2.2024\""},
    {"(core:string->date \"31.2.2024\")", "void"},
    {"(core:string->date \"x\")", "void"},
    {"(core:is-date-string? \"29.2.2024\")", "#t"},
    {"(core:is-date-string? \"29.2.2023\")", "#f"},
    {"(core:seconds-between 45323 45324)", "86400"},
    {"(core:seconds-between 45324 45323)", "86400"},
    {"(core:seconds-between 45323 (+ 45323 (core:string->time \"0:00:01\")))", "1"},
    {"(core:datetime->string 45323)", "\"1.2.2024\""},
    {"(core:datetime->string (+ 45323 (core:string->time \"8:15\")))", "\"1.2.2024 08:15:00\""},
    {"(core:format-datetime \"yyyy-mm-dd_hh:nn:ss.zzz'at'd/m/yy\" (+ 45323 (core:string->time \"8:15:02.5\")))",
     "\"2024-02-01_08:15:02.005at1/2/24\""},
    {"(< (core:current-date) (core:current-datetime))", "#t"},
    {"(< (core:current-time) 1)", "#t"},
    {"(core:time->string \"x\")", "error: Can not cast from: TScmString to: scm::TScmNumber"},
    // dates outside the years 1 to 9999 (found by fuzzing: a garbage date)
    {"(core:format-datetime \"\" (+ 45323666666666666666 ))",
     "error: Invalid date value 4.53237e+19: dates run from year 1 to 9999"},
    {"(core:datetime->string (- 0 45323666666666666666))", "error: Invalid date value -4.53237e+19: dates run from year 1 to 9999"},
    {"(core:date->string 2958466)", "error: Invalid date value 2.95847e+06: dates run from year 1 to 9999"},
    {"(core:date->string 2958465.5)", "\"31.12.9999\""},
    {"(core:date->string -693593)", "\"1.1.1\""},
};

// Rows that read the clock only compare it with a bound, as its value changes from run to run. The
// limits are pinned from both sides: day 2958465.5 still prints as 31.12.9999 and 2958466 is
// refused. Digits after the seconds' dot count milliseconds, so "8:15:02.5" formats as 02.005.
TEST(ScmTimeModule, ConversionsAndClock) {
    for (const Case& c : kTime) EXPECT_EQ(run(c.script), c.expected) << c.script;
}

}  // namespace

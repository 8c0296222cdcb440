/*
 * Checks cron parsing and the search for the next due time against fixed UTC instants, so no
 * result depends on the clock or on the time zone of the machine. Rows of the firing table pass
 * through with_seconds_field, then CronSchedule::parse, then next_after, and the outcome is
 * compared as text. The rejection table calls parse directly and looks at the text of the thrown
 * Error. Both tables use non-fatal checks, so a failing row does not hide the rows after it.
 */
#include "workflow/triggers/cron.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "base/error.hpp"

namespace tarq::workflow::triggers {
namespace {

using namespace std::chrono;
using Time = CronSchedule::Time;

// The time of day defaults to midnight, so utc(2026, 3, 15) is 00:00:00. Nothing checks the date:
// a day past the end of its month rolls over, and utc(2026, 2, 30) would give 2 March.
Time utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0) {
  return sys_days{year{y} / mo / d} + hours(h) + minutes(mi) + seconds(s);
}

// Turning both sides into text lets "no due time" and a real instant be compared the same way, and
// a failure prints readable dates.
std::string show(std::optional<Time> t) {
  if (!t)
    return "never";
  // floor rounds towards the past, which matters before 1970: one second before the epoch becomes
  // 31 December 1969 with 23:59:59 left over, where a truncating cast would give 1 January 1970
  // and minus one second.
  const auto day = floor<days>(*t);
  const year_month_day date{day};
  const hh_mm_ss time{*t - day};
  char text[64];
  // snprintf cannot check its arguments, so each value is cast to exactly the type its format
  // names. The count() types differ between standard libraries, hence the casts to long.
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), long(time.hours().count()),
                long(time.minutes().count()), long(time.seconds().count()));
  return text;
}

// Adding the seconds field first lets one table mix five-field expressions, longer ones and
// macros.
std::optional<Time> next(std::string_view expression, Time after) {
  return CronSchedule::parse(with_seconds_field(expression)).next_after(after);
}

TEST(CronSchedule, NextFireTimesFromFixedInstants) {
  struct Case {
    std::string_view expression;
    Time after;
    // nullopt means that no later due time exists: the date never occurs, as with 30 February, or
    // the listed years are used up.
    std::optional<Time> expected;
  };
  // A start with a step runs to the top of the field: hours 5/6 are 5, 11, 17 and 23, so after
  // 18:00 comes 23:00. The years 2027-2099/10 are 2027, 2037 and so on. In the rows with huge
  // steps, start plus step no longer fits an int (59 + 2147483647), so a plain addition would
  // overflow instead of ending the list.
  const Case cases[] = {
      // Five fields: a daily 09:30 schedule fires at second 0, strictly after the instant.
      {"30 9 * * *", utc(2026, 3, 14, 12), utc(2026, 3, 15, 9, 30)},
      {"30 9 * * *", utc(2026, 3, 14, 9, 29, 59), utc(2026, 3, 14, 9, 30)},
      {"30 9 * * *", utc(2026, 3, 14, 9, 30), utc(2026, 3, 15, 9, 30)},
      // Day of week 1-5 is Sunday to Thursday: from Friday 2 January 2026 the next is Sunday.
      {"0 12 * * 1-5", utc(2026, 1, 2, 13), utc(2026, 1, 4, 12)},
      {"0 12 * * 1-5", utc(2026, 1, 7, 13), utc(2026, 1, 8, 12)},   // Wed → Thu
      {"0 12 * * 1-5", utc(2026, 1, 8, 13), utc(2026, 1, 11, 12)},  // Thu → Sun
      {"0 0 0 * * 7", utc(2026, 1, 1), utc(2026, 1, 3)},            // 7 is Saturday
      // Names in any case, in lists and ranges.
      {"0 0 8 * JAN,jul MON-wed", utc(2026, 1, 31), utc(2026, 7, 1, 8)},
      {"0 0 8 * * Sunday", utc(2026, 1, 1), utc(2026, 1, 4, 8)},
      {"0 0 8 1 December *", utc(2026, 1, 1), utc(2026, 12, 1, 8)},
      // Steps, ranges with steps and a start with a step.
      {"*/15 * * * * *", utc(2026, 5, 5, 12, 0, 7), utc(2026, 5, 5, 12, 0, 15)},
      {"0 10-40/10 * * * *", utc(2026, 5, 5, 12, 40), utc(2026, 5, 5, 13, 10)},
      {"0 0 5/6 * * *", utc(2026, 5, 5, 18), utc(2026, 5, 5, 23)},
      {"0 0 0 1,15 * *", utc(2026, 5, 5), utc(2026, 5, 15)},
      // Month ends, year ends and leap days.
      {"0 0 0 31 * *", utc(2026, 4, 1), utc(2026, 5, 31)},
      {"0 0 0 30 * *", utc(2026, 1, 30), utc(2026, 3, 30)},
      {"59 59 23 28-31 2 *", utc(2026, 2, 28, 23, 59, 59), utc(2027, 2, 28, 23, 59, 59)},
      {"0 0 0 29 2 *", utc(2026, 1, 1), utc(2028, 2, 29)},
      {"0 0 0 29 2 *", utc(2096, 3, 1), std::nullopt},  // 2100 is no leap year; years end 2099
      {"0 0 0 1 * *", utc(2026, 12, 15), utc(2027, 1, 1)},
      {"0 0 0 30 2 *", utc(2026, 1, 1), std::nullopt},
      // Day of month and day of week together: both must hold (Friday the 13th).
      {"0 0 12 13 * fri", utc(2026, 1, 1), utc(2026, 2, 13, 12)},
      {"0 0 12 13 * fri", utc(2026, 2, 13, 12), utc(2026, 3, 13, 12)},
      {"0 0 0 29 2 2", utc(2026, 1, 1), utc(2044, 2, 29)},  // a Monday 29 February
      // The year field.
      {"0 0 0 1 1 * 2030", utc(2026, 6, 1), utc(2030, 1, 1)},
      {"0 0 0 1 1 * 2030", utc(2030, 1, 1), std::nullopt},
      {"0 0 0 1 1 * 2027-2099/10", utc(2030, 1, 1), utc(2037, 1, 1)},
      // Steps at the top of the int range take the start alone.
      {"59/2147483647 * * * * *", utc(2026, 5, 5, 12), utc(2026, 5, 5, 12, 0, 59)},
      {"0 0 0 * * * 2099/2147483647", utc(2026, 5, 5), utc(2099, 1, 1)},
      {"0 0 0 * * * 2027-2099/2147483646", utc(2026, 5, 5), utc(2027, 1, 1)},
      // Macros.
      {"@yearly", utc(2026, 3, 3), utc(2027, 1, 1)},
      {"@monthly", utc(2026, 3, 3), utc(2026, 4, 1)},
      {"@weekly", utc(2026, 1, 1), utc(2026, 1, 4)},
      {"@daily", utc(2026, 3, 3, 0, 0, 1), utc(2026, 3, 4)},
      {"@hourly", utc(2026, 3, 3, 10, 59, 59), utc(2026, 3, 3, 11)},
      // Before the epoch the first due time is the first one from 1970.
      {"0 0 0 1 1 *", Time{} - hours(24 * 400), utc(1970, 1, 1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(next(c.expression, c.after)), show(c.expected))
        << c.expression << " after " << show(c.after);
  }
}

TEST(CronSchedule, FiveFieldsGetASecondsFieldOthersStayAsWritten) {
  // The text is kept byte for byte behind the added "0 ", so a leading blank leaves two spaces in
  // the next case. Tabs separate fields just as spaces do.
  EXPECT_EQ(with_seconds_field("30 9 * * *"), "0 30 9 * * *");
  EXPECT_EQ(with_seconds_field(" 30\t9 * * * "), "0  30\t9 * * * ");
  EXPECT_EQ(with_seconds_field("0 30 9 * * *"), "0 30 9 * * *");
  EXPECT_EQ(with_seconds_field("@daily"), "@daily");
}

TEST(CronSchedule, RejectsBadExpressionsNamingTheField) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"0 0 0 * * 0", "invalid day of week field `0`: `0` is out of range 1-7"},
      {"0 0 0 * * 8", "invalid day of week field `8`"},
      {"0 0 0 * * mon-", "invalid day of week field `mon-`: empty value"},
      {"60 * * * * *", "invalid second field `60`"},
      {"0 0 24 * * *", "invalid hour field `24`"},
      {"0 0 0 0 * *", "invalid day of month field `0`"},
      {"0 0 0 * 13 *", "invalid month field `13`"},
      {"0 0 0 * foo *", "invalid month field `foo`: `foo` is not a number or a known name"},
      {"0 5-1 * * * *", "invalid minute field `5-1`: range `5-1` runs backwards"},
      {"*/0 * * * * *", "invalid second field `*/0`: step `0` is not a positive number"},
      {"1,,2 * * * * *", "invalid second field `1,,2`: empty value"},
      {"-1 * * * * *", "invalid second field `-1`"},
      {"0 0 0 1 1 * 1969", "invalid year field `1969`"},
      {"0 0 0 * * ?", "invalid day of week field `?`"},
      {"* * * *", "expected 6 or 7 fields"},
      {"* * * * * * * *", "expected 6 or 7 fields"},
      {"", "expected 6 or 7 fields"},
      {"@reboot", "expected 6 or 7 fields"},
  };
  // The expected text is searched for anywhere in the message, so a row may give just the part
  // that matters to it.
  for (const auto& [expression, message] : cases) {
    try {
      CronSchedule::parse(expression);
      // Reached only when parse accepted the expression. An exception of another type than Error
      // leaves the loop and fails the whole test.
      ADD_FAILURE() << "accepted " << expression;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
          << expression << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tarq::workflow::triggers

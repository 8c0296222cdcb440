#pragma once

#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tarq::workflow::triggers {

// A cron schedule evaluated in UTC.
//
// Fields, separated by white space: second, minute, hour, day of month, month, day of week
// and an optional year. A field is "*", a number, a name, a range "a-b", a step "x/n" (x is
// "*", a start value or a range) or a comma-separated list of those. Months are 1-12 or
// jan…dec / january…december; days of week are 1-7 with 1 = Sunday (0 is refused) or
// sun…sat / sunday…saturday; names in any letter case. Years are 1970-2099. The whole
// expression may instead be "@yearly", "@monthly", "@weekly", "@daily" or "@hourly".
//
// A time is due when it matches every field. In particular, when both the day of month
// and the day of week are restricted, a day must satisfy both ("0 0 12 13 * fri" fires only
// on Friday the 13th), never either one.
class CronSchedule {
 public:
  using Time = std::chrono::sys_seconds;

  // Throws `Error` naming the field that is wrong.
  static CronSchedule parse(std::string_view expression);

  // The first due time strictly after `after`; nullopt when there is none (a date that
  // never exists, such as 30 February, or the year field is used up).
  std::optional<Time> next_after(Time after) const;

 private:
  std::bitset<60> seconds_;
  std::bitset<60> minutes_;
  std::bitset<24> hours_;
  std::bitset<32> days_of_month_;  // 1-31
  std::bitset<13> months_;         // 1-12
  std::bitset<8> days_of_week_;    // 1-7, 1 = Sunday
  std::bitset<130> years_;         // offset from 1970
};

// A five-field expression (minute … day of week) gets "0 " in front so that it fires at
// second 0; any other expression is returned as written.
std::string with_seconds_field(std::string_view expression);

}  // namespace tarq::workflow::triggers

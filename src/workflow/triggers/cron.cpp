/*
 * Turns cron text into one bitset per field and searches those sets for the next matching UTC
 * second. Parsing replaces a macro by its fields, splits at white space and fills each set from
 * comma-separated elements; bad input leaves as an exception. The search keeps no state between
 * calls: it tests the sets from year down to second and jumps ahead at the first mismatch.
 * Five-field text must go through the last function here before it is parsed, because parsing
 * accepts only six or seven fields.
 */
#include "workflow/triggers/cron.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "text/ascii.hpp"

namespace tarq::workflow::triggers {
namespace {

using namespace std::chrono;

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2099;

// Both bounds are inclusive. When `names` is set it must hold max - min + 1 entries, because
// parse_value indexes it over that whole range.
struct FieldSpec {
  std::string_view name;
  int min;
  int max;
  // Names of the values min, min+1, …: short form first, long form second.
  const std::array<std::string_view, 2>* names = nullptr;
};

constexpr std::array<std::string_view, 2> kMonthNames[] = {
    {"jan", "january"},   {"feb", "february"}, {"mar", "march"},    {"apr", "april"},
    {"may", "may"},       {"jun", "june"},     {"jul", "july"},     {"aug", "august"},
    {"sep", "september"}, {"oct", "october"},  {"nov", "november"}, {"dec", "december"}};
constexpr std::array<std::string_view, 2> kDayNames[] = {
    {"sun", "sunday"},   {"mon", "monday"}, {"tue", "tuesday"}, {"wed", "wednesday"},
    {"thu", "thursday"}, {"fri", "friday"}, {"sat", "saturday"}};

constexpr FieldSpec kSecond{"second", 0, 59};
constexpr FieldSpec kMinute{"minute", 0, 59};
constexpr FieldSpec kHour{"hour", 0, 23};
constexpr FieldSpec kDayOfMonth{"day of month", 1, 31};
constexpr FieldSpec kMonth{"month", 1, 12, kMonthNames};
constexpr FieldSpec kDayOfWeek{"day of week", 1, 7, kDayNames};
constexpr FieldSpec kYear{"year", kFirstYear, kLastYear};

// Keeps empty parts: "1," gives "1" and "", so a stray comma is later refused as an empty value.
// The parts are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // `<=` lets a separator at the very end still yield its empty last part; `start` passes size()
  // only after the final part.
  while (start <= text.size()) {
    const auto end = text.find_first_of(separators, start);
    const auto stop = end == std::string_view::npos ? text.size() : end;
    parts.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return parts;
}

std::vector<std::string_view> split_fields(std::string_view expression) {
  std::vector<std::string_view> fields;
  for (const auto part : split(expression, " \t\r\n\f\v")) {
    if (!part.empty())
      fields.push_back(part);
  }
  return fields;
}

// Names are tried before digits and count up from `min`: "mar" is entry 2 of the months, so it
// gives 1 + 2 = 3.
int parse_value(std::string_view text, const FieldSpec& spec) {
  if (text.empty())
    throw Error("empty value");
  if (spec.names != nullptr) {
    for (int i = 0; i <= spec.max - spec.min; ++i) {
      for (const auto name : spec.names[i]) {
        if (text::equals_ignoring_ascii_case(text, name))
          return spec.min + i;
      }
    }
  }
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `end` must reach the end of the text, or "5x" would pass as 5. A number too large for int
  // fails here as well, through `ec`.
  if (ec != std::errc() || end != text.data() + text.size())
    throw Error("`" + std::string(text) + "` is not a number or a known name");
  if (value < spec.min || value > spec.max) {
    throw Error("`" + std::string(text) + "` is out of range " + std::to_string(spec.min) + "-" +
                std::to_string(spec.max));
  }
  return value;
}

int parse_step(std::string_view text) {
  int step = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), step);
  if (ec != std::errc() || end != text.data() + text.size() || step < 1)
    throw Error("step `" + std::string(text) + "` is not a positive number");
  return step;
}

// One comma-separated element: "*", "a", "a-b", each optionally followed by "/n".
void parse_element(std::string_view element, const FieldSpec& spec, std::vector<bool>& out) {
  const auto slash = element.find('/');
  const auto base = element.substr(0, slash);
  const int step = slash == std::string_view::npos ? 1 : parse_step(element.substr(slash + 1));
  int first = spec.min;
  int last = spec.max;
  if (base != "*") {
    const auto dash = base.find('-');
    first = parse_value(base.substr(0, dash), spec);
    if (dash != std::string_view::npos) {
      last = parse_value(base.substr(dash + 1), spec);
      if (first > last)
        throw Error("range `" + std::string(base) + "` runs backwards");
    } else if (slash == std::string_view::npos) {
      last = first;
    }
  }
  // Counted wider than int: a step near the top of its range would overflow the sum and
  // write outside the field.
  for (std::int64_t value = first; value <= last; value += step)
    out[static_cast<std::size_t>(value - spec.min)] = true;
}

// `values` counts from spec.min, the bitset from `bit_offset`. With offset 0, day 1 lands in bit 1
// and bit 0 stays clear; with offset 1970, year 2099 lands in bit 129. N must exceed max -
// bit_offset, because the bitset index is not checked.
template <std::size_t N>
std::bitset<N> parse_field(std::string_view text, const FieldSpec& spec, int bit_offset) {
  std::vector<bool> values(spec.max - spec.min + 1);
  with_context("invalid " + std::string(spec.name) + " field `" + std::string(text) + "`", [&] {
    for (const auto element : split(text, ","))
      parse_element(element, spec, values);
  });
  std::bitset<N> bits;
  for (std::size_t i = 0; i < values.size(); ++i)
    bits[i + spec.min - bit_offset] = values[i];
  return bits;
}

// The match is exact, so "@Daily" or "@daily " comes back unchanged and then fails the field count
// as a single field.
std::string_view expand_macro(std::string_view expression) {
  static constexpr std::pair<std::string_view, std::string_view> kMacros[] = {
      {"@yearly", "0 0 0 1 1 *"},
      {"@monthly", "0 0 0 1 * *"},
      {"@weekly", "0 0 0 * * 1"},
      {"@daily", "0 0 0 * * *"},
      {"@hourly", "0 0 * * * *"}};
  for (const auto& [macro, fields] : kMacros) {
    if (expression == macro)
      return fields;
  }
  return expression;
}

}  // namespace

CronSchedule CronSchedule::parse(std::string_view expression) {
  const auto fields = split_fields(expand_macro(expression));
  if (fields.size() != 6 && fields.size() != 7) {
    throw Error(
        "expected 6 or 7 fields (second minute hour day-of-month month day-of-week "
        "[year]), found " +
        std::to_string(fields.size()));
  }
  CronSchedule schedule;
  schedule.seconds_ = parse_field<60>(fields[0], kSecond, 0);
  schedule.minutes_ = parse_field<60>(fields[1], kMinute, 0);
  schedule.hours_ = parse_field<24>(fields[2], kHour, 0);
  schedule.days_of_month_ = parse_field<32>(fields[3], kDayOfMonth, 0);
  schedule.months_ = parse_field<13>(fields[4], kMonth, 0);
  schedule.days_of_week_ = parse_field<8>(fields[5], kDayOfWeek, 0);
  // Without a year field each of the 130 years is allowed, so only kLastYear ends the search.
  schedule.years_ = fields.size() == 7 ? parse_field<130>(fields[6], kYear, kFirstYear)
                                       : std::bitset<130>().set();
  return schedule;
}

// Example: "0 30 9 * * mon" asked on a Friday at 10:00:00 starts from 10:00:01, skips by days to
// Monday 00:00, by hours to 09:00, then by minutes to 09:30:00.
std::optional<CronSchedule::Time> CronSchedule::next_after(Time after) const {
  constexpr Time kEpoch{};
  // The added second makes the result strictly later than `after`; the clamp to the epoch keeps
  // the index into years_ from going negative.
  Time t = std::max(after + seconds(1), kEpoch);
  // Each pass either returns or moves t to the start of the next candidate unit, so the
  // loop ends after at most a few thousand passes even for dates that never exist.
  for (;;) {
    const sys_days day = floor<days>(t);
    const year_month_day date{day};
    const int year_value = static_cast<int>(date.year());
    // Has to come before the lookup below, since years_ ends at the bit for kLastYear.
    if (year_value > kLastYear)
      return std::nullopt;
    if (!years_[year_value - kFirstYear]) {
      t = sys_days{(date.year() + years(1)) / January / 1};
      continue;
    }
    if (!months_[static_cast<unsigned>(date.month())]) {
      // Adding a month to a year-month carries December into January of the next year, and day 1
      // exists in every month.
      t = sys_days{(date.year() / date.month() + months(1)) / 1};
      continue;
    }
    const unsigned weekday_value = weekday{day}.c_encoding() + 1;  // 1 = Sunday
    if (!days_of_month_[static_cast<unsigned>(date.day())] || !days_of_week_[weekday_value]) {
      // Jumps land on the start of a unit and go back to the top, because the new day may belong
      // to another month or year.
      t = day + days(1);
      continue;
    }
    const hh_mm_ss time_of_day{t - day};
    if (!hours_[time_of_day.hours().count()]) {
      // Flooring first clears minutes and seconds, so 10:45:20 moves to 11:00:00 and nothing in
      // between is missed.
      t = floor<hours>(t) + hours(1);
      continue;
    }
    if (!minutes_[time_of_day.minutes().count()]) {
      t = floor<minutes>(t) + minutes(1);
      continue;
    }
    if (!seconds_[time_of_day.seconds().count()]) {
      t += seconds(1);
      continue;
    }
    return t;
  }
}

// Macros count as one field and pass through untouched. Day numbers are not translated: "0 9 * *
// 1" becomes "0 0 9 * * 1", where 1 is Sunday.
std::string with_seconds_field(std::string_view expression) {
  if (split_fields(expression).size() == 5)
    return "0 " + std::string(expression);
  return std::string(expression);
}

}  // namespace tarq::workflow::triggers

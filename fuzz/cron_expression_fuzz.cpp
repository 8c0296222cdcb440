// Cron expressions from workflow documents (local or fetched from the relay): any text
// either parses or fails with an error, and the due times it gives move forward.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "workflow/triggers/cron.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarq::workflow::triggers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto schedule = CronSchedule::parse(with_seconds_field(text));
    auto at = CronSchedule::Time{};
    for (int i = 0; i < 4; ++i) {
      const auto next = schedule.next_after(at);
      if (!next)
        break;
      if (*next <= at)
        __builtin_trap();  // due times must move forward
      at = *next;
    }
  } catch (const tarq::Error&) {
  }
  return 0;
}

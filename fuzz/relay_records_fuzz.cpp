// Relay bodies: any text either decodes or fails with the reader's error, whichever record
// it is read as; and the request bodies built from any text read back to what they were
// built from.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "api/relay_records.hpp"
#include "base/error.hpp"
#include "text/utf8.hpp"
#include "util/json/parse.hpp"

namespace {

using namespace tarq::api;

// Feeds one input to seven response decoders, where tarq::Error is an accepted outcome and another
// exception type would escape and stop the fuzzer. The same text then fills the fields of four
// request bodies, which are encoded, parsed again and compared with their source; a mismatch
// traps.
template <class Decode>
void decode_or_refuse(Decode decode, std::string_view text) {
  try {
    decode(text);
  } catch (const tarq::Error&) {
  }
}

void check(bool holds) {
  if (!holds)
    __builtin_trap();
}

void check_requests(std::string_view text) {
  // JSON strings carry Unicode text, so only valid UTF-8 can be expected to read back unchanged.
  if (!tarq::text::is_valid_utf8(text))
    return;
  const std::string s(text);

  const auto link = tarq::util::json::parse_value(encode_link_request({s, s, s, s}));
  check(link.size() == 4 && link["deviceName"] == s && link["attestationPubB64"] == s);

  AiQueryRequest query{s};
  // The first byte decides whether the optional fields are set, both or neither: "B" (66) expects
  // three keys, "A" (65) only the prompt.
  if (!text.empty() && text[0] % 2 == 0) {
    query.model = s;
    query.max_tokens = static_cast<std::uint32_t>(text.size());
  }
  const auto ai = tarq::util::json::parse_value(encode_ai_query_request(query));
  check(ai["prompt"] == s && ai.size() == (query.model ? 3u : 1u));

  double cpu = 0;
  if (text.size() >= sizeof cpu)
    std::memcpy(&cpu, text.data(), sizeof cpu);
  const auto report =
      tarq::util::json::parse_value(encode_resource_report({s, s, cpu, text.size(), 0}));
  // Finiteness is judged after narrowing to float: 1e300 is a finite double but becomes infinite,
  // so null is expected for it.
  const bool finite = std::isfinite(static_cast<float>(cpu));
  check(report["cpu_percent"].is_null() != finite);
  if (finite)
    check(static_cast<float>(report["cpu_percent"].get<double>()) == static_cast<float>(cpu));

  CommandResult result;
  // Text that parses as JSON becomes the output; other text becomes the error, leaving the output
  // at its default.
  try {
    result.output = tarq::util::json::parse_value(text);
  } catch (const tarq::Error&) {
    result.error = s;
  }
  const auto posted = tarq::util::json::parse_value(encode_command_result(result));
  check(posted["output"] == result.output);
  check(result.error ? posted["error"] == s : posted["error"].is_null());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  decode_or_refuse(decode_link_response, text);
  decode_or_refuse(decode_poll_response, text);
  decode_or_refuse(decode_workflow_envelopes, text);
  decode_or_refuse(decode_did_pubkey_b64, text);
  decode_or_refuse(decode_agent_record, text);
  decode_or_refuse(decode_send_receipt, text);
  decode_or_refuse(decode_ai_query_response, text);
  check_requests(text);
  return 0;
}

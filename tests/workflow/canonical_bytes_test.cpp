/*
 * Pins down the exact bytes that a parsed workflow is reduced to, leaving out its signature. The
 * tests parse a document, produce the canonical form and compare it as text, which fixes key
 * order, written-out defaults, number layout and string escapes. Two helpers shorten the work, one
 * for whole documents and one that cuts out a single step's params. Changing any expected string
 * here means that signatures made over the old bytes would no longer match.
 */
#include <gtest/gtest.h>

#include "util/json/compact_writer.hpp"
#include "workflow/canonical_bytes.hpp"
#include "workflow/workflow_writer.hpp"

namespace tarq::workflow {
namespace {

std::string canonical(std::string_view document) {
  return canonical_bytes(parse(document));
}

// Wraps the given JSON as the params of one step and cuts its canonical form back out. The cut
// relies on sorted keys, which put "policy" right after "params"; a value that itself contains a
// "policy" member after a comma would be cut short.
std::string canonical_params(std::string_view params) {
  const auto bytes =
      canonical(R"({"id": "a", "name": "A", "steps": [{"id": 1, "type": "t", "params": )" +
                std::string(params) + "}]}");
  // Nine is the length of the search text, two quotes, six letters and a colon, so the offset
  // lands on the value's first byte.
  const auto start = bytes.find("\"params\":") + 9;
  return bytes.substr(start, bytes.find(",\"policy\":") - start);
}

// Description and triggers are absent from the input but still written, as an empty string and an
// empty array.
TEST(CanonicalBytes, TheMinimalDocumentIs63Bytes) {
  const auto bytes = canonical(R"({"id": "a", "name": "A", "steps": []})");
  EXPECT_EQ(bytes, R"({"description":"","id":"a","name":"A","steps":[],"triggers":[]})");
  EXPECT_EQ(bytes.size(), 63u);
}

// Defaults are spelled out in the output, so a document that omits them and one that states them
// give equal bytes. Members are sorted at each level, for example id, params, policy, type within
// a step.
TEST(CanonicalBytes, WritesEveryDefaultInByteOrder) {
  EXPECT_EQ(canonical(R"({"id": "a", "name": "A", "steps": [{"id": 1, "type": "notify"}],
                          "triggers": [{"type": "incoming"}, {"type": "file_watch", "path": "/in"},
                                       {"type": "startup"}, {"type": "manual"}]})"),
            R"({"description":"","id":"a","name":"A","steps":[{"id":1,"params":null,"policy":)"
            R"({"backoff":{"initial_ms":500,"jitter":0.20000000298023224,"max_ms":30000,)"
            R"("type":"exponential"},"max_attempts":3,"on_failure":"abort"},"type":"notify"}],)"
            R"("triggers":[{"sender":null,"type":"incoming"},{"events":["created","modified"],)"
            R"("filter":"*","path":"/in","type":"file_watch"},{"delay_ms":0,"type":"startup"},)"
            R"({"type":"manual"}]})");
}

// The variants differ in whitespace, member order, spelled-out defaults and the presence of a
// signature, none of which may reach the bytes.
TEST(CanonicalBytes, DependOnlyOnTheParsedDocument) {
  const std::string variants[] = {
      R"({"id":"w","name":"N","steps":[{"id":1,"type":"local_copy","params":{"to":"/b","from":"/a"}}]})",
      R"({
        "steps": [ { "params": { "from": "/a", "to": "/b" }, "type": "local_copy", "id": 1,
                     "policy": {"on_failure": "abort", "max_attempts": 3,
                                "backoff": {"jitter": 0.2, "max_ms": 30000, "initial_ms": 500, "type": "exponential"}} } ],
        "name" : "N", "description": "", "triggers": [], "signature": null, "id": "w"
      })",
      R"({"signature": {"signer_did": "did:x", "sig_b64": "AA=="}, "id": "w", "name": "N",
          "steps": [{"id": 1, "type": "local_copy", "policy": {}, "params": {"to": "/b", "from": "/a"}}]})",
  };
  const auto expected = canonical(variants[0]);
  for (const auto& variant : variants)
    EXPECT_EQ(canonical(variant), expected) << variant;
  // Leaving the signature out lets a document be signed without altering the bytes that the
  // signature covers.
  EXPECT_EQ(canonical(variants[2]).find("signature"), std::string::npos);
}

// Builds the same bytes by a second route, through the generic JSON value and the compact writer,
// using a document that sets nearly every kind of field. A member added to one route and not to
// the other shows up here.
TEST(CanonicalBytes, AgreeWithTheCompactGenericValue) {
  const auto workflow = parse(R"({"id": "i", "name": "n\u0007\"\\/é", "description": "d",
      "signature": {"signer_did": "did:x", "sig_b64": "AA=="},
      "steps": [{"id": 3, "type": "t", "params": {"z": [1, -2, 2.5, {"b": null, "a": true}], "A": "x"},
                 "policy": {"max_attempts": 0, "on_failure": "continue", "backoff": {"type": "fixed", "ms": 9}}},
                {"id": 4, "type": "u", "policy": {"backoff": {"type": "exponential", "initial_ms": 1, "max_ms": 2, "jitter": 0.7}}}],
      "triggers": [{"type": "cron", "cron": "* * * * * *"}, {"type": "webhook_in"},
                   {"type": "incoming", "sender": "s"}, {"type": "startup", "delay_ms": 12},
                   {"type": "file_watch", "path": "/p", "filter": "*.x", "events": ["deleted"]}]})");
  auto value = to_json_value(workflow);
  // The generic value carries the signature, which the canonical form lacks, so it has to go
  // before the two are compared.
  value.erase("signature");
  std::string compact;
  util::json::append_compact(compact, value);
  EXPECT_EQ(canonical_bytes(workflow), compact);
}

// Integers stay integers as long as they fit 64 bits; 18446744073709551616 is one too many and
// turns into a double. Floats keep a fraction or an exponent, so 1e2 becomes 100.0, and the
// exponent form begins at 1e16. Of duplicate members the last wins. Keys sort by byte value, which
// puts "Z" before "z" and the accented letter after both.
TEST(CanonicalBytes, KeepNumberKindsAndTheFloatLayout) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1e2", "100.0"},
      {"1e16", "1e16"},
      {"1e15", "1000000000000000.0"},
      {"1e-7", "1e-7"},
      {"1.5e-7", "1.5e-7"},
      {"0.001234", "0.001234"},
      {"12.34", "12.34"},
      {"0.0", "0.0"},
      {"-0.5", "-0.5"},
      {"0", "0"},
      {"-0", "-0.0"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e19"},
      {"-9223372036854775809", "-9.223372036854776e18"},
      {R"({"b": 1, "a": {"d": [], "c": {}}, "b": 2})", R"({"a":{"c":{},"d":[]},"b":2})"},
      {R"("\u00e9\u0000\n\/\u001f\u007f")", "\"é\\u0000\\n/\\u001f\x7f\""},
      {R"({"é": 1, "z": 2, "Z": 3})", R"({"Z":3,"z":2,"é":1})"},
  };
  for (const auto& [params, bytes] : cases)
    EXPECT_EQ(canonical_params(params), bytes) << params;
}

// Jitter is held as a 32-bit float and written as a double. 0.2 has no exact float, so the
// rounding becomes visible as 0.20000000298023224, while 0.5 is exact and stays short. Whole
// numbers gain ".0" because the field is a float whatever the input looked like.
TEST(CanonicalBytes, WidenTheJitter) {
  const auto jitter = [](std::string_view value) {
    const auto bytes = canonical(
        R"({"id": "a", "name": "A", "steps": [{"id": 1, "type": "t", "policy": {"backoff": {"type": "exponential", "initial_ms": 1, "max_ms": 1, "jitter": )" +
        std::string(value) + "}}}]}");
    // The value ends at the next comma, because sorting places max_ms after jitter.
    const auto start = bytes.find("\"jitter\":") + 9;
    return bytes.substr(start, bytes.find(',', start) - start);
  };
  EXPECT_EQ(jitter("0.2"), "0.20000000298023224");
  EXPECT_EQ(jitter("0.5"), "0.5");
  EXPECT_EQ(jitter("1"), "1.0");
  EXPECT_EQ(jitter("0"), "0.0");
}

}  // namespace
}  // namespace tarq::workflow

/*
 * Pins down the JSON form of a workflow in both directions: parse with its defaults and error
 * messages, to_pretty_json with its exact layout, and to_json_value with its in-memory values. A
 * round trip ties reader and writer together, and the last test covers which step kinds make
 * requires_signature true. Expected values are built by listing members in declaration order, so
 * reordering or inserting a member in these structs affects many lines here. Defaults are spelled
 * out as literals, so a changed default shows up as a failure.
 */
#include <gtest/gtest.h>

#include "support/host_platform.hpp"
#include "util/json/read_error.hpp"
#include "workflow/workflow_config.hpp"
#include "workflow/workflow_writer.hpp"

namespace tarq::workflow {
namespace {

// Returns "parsed" when the text is accepted, so a wrongly accepted row fails with a clear
// message. Errors of other types pass through and fail the test.
std::string parse_error(std::string_view text) {
  try {
    parse(text);
  } catch (const util::json::ReadError& error) {
    return error.what();
  }
  return "parsed";
}

// The text is pasted unchecked into the steps array, so it must be valid JSON by itself.
WorkflowConfig with_step(std::string_view step_json) {
  return parse(R"({"id": "w", "name": "W", "steps": [)" + std::string(step_json) + "]}");
}

// The policy of a step that gives none: three attempts, exponential backoff from 500 ms up to
// 30000 ms with jitter 0.2, then abort.
const StepPolicy kDefaultPolicy{3, ExponentialBackoff{500, 30000, 0.2f}, FailureAction::kAbort};

TEST(WorkflowParse, FillsEveryDefault) {
  const auto minimal = parse(R"({"id": "a", "name": "A", "steps": []})");
  EXPECT_EQ(minimal, (WorkflowConfig{"a", "A", "", {}, std::nullopt, {}}));

  // A missing policy and an empty one mean the same, as do missing params and null params.
  for (const auto* step :
       {R"({"id": 1, "type": "notify"})", R"({"id": 1, "type": "notify", "policy": {}})",
        R"({"id": 1, "type": "notify", "params": null})"}) {
    const auto workflow = with_step(step);
    EXPECT_EQ(workflow.steps.at(0), (StepConfig{1, "notify", kDefaultPolicy, nullptr})) << step;
  }

  // The jitter of 0.2 belongs to the default backoff as a whole. Once a backoff is written out, an
  // omitted jitter is 0, while the untouched max_attempts and on_failure keep their defaults. The
  // type comes last here, so the reader cannot rely on seeing it first.
  const auto partial = with_step(
      R"({"id": 2, "type": "x", "policy": {"backoff": {"initial_ms": 100, "max_ms": 1000, "type": "exponential"}}})");
  EXPECT_EQ(partial.steps[0].policy,
            (StepPolicy{3, ExponentialBackoff{100, 1000, 0.0f}, FailureAction::kAbort}));

  // 4294967295 and 255 are the largest values an unsigned 32-bit and 8-bit field can hold; the
  // refusal table below tries one more of each.
  const auto fixed = with_step(
      R"({"id": 4294967295, "type": "x", "policy": {"max_attempts": 255, "on_failure": "escalate", "backoff": {"type": "fixed", "ms": 7}}})");
  EXPECT_EQ(fixed.steps[0].id, 4294967295u);
  EXPECT_EQ(fixed.steps[0].policy, (StepPolicy{255, FixedBackoff{7}, FailureAction::kEscalate}));

  const auto triggers = parse(R"({"id": "w", "name": "W", "steps": [], "triggers": [
      {"path": "/in", "type": "file_watch"}, {"type": "startup"}, {"type": "incoming", "sender": null},
      {"type": "incoming", "sender": "s"}, {"type": "manual"}, {"type": "webhook_in"},
      {"type": "cron", "cron": "0 * * * * *"}]})");
  // A file watch without events listens for created and modified but not deleted, and its pattern
  // defaults to "*". A null sender means any sender, the same as leaving it out.
  EXPECT_EQ(triggers.triggers,
            (std::vector<Trigger>{
                FileWatchTrigger{"/in", "*", {FileEvent::kCreated, FileEvent::kModified}},
                StartupTrigger{0}, IncomingTrigger{std::nullopt}, IncomingTrigger{"s"},
                ManualTrigger{}, WebhookInTrigger{}, CronTrigger{"0 * * * * *"}}));
}

TEST(WorkflowParse, SkipsUnknownMembersAtEveryLevel) {
  // The null id nested in "x" must not be mistaken for the workflow's own id. For a manual trigger
  // "cron" is an unknown member, so its wrong type goes unnoticed.
  const auto workflow = parse(R"({"x": [{"id": null}], "id": "w", "name": "W", "version": 2,
      "signature": {"signer_did": "did:x", "sig_b64": "AA==", "alg": "ed25519"},
      "steps": [{"id": 1, "type": "t", "extra": {}, "policy": {"retry": true,
                 "backoff": {"type": "fixed", "ms": 1, "unit": "ms"}}}],
      "triggers": [{"type": "manual", "cron": 5}, {"type": "cron", "cron": "c", "tz": "UTC"}]})");
  EXPECT_EQ(workflow.signature, (WorkflowSignature{"did:x", "AA=="}));
  EXPECT_EQ(workflow.steps[0].policy.backoff, Backoff{FixedBackoff{1}});
  EXPECT_EQ(workflow.triggers, (std::vector<Trigger>{ManualTrigger{}, CronTrigger{"c"}}));
}

TEST(WorkflowParse, RefusesWithTheReadersMessage) {
  const auto step = [](std::string_view body) {
    return R"({"id": "w", "name": "W", "steps": [)" + std::string(body) + "]}";
  };
  const auto trigger = [](std::string_view body) {
    return R"({"id": "w", "name": "W", "steps": [], "triggers": [)" + std::string(body) + "]}";
  };
  // A position is given where it is part of the point: a missing field is reported at the closing
  // brace (column 24), a duplicate at the end of the second key (column 16), and trailing text at
  // its first character (column 39). An integer outside the range is an invalid value, whereas a
  // fraction or a string is an invalid type.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"id": "a", "name": "A"})", "missing field `steps` at line 1 column 24"},
      {R"({"name": "A", "steps": []})", "missing field `id`"},
      {R"({"id": "a", "id": "b", "name": "A", "steps": []})",
       "duplicate field `id` at line 1 column 16"},
      {R"({"id": "a", "name": "A", "steps": []} x)", "trailing characters at line 1 column 39"},
      {R"({"id": "a", "name": "A", "description": null, "steps": []})",
       "invalid type: null, expected a string"},
      {R"({"id": "a", "name": "A", "steps": [], "triggers": null})",
       "invalid type: null, expected a sequence"},
      {R"({"id": 5, "name": "A", "steps": []})", "invalid type: integer `5`, expected a string"},
      {step(R"({"id": -1, "type": "t"})"), "invalid value: integer `-1`, expected u32"},
      {step(R"({"id": 4294967296, "type": "t"})"),
       "invalid value: integer `4294967296`, expected u32"},
      {step(R"({"id": 1.5, "type": "t"})"), "invalid type: floating point `1.5`, expected u32"},
      {step(R"({"id": "1", "type": "t"})"), "invalid type: string \"1\", expected u32"},
      {step(R"({"id": 1})"), "missing field `type`"},
      {step(R"({"id": 1, "type": "t", "policy": {"max_attempts": 256}})"),
       "invalid value: integer `256`, expected u8"},
      {step(R"({"id": 1, "type": "t", "policy": {"on_failure": "retry"}})"),
       "unknown variant `retry`, expected one of `abort`, `continue`, `escalate`"},
      {step(R"({"id": 1, "type": "t", "policy": {"backoff": {"type": "fixed"}}})"),
       "missing field `ms`"},
      {step(R"({"id": 1, "type": "t", "policy": {"backoff": {"ms": 5}}})"), "missing field `type`"},
      {step(R"({"id": 1, "type": "t", "policy": {"backoff": {"type": "linear"}}})"),
       "unknown variant `linear`, expected one of `fixed`, `exponential`"},
      {step(
           R"({"id": 1, "type": "t", "policy": {"backoff": {"type": "exponential", "initial_ms": 1}}})"),
       "missing field `max_ms`"},
      // Past the 32-bit range a jitter would turn into infinity, written as null.
      {step(R"({"id": 1, "type": "t", "policy": {"backoff": {"type": "exponential",
               "initial_ms": 1, "max_ms": 2, "jitter": 1e39}}})"),
       "invalid value: floating point `1e39`, expected a finite f32"},
      {trigger(R"({"type": "cron"})"), "missing field `cron`"},
      {trigger(R"({"type": "hourly"})"),
       "unknown variant `hourly`, expected one of `manual`, `cron`, `file_watch`, `incoming`, "
       "`startup`, `webhook_in`"},
      {trigger(R"({"type": "file_watch", "path": "/x", "events": ["renamed"]})"),
       "unknown variant `renamed`, expected one of `created`, `modified`, `deleted`"},
      {trigger(R"({"type": "file_watch", "path": null})"),
       "invalid type: null, expected path string"},
      {trigger(R"({"type": "startup", "delay_ms": -5})"),
       "invalid value: integer `-5`, expected u64"},
      {R"({"id": "a", "name": "A", "steps": [], "signature": {"signer_did": "d"}})",
       "missing field `sig_b64`"},
  };
  for (const auto& [text, message] : cases) {
    const auto error = parse_error(text);
    // Rows hold the beginning of the message, so most can leave out the position; the next check
    // still demands one from each.
    EXPECT_TRUE(error.starts_with(message)) << text << "\n" << error;
    EXPECT_NE(error.find(" at line "), std::string::npos) << error;
  }
}

TEST(WorkflowWrite, WritesEveryMemberInDeclarationOrder) {
  // The members arrive in reverse order to show that the output order does not follow the input.
  // Members left out are written with their defaults.
  EXPECT_EQ(to_pretty_json(parse(R"({"steps": [], "name": "A", "id": "a"})")),
            "{\n"
            "  \"id\": \"a\",\n"
            "  \"name\": \"A\",\n"
            "  \"description\": \"\",\n"
            "  \"steps\": [],\n"
            "  \"signature\": null,\n"
            "  \"triggers\": []\n"
            "}");

  // Inside params the keys are sorted, because the JSON library keeps objects in key order, so "a"
  // comes before "b". 1e2 stays a floating point number and is written as 100.0. The jitter is
  // written as the short 0.2, not with the digits a float gains when widened to double.
  EXPECT_EQ(to_pretty_json(parse(R"({"id": "a", "name": "A",
      "steps": [{"type": "notify", "id": 1, "params": {"b": [1, {}], "a": 1e2}}],
      "triggers": [{"type": "incoming"}]})")),
            R"({
  "id": "a",
  "name": "A",
  "description": "",
  "steps": [
    {
      "id": 1,
      "type": "notify",
      "policy": {
        "max_attempts": 3,
        "backoff": {
          "type": "exponential",
          "initial_ms": 500,
          "max_ms": 30000,
          "jitter": 0.2
        },
        "on_failure": "abort"
      },
      "params": {
        "a": 100.0,
        "b": [
          1,
          {}
        ]
      }
    }
  ],
  "signature": null,
  "triggers": [
    {
      "type": "incoming",
      "sender": null
    }
  ]
})");
}

TEST(WorkflowWrite, ReadingTheWrittenDocumentGivesItBack) {
  // A quote, a line break, a tab, a control character and a non-ASCII letter, to test escaping in
  // both directions.
  WorkflowConfig workflow{
      "id \"q\"\n", "Name ü", "line\tbreak\u0001", {}, WorkflowSignature{"did:key:z", "c2ln"}, {}};
  // Two steps share the id 7 on purpose: reading and writing do not require unique ids.
  workflow.steps.push_back(
      {7, "local_copy", kDefaultPolicy, {{"from", "/a"}, {"n", -3}, {"f", 0.1}}});
  // 18446744073709551615 is the largest unsigned 64-bit value; passing through a signed integer or
  // a double would change it. Zero attempts are accepted as well.
  workflow.steps.push_back({7,
                            "exec_command",
                            {0, FixedBackoff{18446744073709551615u}, FailureAction::kContinue},
                            nullptr});
  // Params may be an array as well as an object. The jitter must come back as exactly the same
  // float, since the comparison allows no tolerance.
  workflow.steps.push_back({1,
                            "x",
                            {1, ExponentialBackoff{1, 2, 0.3f}, FailureAction::kEscalate},
                            nlohmann::json::array({true, nullptr, "s"})});
  workflow.triggers = {FileWatchTrigger{"/in dir", "*.csv", {FileEvent::kDeleted}},
                       CronTrigger{"0 0 * * * *"},
                       IncomingTrigger{"agent-1"},
                       StartupTrigger{5000},
                       ManualTrigger{},
                       WebhookInTrigger{}};
  EXPECT_EQ(parse(to_pretty_json(workflow)), workflow);
}

TEST(WorkflowWrite, RefusesAPathThatIsNotUnicode) {
  WorkflowConfig workflow{"a", "A", "", {}, std::nullopt, {}};
  workflow.triggers.push_back(
      FileWatchTrigger{std::filesystem::path("/in") / test::name_not_text(""), "*", {}});
  // The unary plus turns each lambda into a plain function pointer. Two lambdas have different
  // types, so without it the list would have no common element type.
  for (const auto& write : {+[](const WorkflowConfig& w) { (void)to_pretty_json(w); },
                            +[](const WorkflowConfig& w) { (void)to_json_value(w); }}) {
    try {
      write(workflow);
      ADD_FAILURE() << "written";
    } catch (const Error& error) {
      EXPECT_STREQ(error.what(), "path contains invalid UTF-8 characters");
    }
  }
}

TEST(WorkflowValue, WidensJitterAndSortsMembers) {
  const auto value = to_json_value(with_step(R"({"id": 1, "type": "t"})"));
  // Widening 0.2f gives about 0.200000003, which is not equal to the double 0.2, so the expected
  // value is widened in the same way.
  EXPECT_EQ(value["steps"][0]["policy"]["backoff"]["jitter"].get<double>(),
            static_cast<double>(0.2f));
  EXPECT_TRUE(value["signature"].is_null());
  // Members are in alphabetical order here, unlike in the pretty text, where "id" comes first.
  EXPECT_EQ(value.begin().key(), "description");
}

TEST(WorkflowSignatureRequirement, FollowsTheExecCapableKinds) {
  // One listed kind is enough, wherever it stands among the steps, and an empty workflow needs no
  // signature. Kinds are compared with regard to case, so "EXEC_COMMAND" does not count.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{}, false},
      {{"send", "notify", "collect"}, false},
      {{"notify", "local_copy"}, true},
      {{"exec_command"}, true},
      {{"http_request"}, true},
      {{"local_move"}, true},
      {{"webhook_out"}, true},
      {{"fan_out_send"}, true},
      {{"Local_Copy", "EXEC_COMMAND"}, false},
  };
  for (const auto& [kinds, expected] : cases) {
    WorkflowConfig workflow{"a", "A", "", {}, std::nullopt, {}};
    for (const auto& kind : kinds)
      workflow.steps.push_back({1, kind, kDefaultPolicy, nullptr});
    // A failure prints just the number of kinds, so find the row by that number and the expected
    // value.
    EXPECT_EQ(requires_signature(workflow), expected) << kinds.size();
  }
}

}  // namespace
}  // namespace tarq::workflow

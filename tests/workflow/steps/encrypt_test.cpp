/*
 * Drives the encrypt step from its parameters to sealed files on disk. The step reads a list of
 * file entries from one context variable, writes a ".pqc" envelope for each into the output
 * folder, and stores a list describing the results in another variable. The fixture makes a P-384
 * key pair, gives the public point to the step, and uses the private scalar to open the envelopes
 * again, so contents are checked by a full round trip. Failures are compared by their exact text,
 * along with what they leave behind on disk and in the context.
 */
#include "workflow/steps/kinds.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "base/error.hpp"
#include "crypto/p384.hpp"
#include "crypto/pqc/envelope.hpp"
#include "platform/path_text.hpp"
#include "support/error_of.hpp"
#include "support/host_platform.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"
#include "workflow/steps/registry.hpp"

namespace tarq::workflow::steps {
namespace {

using test::error_of;

using nlohmann::json;
using test::TempDir;

// Runs one attempt of `step` to completion on a runtime of its own.
StepResult run_step(Step& step, RunContext& context) {
  boost::asio::io_context io;
  std::optional<StepResult> result;
  std::exception_ptr failure;
  // The handler only stores the outcome. With an error the value carries no result and is dropped;
  // the error is rethrown after the loop has ended, so it reaches the test as if the step had been
  // called directly.
  boost::asio::co_spawn(io, step.run(context), [&](std::exception_ptr error, StepResult value) {
    failure = error;
    if (!error)
      result = std::move(value);
  });
  // Returns once the coroutine has finished and no work is left, so one of the two outcomes has
  // been stored by then.
  io.run();
  if (failure)
    std::rethrow_exception(failure);
  return std::move(*result);
}

class EncryptStepTest : public ::testing::Test {
 protected:
  // A new key pair for each test, so no expected value may depend on the key or on the sealed
  // bytes, only on their size and on what they open to.
  EncryptStepTest() {
    const auto key = crypto::p384::generate();
    point = crypto::p384::public_point(key.get());
    scalar = crypto::p384::secret_scalar(key.get());
  }

  // Neither `out` nor `sealed` exists yet; the step has to create both. The variable names are
  // left out, which makes the step read `files` and write `encrypted`.
  json params() const {
    return {{"output_dir", (dir / "out" / "sealed").string()},
            {"recipient_pubkey_hex", util::hex_encode(point)}};
  }
  std::unique_ptr<Step> build(const json& p) const { return build_encrypt_step(p); }
  // Throws if the envelope cannot be opened with the fixture's key, so a damaged file fails the
  // test before any comparison.
  std::string opened(const std::filesystem::path& sealed) const {
    const auto envelope = test::read_text(sealed);
    const auto plaintext = crypto::pqc::open(
        scalar.span(), {reinterpret_cast<const std::uint8_t*>(envelope.data()), envelope.size()});
    return {plaintext.begin(), plaintext.end()};
  }

  TempDir dir;
  crypto::p384::Point point;
  crypto::SecretBytes scalar;
  RunContext context{"wf", "run", {}};
};

TEST_F(EncryptStepTest, BuildChecksTheKeyText) {
  auto p = params();
  std::string hex = p["recipient_pubkey_hex"];
  // An uncompressed P-384 point takes 1 + 48 + 48 = 97 bytes, or 194 hex digits. Keeping 192
  // digits gives the 96 bytes named in the message.
  p["recipient_pubkey_hex"] = hex.substr(0, 192);
  EXPECT_EQ(error_of([&] { build(p); }), "recipient_pubkey_hex decoded to 96 bytes, expected 97");
  // 193 digits remain, so the odd count is reported before the byte length is.
  p["recipient_pubkey_hex"] = hex.substr(1);
  EXPECT_EQ(error_of([&] { build(p); }), "recipient_pubkey_hex not hex: odd number of digits");
  // The length stays at 194 digits, which leaves the bad character as the only fault. Positions
  // count from 0.
  p["recipient_pubkey_hex"] = "0g" + hex.substr(2);
  EXPECT_EQ(error_of([&] { build(p); }),
            "recipient_pubkey_hex not hex: invalid character 'g' at position 1");
  // Either letter case; the point itself is checked only when a file is sealed.
  std::transform(hex.begin(), hex.end(), hex.begin(), ::toupper);
  p["recipient_pubkey_hex"] = hex;
  EXPECT_NO_THROW(build(p));
  // Right in length and in digits, which is all that building looks at; the last test shows the
  // same text refused once a file is sealed.
  p["recipient_pubkey_hex"] = "04" + std::string(192, '0');
  EXPECT_NO_THROW(build(p));
}

TEST_F(EncryptStepTest, BuildReadsParamsStrictly) {
  EXPECT_EQ(error_of([&] { build(json()); }),
            "parse encrypt params: invalid type: null, expected struct EncryptParams");
  auto p = params();
  p.erase("output_dir");
  EXPECT_EQ(error_of([&] { build(p); }), "parse encrypt params: missing field `output_dir`");
  // Parameters may also come as an array, in the order input variable, output variable, folder,
  // key.
  EXPECT_NO_THROW(build(json::array({"files", "encrypted", "/tmp/x", util::hex_encode(point)})));
  auto extra = params();
  // Strict reading applies to missing fields and wrong types; unknown keys are ignored.
  extra["unknown"] = 1;
  EXPECT_NO_THROW(build(extra));
  EXPECT_TRUE(new_step_registry().contains("encrypt"));
}

TEST_F(EncryptStepTest, SealsEveryFileIntoTheFolder) {
  test::write_text(dir / "in" / "report.pdf", "quarterly numbers");
  test::write_text(dir / "in" / "empty", "");
  // The second entry has no `size`, since `path` is the only key the step needs. The
  // `original_size` of 0 expected below therefore cannot come from the entry.
  context.vars["files"] =
      json::array({{{"path", (dir / "in" / "report.pdf").string()}, {"size", 17}},
                   {{"path", (dir / "in" / "empty").string()}}});
  const auto step = build(params());
  const auto result = run_step(*step, context);
  const auto sealed_dir = dir / "out" / "sealed";
  EXPECT_EQ(std::get<json>(result),
            (json{{"count", 2}, {"output_dir", sealed_dir.string()}, {"output_var", "encrypted"}}));
  // Each envelope is 127 bytes longer than its source: 17 bytes become 144, and an empty file
  // still gives 127. Entries keep the order of the input list.
  const json expected = json::array({{{"encrypted_path", (sealed_dir / "report.pdf.pqc").string()},
                                      {"encrypted_size", 17 + 127},
                                      {"name", "report.pdf"},
                                      {"original_path", (dir / "in" / "report.pdf").string()},
                                      {"original_size", 17}},
                                     {{"encrypted_path", (sealed_dir / "empty.pqc").string()},
                                      {"encrypted_size", 127},
                                      {"name", "empty"},
                                      {"original_path", (dir / "in" / "empty").string()},
                                      {"original_size", 0}}});
  EXPECT_EQ(context.vars.at("encrypted"), expected);
  EXPECT_EQ(opened(sealed_dir / "report.pdf.pqc"), "quarterly numbers");
  EXPECT_EQ(opened(sealed_dir / "empty.pqc"), "");
}

// A name outside ASCII names the same file when sealed (on Windows narrow text would be read
// in the ANSI code page).
TEST_F(EncryptStepTest, KeepsANameOutsideAscii) {
  const auto source = dir / "in" / platform::path_from_text("数据 résumé.txt");
  test::write_text(source, "données");
  context.vars["files"] = json::array({{{"path", platform::path_text_or_throw(source)}}});
  // The path goes into the context as UTF-8 text and has to come out the same way, so the expected
  // file name is built with path_from_text instead of a plain narrow string.
  run_step(*build(params()), context);
  const auto sealed = dir / "out" / "sealed" / platform::path_from_text("数据 résumé.txt.pqc");
  EXPECT_EQ(opened(sealed), "données");
  const auto& entry = context.vars.at("encrypted").at(0);
  EXPECT_EQ(entry.at("name"), "数据 résumé.txt");
  EXPECT_EQ(entry.at("encrypted_path"), platform::path_text_or_throw(sealed));
}

TEST_F(EncryptStepTest, SameNameFromTwoFoldersOverwrites) {
  test::write_text(dir / "a" / "same.txt", "first");
  test::write_text(dir / "b" / "same.txt", "second");
  context.vars["list"] = json::array({{{"path", (dir / "a" / "same.txt").string()}},
                                      {{"path", (dir / "b" / "same.txt").string()}}});
  auto p = params();
  p["input_var"] = "list";
  p["output_var"] = "out";
  const auto step = build(p);
  run_step(*step, context);
  const auto& entries = context.vars.at("out");
  // The sealed name comes from the file name alone, so both sources map to same.txt.pqc. There are
  // still two entries, but files are sealed in list order and only the second content survives.
  EXPECT_EQ(entries[0]["encrypted_path"], entries[1]["encrypted_path"]);
  EXPECT_EQ(opened(entries[1]["encrypted_path"].get<std::string>()), "second");
}

// Several chunks of the stream; the sealed file appears whole, with no partial file left.
TEST_F(EncryptStepTest, SealsAFileOfManyChunksIntoPlace) {
  // 3 MiB and 7 bytes, 3145735 in all, so the last piece is a short one for any chunk size that is
  // a larger power of two.
  std::string content((3 << 20) + 7, '\0');
  // The second term shifts the pattern by one every 4096 bytes: byte 0 is 0 and byte 4096 is 1.
  // Neighbouring blocks thus differ, and a repeated or swapped one would show in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i)
    content[i] = static_cast<char>(i * 31 + i / 4096);
  test::write_text(dir / "in" / "big.bin", content);
  context.vars["files"] = json::array({{{"path", (dir / "in" / "big.bin").string()}}});
  run_step(*build(params()), context);
  const auto sealed_dir = dir / "out" / "sealed";
  // The overhead is the same 127 bytes as for a tiny file; it does not grow with the number of
  // chunks.
  EXPECT_EQ(context.vars.at("encrypted")[0]["encrypted_size"], content.size() + 127);
  EXPECT_EQ(opened(sealed_dir / "big.bin.pqc"), content);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sealed_dir))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"big.bin.pqc"});
}

TEST_F(EncryptStepTest, AFailedWriteLeavesNoPartialFile) {
  test::write_text(dir / "in" / "report.pdf", "quarterly numbers");
  const auto sealed_dir = dir / "out" / "sealed";
  const auto sealed = sealed_dir / "report.pdf.pqc";
  // A folder that is not empty occupies the target name, so the data can be written but the final
  // rename over it cannot succeed.
  std::filesystem::create_directories(sealed / "in the way");
  context.vars["files"] = json::array({{{"path", (dir / "in" / "report.pdf").string()}}});
  const std::string error = error_of([&] { run_step(*build(params()), context); });
  // The path of the partial file is not fixed, so the message is checked in two parts: its start,
  // and the text after the last ": ", which is the system's own reason and differs between
  // platforms.
  EXPECT_EQ(error.rfind("write " + sealed.string() + ": rename ", 0), 0u) << error;
  EXPECT_EQ(error.substr(error.rfind(": ") + 2),
            test::system_text(test::SystemFailure::kIsAFolder));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(sealed_dir))
    names.push_back(entry.path().filename().string());
  // The one name left is the obstructing folder itself, so the partial file was removed after the
  // failed rename.
  EXPECT_EQ(names, std::vector<std::string>{"report.pdf.pqc"});
  EXPECT_TRUE(std::filesystem::exists(sealed / "in the way"));
}

TEST_F(EncryptStepTest, FailuresStopTheStepBeforeTheVariableIsWritten) {
  const auto step = build(params());
  EXPECT_EQ(error_of([&] { run_step(*step, context); }),
            "encrypt: input_var `files` is missing or not an array");
  // A variable of the wrong type gets the same message as a missing one.
  context.vars["files"] = json::object();
  EXPECT_EQ(error_of([&] { run_step(*step, context); }),
            "encrypt: input_var `files` is missing or not an array");

  test::write_text(dir / "in" / "good.txt", "good");
  // The good entry comes first, so one file is already sealed when the second entry fails for lack
  // of `path`.
  context.vars["files"] = json::array(
      {{{"path", (dir / "in" / "good.txt").string()}}, {{"encrypted_path", "x"}, {"ok", true}}});
  EXPECT_EQ(error_of([&] { run_step(*step, context); }),
            R"(encrypt: file entry missing `path`: {"encrypted_path":"x","ok":true})");
  // The output variable is set only after the whole list has succeeded; later steps never see a
  // partial list.
  EXPECT_EQ(context.vars.count("encrypted"), 0u);
  // Files sealed before the failure stay.
  EXPECT_TRUE(std::filesystem::exists(dir / "out" / "sealed" / "good.txt.pqc"));

  const auto missing = (dir / "in" / "missing.txt").string();
  context.vars["files"] = json::array({{{"path", missing}}});
  EXPECT_EQ(error_of([&] { run_step(*step, context); }),
            "read source " + missing + ": " + test::system_text(test::SystemFailure::kMissingFile));

  auto p = params();
  p["recipient_pubkey_hex"] = "04" + std::string(192, '0');
  const auto bad_key = build(p);
  const auto good = (dir / "in" / "good.txt").string();
  context.vars["files"] = json::array({{{"path", good}}});
  // The refusal of the key appears at the first file and names that file, because the point is not
  // examined earlier.
  EXPECT_EQ(error_of([&] { run_step(*bad_key, context); }),
            "encrypt " + good + ": invalid recipient pubkey: Error");
  EXPECT_EQ(context.vars.count("encrypted"), 0u);
}

}  // namespace
}  // namespace tarq::workflow::steps

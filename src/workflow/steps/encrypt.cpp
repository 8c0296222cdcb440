#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "crypto/p384.hpp"
#include "crypto/pqc/seal_stream.hpp"
#include "platform/partial_file.hpp"
#include "platform/path_text.hpp"
#include "platform/steady_file.hpp"
#include "util/blocking.hpp"
#include "util/hex.hpp"
#include "util/json/record.hpp"
#include "workflow/steps/kinds.hpp"
#include "workflow/steps/step_params.hpp"

namespace tarq::workflow::steps {
namespace {

struct EncryptParams {
  std::string input_var;
  std::string output_var;
  std::string output_dir;
  std::string recipient_pubkey_hex;
};

EncryptParams read_encrypt_params(const nlohmann::json& params) {
  EncryptParams p;
  util::json::Record record("EncryptParams");
  record.with_default("input_var", p.input_var, "files");
  record.with_default("output_var", p.output_var, "encrypted");
  record.required("output_dir", p.output_dir);
  record.required("recipient_pubkey_hex", p.recipient_pubkey_hex);
  read_step_params("encrypt", record, params);
  return p;
}

std::vector<std::uint8_t> decode_recipient_key(const std::string& hex) {
  auto key = util::hex_decode(hex);
  if (!key)
    throw Error("recipient_pubkey_hex not hex: " + util::hex_decode_failure(hex));
  if (key->size() != crypto::p384::kPointSize) {
    throw Error("recipient_pubkey_hex decoded to " + std::to_string(key->size()) +
                " bytes, expected 97");
  }
  return std::move(*key);
}

// The name the sealed copy is given: the source's last component, or "file" when the
// path has none. Kept a path: as narrow text, Windows would read it in the ANSI code page.
std::filesystem::path sealed_name(const std::filesystem::path& source) {
  auto name = source.filename();
  if (name.empty() || name == "." || name == "..")
    return "file";
  return name;
}

// Plaintext read and sealed per pass: memory stays flat whatever the file's size.
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// Reads, seals and writes one file through the stream (blocking); returns its result entry.
// The sealed copy appears under its name only once complete, replacing an older one.
nlohmann::json seal_file(const std::vector<std::uint8_t>& recipient_key,
                         const std::filesystem::path& output_dir, const std::string& path) {
  const std::string read_context = "read source " + path;
  const std::string seal_context = "encrypt " + path;
  const std::filesystem::path source_path = platform::path_from_text(path);
  auto source = with_context(
      read_context, [&] { return std::make_unique<platform::SteadyFileReader>(source_path); });
  auto stream = with_context(seal_context, [&] {
    return std::make_unique<crypto::pqc::SealStream>(recipient_key, source->size());
  });
  const std::filesystem::path name = sealed_name(source_path);
  auto sealed_file = name;
  sealed_file += ".pqc";
  const auto sealed_path = output_dir / sealed_file;
  const std::string write_context = "write " + platform::path_text_lossy(sealed_path);
  auto sink = with_context(write_context, [&] {
    return std::make_unique<platform::PartialFile>(sealed_path, platform::ExistingTarget::kReplace);
  });

  with_context(write_context, [&] { sink->write(stream->header()); });
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(
      std::min<std::uint64_t>(kChunkSize, std::max<std::uint64_t>(source->size(), 1))));
  while (const std::size_t n = with_context(read_context, [&] { return source->read(chunk); })) {
    const auto piece = std::span(chunk).first(n);
    with_context(seal_context, [&] { stream->seal(piece, piece.data()); });
    with_context(write_context, [&] { sink->write(piece); });
  }
  const auto tag = with_context(seal_context, [&] { return stream->finish(); });
  with_context(write_context, [&] {
    sink->write(tag);
    sink->commit();
  });
  return {{"encrypted_path", platform::path_text_lossy(sealed_path)},
          {"encrypted_size", stream->sealed_size()},
          {"name", platform::path_text_lossy(name)},
          {"original_path", path},
          {"original_size", source->size()}};
}

class EncryptStep final : public Step {
 public:
  EncryptStep(EncryptParams params, std::vector<std::uint8_t> recipient_key)
      : params_(std::move(params)), recipient_key_(std::move(recipient_key)) {}

  boost::asio::awaitable<StepResult> run(RunContext& context) override {
    const auto input = context.vars.find(params_.input_var);
    if (input == context.vars.end() || !input->second.is_array()) {
      throw Error("encrypt: input_var `" + params_.input_var + "` is missing or not an array");
    }
    const nlohmann::json files = input->second;
    const std::filesystem::path output_dir = platform::path_from_text(params_.output_dir);
    auto create = [output_dir] {
      std::error_code ec;
      std::filesystem::create_directories(output_dir, ec);
      if (ec) {
        throw Error(std::vector<std::string>{
            "create output_dir " + platform::path_text_lossy(output_dir), ec.message()});
      }
    };
    co_await util::run_blocking(std::move(create));

    nlohmann::json entries = nlohmann::json::array();
    for (const auto& file : files) {
      const auto path = file.is_object() ? file.find("path") : file.end();
      if (!file.is_object() || path == file.end() || !path->is_string())
        throw Error("encrypt: file entry missing `path`: " + file.dump());
      auto work = [this, output_dir, source = path->get<std::string>()] {
        return seal_file(recipient_key_, output_dir, source);
      };
      entries.push_back(co_await util::run_blocking(std::move(work)));
    }
    const auto count = entries.size();
    context.vars[params_.output_var] = std::move(entries);
    co_return nlohmann::json{
        {"count", count}, {"output_dir", params_.output_dir}, {"output_var", params_.output_var}};
  }

 private:
  EncryptParams params_;
  std::vector<std::uint8_t> recipient_key_;
};

}  // namespace

std::unique_ptr<Step> build_encrypt_step(const nlohmann::json& params) {
  auto p = read_encrypt_params(params);
  auto key = decode_recipient_key(p.recipient_pubkey_hex);
  return std::make_unique<EncryptStep>(std::move(p), std::move(key));
}

}  // namespace tarq::workflow::steps

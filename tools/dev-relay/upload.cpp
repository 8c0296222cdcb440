/*
 * Turns a multipart upload into a stored message without holding the whole file in memory. Each
 * chunk from the body goes to the multipart reader, whose events either fill small text fields or
 * append to a partial file on the relay's pool. Form parts may come in any order, so the checks
 * that need the whole form run after the loop. Then the order is fixed: commit the file, record
 * the message, notify the receiver, persist, reply.
 */
#include "upload.hpp"

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "frames.hpp"
#include "multipart_reader.hpp"
#include "platform/partial_file.hpp"
#include "random_text.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"

namespace tarq::dev_relay {
namespace {

constexpr log::Logger kSendLog("tarq_dev_relay::send");
constexpr std::size_t kChunk = 256 * 1024;
// Counted per field name, not per part, because parts with the same name append to one value: 4000
// bytes followed by 97 more make 4097 and are refused.
constexpr std::size_t kTextPartLimit = 4096;

// The form as read so far.
struct Form {
  std::map<std::string, std::string> texts;
  std::optional<std::string> filename;
  std::uint64_t file_bytes = 0;
};

}  // namespace

boost::asio::awaitable<Reply> receive_upload(RelayContext& relay, const RequestHead& head,
                                             RequestBody& body, const AgentEntry& caller) {
  const auto* content_type = head.header("content-type");
  const auto boundary =
      content_type ? MultipartReader::boundary_of(*content_type) : std::optional<std::string>();
  if (!boundary)
    co_return Reply::error(400, "/send takes a multipart/form-data body with a boundary");

  MessageEntry message;
  message.msg_id = random_name("msg-", 12);
  message.sender_id = caller.agent_id;
  const auto target = relay.state.message_path(message.msg_id);

  MultipartReader reader(*boundary);
  Form form;
  std::unique_ptr<platform::PartialFile> file;
  std::optional<PartHead> part;
  // Once set, file data is no longer written, but the body is still read to its end before the
  // reply.
  std::optional<std::string> refusal;
  std::vector<std::uint8_t> chunk(kChunk);
  for (bool done = false; !done;) {
    const auto got = co_await body.read_some(chunk);
    if (got == 0)
      reader.end_of_input();
    else
      reader.feed(std::span(chunk).first(got));
    // One chunk can complete several events, so they are drained until the reader needs more
    // input.
    for (;;) {
      auto event = reader.next();
      using Kind = MultipartReader::Event::Kind;
      if (event.kind == Kind::kNeedMore)
        break;
      if (event.kind == Kind::kEnd) {
        done = true;
        break;
      }
      if (event.kind == Kind::kPartBegin) {
        part = std::move(event.head);
        if (part->name == "files") {
          if (form.filename)
            refusal = "/send takes one file part";
          // Set even when the part carries no filename, because it also marks that a file part was
          // seen; a second one is detected by it.
          form.filename = part->filename.value_or("");
          if (!refusal) {
            auto open = [&target] {
              return std::make_unique<platform::PartialFile>(target,
                                                             platform::ExistingTarget::kKeep);
            };
            file = co_await util::run_blocking(relay.pool, std::move(open));
          }
        }
      } else if (event.kind == Kind::kData) {
        if (part->name == "files") {
          form.file_bytes += event.data.size();
          if (file && !refusal) {
            // Awaited before the next event is taken, so the pieces reach the file in order and
            // the captured reference to `file` stays valid.
            auto write = [&file, data = event.data] { file->write(data); };
            co_await util::run_blocking(relay.pool, std::move(write));
          }
        } else {
          auto& value = form.texts[part->name];
          // Unlike a refusal, this replies at once and leaves the rest of the body unread.
          if (value.size() + event.data.size() > kTextPartLimit)
            co_return Reply::error(413, "form field `" + part->name + "` is too long");
          value.append(reinterpret_cast<const char*>(event.data.data()), event.data.size());
        }
      } else if (event.kind == Kind::kPartEnd) {
        // A sender claiming to be someone else is refused as soon as it says so; the
        // rest of its body is read and thrown away, so that it gets the answer.
        if (part->name == "senderId" && form.texts[part->name] != caller.agent_id) {
          refusal = "senderId `" + form.texts[part->name] + "` is not the caller `" +
                    caller.agent_id + "`";
          file.reset();
        }
        part.reset();
      }
    }
    // The input is over but the reader never reported the end of the form, so the body was cut
    // short.
    if (got == 0 && !done)
      co_return Reply::error(400, "the form ended early");
  }

  // Must come before the check for missing parts: a refusal can leave `file` null, which would
  // otherwise be answered with 400.
  if (refusal)
    co_return Reply::error(403, *refusal);
  if (!form.texts.contains("senderId") || !form.texts.contains("receiverId") || !file)
    co_return Reply::error(400, "/send needs the parts senderId, receiverId and files");
  message.receiver_id = form.texts["receiverId"];
  const bool known = relay.state.read(
      [&](const Records& records) { return records.agents.contains(message.receiver_id); });
  if (!known)
    co_return Reply::error(404, "no agent `" + message.receiver_id + "`");

  // The file is committed before the record exists, so a recorded message does not point at an
  // envelope still being written.
  auto commit = [&file] { file->commit(); };
  co_await util::run_blocking(relay.pool, std::move(commit));
  message.filename = *form.filename;
  message.size = form.file_bytes;
  message.created_at_ms = unix_ms();
  // Stored before the receiver hears of it, so that its download finds the message.
  relay.state.write([&](Records& records) { records.messages[message.msg_id] = message; });
  // With no session reached the count is 0 and `notified` stays false; the message is stored all
  // the same.
  message.notified = relay.hub.send_to(message.receiver_id, new_message_frame(message)) > 0;
  // Sets just the flag instead of storing the local copy again, since the receiver may already
  // have caused other changes to the record.
  if (message.notified)
    relay.state.write([&](Records& records) { records.messages[message.msg_id].notified = true; });
  // The reply waits for this, so a 200 is sent only after the record has been written to the state
  // file.
  co_await relay.persist();
  kSendLog.info("envelope stored", {{"msg_id", message.msg_id},
                                    {"sender", message.sender_id},
                                    {"receiver", message.receiver_id},
                                    {"bytes", message.size},
                                    {"notified", message.notified}});
  co_return Reply::json(200, {{"ok", true}, {"msgId", message.msg_id}});
}

}  // namespace tarq::dev_relay

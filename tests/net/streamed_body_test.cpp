#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "crypto/pqc/envelope.hpp"
#include "net/file_body.hpp"
#include "net/http_client.hpp"
#include "net/multipart.hpp"
#include "net/sealed_body.hpp"
#include "support/host_platform.hpp"
#include "support/memory_sink.hpp"
#include "support/openssl_reference.hpp"
#include "support/run_async.hpp"
#include "support/temp_dir.hpp"
#include "support/test_http_server.hpp"

namespace tarq::net {
namespace {

using test::MemorySink;

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::ReceivedRequest;
using test::Reply;
using test::run_async;
using test::TempDir;
using test::TestHttpServer;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 7 + i / 1000);
  return bytes;
}

// Bytes in memory handed out at most `piece` at a time; it may claim a size it cannot give.
class MemorySource final : public BodySource {
 public:
  explicit MemorySource(std::string bytes, std::size_t piece = 65536,
                        std::optional<std::uint64_t> claimed_size = std::nullopt)
      : bytes_(std::move(bytes)), piece_(piece), size_(claimed_size.value_or(bytes_.size())) {}

  std::uint64_t size() const override { return size_; }
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
    const std::size_t n = std::min({out.size(), piece_, bytes_.size() - at_});
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    co_return n;
  }

 private:
  std::string bytes_;
  std::size_t piece_;
  std::uint64_t size_;
  std::size_t at_ = 0;
};

std::string failure_of(asio::awaitable<void> task) {
  try {
    run_async(std::move(task));
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

asio::awaitable<Response> post_source(std::string url, BodySource& source) {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body_source = &source;
  // g++ 12 destroys a temporary inside a co_await expression twice: keep the client named.
  const Client client;
  co_return co_await client.request(std::move(request));
}

TEST(StreamedRequestBody, SendsExactlyTheSourceWithItsLengthUpFront) {
  TestHttpServer server([](const ReceivedRequest&) { return Reply{}; });
  server.keep_body_bytes(64);
  const std::string body = pattern((3 << 20) + 3);
  MemorySource source(body, 100000);
  const auto response = run_async(post_source(server.url("/up"), source));
  EXPECT_EQ(response.status, 200u);
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.headers.at("content-length"), std::to_string(body.size()));
  EXPECT_EQ(received.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(received.body_size, body.size());
  EXPECT_EQ(received.body_sha256, test::sha256_hex(body));
  EXPECT_EQ(received.body, body.substr(0, 64));
}

TEST(StreamedRequestBody, ASourceThatFailsOrEndsEarlyFailsTheRequest) {
  TestHttpServer server([](const ReceivedRequest&) { return Reply{}; });
  MemorySource short_source("only ten b", 4, 25);
  auto send_short = [&]() -> asio::awaitable<void> {
    co_await post_source(server.url("/up"), short_source);
  };
  EXPECT_EQ(failure_of(send_short()), "body ended 15 bytes short of its 25");

  TempDir dir;
  test::write_text(dir / "growing", std::string(3 << 20, 'g'));
  auto send_growing = [&]() -> asio::awaitable<void> {
    auto file = co_await FileSource::open(dir / "growing");
    // The file grows once its first piece is read.
    class Appending final : public BodySource {
     public:
      Appending(std::unique_ptr<BodySource> inner, fs::path path)
          : inner_(std::move(inner)), path_(std::move(path)) {}
      std::uint64_t size() const override { return inner_->size(); }
      asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> out) override {
        const std::size_t n = co_await inner_->read_some(out);
        std::ofstream(path_, std::ios::app) << "late";
        co_return n;
      }

     private:
      std::unique_ptr<BodySource> inner_;
      fs::path path_;
    } appending(std::move(file), dir / "growing");
    co_await post_source(server.url("/up"), appending);
  };
  EXPECT_EQ(failure_of(send_growing()), "changed while sending");
}

// A streamed body is read once: it never goes out on a kept-alive connection that might have
// been closed, and a redirect that would send it again is handed back instead.
TEST(StreamedRequestBody, IsNeverSentTwice) {
  TestHttpServer server([](const ReceivedRequest& request) {
    Reply reply;
    if (request.target == "/307" || request.target == "/303") {
      reply.status = request.target == "/307" ? 307 : 303;
      reply.headers = {{"Location", "/landed"}};
    } else {
      reply.body = request.method + " " + request.target + " " + std::to_string(request.body_size);
    }
    return reply;
  });
  auto scenario = [&]() -> asio::awaitable<void> {
    Client client;
    Request warm_up;
    warm_up.url = server.url("/warm");
    co_await client.request(warm_up);

    MemorySource kept("body bytes");
    Request request;
    request.method = "PUT";
    request.url = server.url("/307");
    request.body_source = &kept;
    const auto not_followed = co_await client.request(request);
    EXPECT_EQ(not_followed.status, 307u);

    MemorySource dropped("body bytes");
    request.method = "POST";
    request.url = server.url("/303");
    request.body_source = &dropped;
    const auto followed = co_await client.request(request);
    EXPECT_EQ(followed.body, "GET /landed 0");
  };
  run_async(scenario());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].target, "/307");
  EXPECT_EQ(requests[2].target, "/303");
  EXPECT_EQ(requests[3].target, "/landed");
  // The warm-up's idle connection was not reused by either streamed request.
  EXPECT_EQ(server.connections_accepted(), 3);
}

TEST(StreamedResponseBody, GoesToTheSinkOnlyForASuccess) {
  const std::string large = pattern((5 << 20) + 11);
  TestHttpServer server([&](const ReceivedRequest& request) {
    Reply reply;
    if (request.target == "/missing") {
      reply.status = 404;
      reply.body = "no such message";
      return reply;
    }
    reply.streamed_size = large.size();
    reply.fill = [&](std::uint64_t offset, std::span<char> out) {
      std::memcpy(out.data(), large.data() + offset, out.size());
    };
    return reply;
  });
  auto fetch = [&](std::string path, MemorySink& sink,
                   std::size_t limit) -> asio::awaitable<Response> {
    Request request;
    request.url = server.url(path);
    request.body_sink = &sink;
    request.body_limit.max_bytes = limit;
    const Client client;
    co_return co_await client.request(request);
  };
  MemorySink sink;
  const auto response = run_async(fetch("/big", sink, SIZE_MAX));
  EXPECT_EQ(response.status, 200u);
  EXPECT_TRUE(response.body.empty());
  EXPECT_TRUE(sink.bytes == large);
  EXPECT_FALSE(sink.finished);  // the caller's call

  MemorySink untouched;
  const auto missing = run_async(fetch("/missing", untouched, SIZE_MAX));
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "no such message");
  EXPECT_TRUE(untouched.bytes.empty());

  MemorySink limited;
  auto over_limit = [&]() -> asio::awaitable<void> { co_await fetch("/big", limited, 1 << 20); };
  EXPECT_EQ(failure_of(over_limit()),
            "read response body from http://127.0.0.1:" + std::to_string(server.port()) +
                ": response body is larger than 1048576 bytes");
}

TEST(StreamedMultipartForm, SendsTheInMemoryFormsBytesWithAStreamedFilePart) {
  TestHttpServer server([](const ReceivedRequest&) { return Reply{}; });
  const std::string content = pattern(2 << 20);
  auto upload = [&](MultipartForm form) -> asio::awaitable<void> {
    auto body =
        form.take_body_streaming_file("files", "report \"q3\".txt.pqc", "application/octet-stream",
                                      std::make_unique<MemorySource>(content, 77777));
    Request request;
    request.method = "POST";
    request.url = server.url("/send");
    request.headers.emplace_back("Content-Type", form.content_type());
    request.body_source = body.get();
    const Client client;
    co_await client.request(request);
  };
  MultipartForm form;
  form.add_text("senderId", "a-1");
  form.add_text("receiverId", "line\r\nbreak");
  const std::string content_type = form.content_type();
  const std::string boundary = content_type.substr(content_type.find('=') + 1);
  run_async(upload(std::move(form)));

  const std::string expected =
      "--" + boundary + "\r\nContent-Disposition: form-data; name=\"senderId\"\r\n\r\na-1\r\n" +
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"receiverId\"\r\n\r\nline\r\nbreak\r\n" + "--" +
      boundary +
      "\r\nContent-Disposition: form-data; name=\"files\"; filename=\"report %22q3%22.txt.pqc\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      content + "\r\n--" + boundary + "--\r\n";
  const auto received = server.requests().at(0);
  EXPECT_EQ(received.headers.at("content-type"), content_type);
  EXPECT_EQ(received.headers.at("content-length"), std::to_string(expected.size()));
  EXPECT_EQ(received.body_sha256, test::sha256_hex(expected));
}

// A download cut off by its time limit (a cancellation of the exchange) drops its sink, and
// with it the partial file.
TEST(StreamedResponseBody, ACancelledDownloadLeavesNoFile) {
  std::atomic<bool> release{false};
  TestHttpServer server([&](const ReceivedRequest&) {
    Reply reply;
    reply.streamed_size = 8 << 20;
    reply.fill = [&](std::uint64_t offset, std::span<char> out) {
      std::memset(out.data(), 'd', out.size());
      // The first megabyte goes out; the rest waits until the test has looked.
      while (offset > 0 && !release)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    return reply;
  });
  TempDir dir;
  auto download = [&]() -> asio::awaitable<void> {
    auto file = co_await FileSink::create(dir / "target", platform::ExistingTarget::kKeep);
    Request request;
    request.url = server.url("/slow");
    request.body_sink = file.get();
    request.body_limit.max_bytes = SIZE_MAX;
    request.timeout = std::chrono::milliseconds(300);
    const Client client;
    co_await client.request(request);
    co_await file->finish();
  };
  EXPECT_EQ(failure_of(download()), "timed out after 300ms");
  EXPECT_TRUE(fs::is_empty(dir.path()));
  release = true;
}

// A transfer may take longer than any total limit as long as bytes keep moving; a body that
// stops moving fails after the inactivity limit, and its partial file goes with it.
TEST(StreamedResponseBody, FailsOnlyWhenTheBodyStopsMoving) {
  std::atomic<bool> stall{false};
  std::atomic<bool> release{false};
  TestHttpServer server([&](const ReceivedRequest&) {
    Reply reply;
    reply.streamed_size = 4 << 20;
    reply.fill = [&](std::uint64_t offset, std::span<char> out) {
      std::memset(out.data(), 'd', out.size());
      if (offset == 0)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(stall ? 0 : 5));
      while (stall && offset >= (1 << 20) && !release)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    return reply;
  });
  TempDir dir;
  auto download = [&](std::string name) -> asio::awaitable<void> {
    auto file = co_await FileSink::create(dir / name, platform::ExistingTarget::kKeep);
    Request request;
    request.url = server.url("/file");
    request.body_sink = file.get();
    request.body_limit.max_bytes = SIZE_MAX;
    request.inactivity_timeout = std::chrono::milliseconds(400);
    const Client client;
    co_await client.request(request);
    co_await file->finish();
  };
  EXPECT_EQ(failure_of(download("steady")), "no error");
  EXPECT_EQ(fs::file_size(dir / "steady"), 4u << 20);

  stall = true;
  EXPECT_EQ(failure_of(download("stalled")), "no data moved for 400ms");
  EXPECT_FALSE(fs::exists(dir / "stalled"));
  release = true;
}

// A file sealed while it uploads, then downloaded, opened while it arrives and saved beside
// its target: the relay's part played by the test server.
class SealedTransfer : public ::testing::Test {
 protected:
  SealedTransfer()
      : server_([this](const ReceivedRequest& request) {
          Reply reply;
          if (request.method == "POST") {
            uploaded_ = request.body;
            return reply;
          }
          served_ = uploaded_;
          if (request.target == "/tampered")
            served_[served_.size() - 20] ^= 0x01;  // inside the last ciphertext piece
          reply.streamed_size = served_.size();
          reply.fill = [this](std::uint64_t offset, std::span<char> out) {
            std::memcpy(out.data(), served_.data() + offset, out.size());
          };
          return reply;
        }) {}

  asio::awaitable<void> upload(fs::path path) {
    auto file = co_await FileSource::open(path);
    SealingSource sealed(std::move(file), recipient_.point);
    co_await post_source(server_.url("/send"), sealed);
  }

  // Downloads into `target`; the plaintext file appears only when the tag verifies.
  asio::awaitable<void> download(std::string path, fs::path target,
                                 platform::ExistingTarget existing) {
    auto file = co_await FileSink::create(target, existing);
    OpeningSink opening(std::move(file), recipient_.scalar);
    Request request;
    request.url = server_.url(path);
    request.body_sink = &opening;
    request.body_limit.max_bytes = SIZE_MAX;
    const Client client;
    const auto response = co_await client.request(request);
    response.ensure_success();
    co_await opening.finish();
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "inbox"))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::reference::P384KeyPair recipient_ = test::reference::p384_generate();
  TempDir dir_;
  std::string uploaded_;
  std::string served_;
  TestHttpServer server_;
};

TEST_F(SealedTransfer, RoundTripsThroughTheServer) {
  const std::string content = pattern((3 << 20) + 5);
  test::write_text(dir_ / "out" / "report.bin", content);
  run_async(upload(dir_ / "out" / "report.bin"));
  ASSERT_EQ(uploaded_.size(), content.size() + 127);
  const auto opened = crypto::pqc::open(
      recipient_.scalar,
      {reinterpret_cast<const std::uint8_t*>(uploaded_.data()), uploaded_.size()});
  EXPECT_TRUE(std::string(opened.begin(), opened.end()) == content);

  fs::create_directories(dir_ / "inbox");
  run_async(download("/fetch", dir_ / "inbox" / "report.bin", platform::ExistingTarget::kKeep));
  EXPECT_TRUE(test::read_text(dir_ / "inbox" / "report.bin") == content);
  EXPECT_EQ(names(), std::vector<std::string>{"report.bin"});
}

TEST_F(SealedTransfer, ATamperedLastChunkLeavesNoFile) {
  test::write_text(dir_ / "out" / "report.bin", pattern((3 << 20) + 5));
  run_async(upload(dir_ / "out" / "report.bin"));
  fs::create_directories(dir_ / "inbox");
  EXPECT_EQ(failure_of(download("/tampered", dir_ / "inbox" / "report.bin",
                                platform::ExistingTarget::kKeep)),
            "aes-gcm decrypt: Error");
  EXPECT_TRUE(names().empty());
}

TEST_F(SealedTransfer, AnExistingTargetIsNeverReplaced) {
  test::write_text(dir_ / "out" / "report.bin", "new contents");
  run_async(upload(dir_ / "out" / "report.bin"));
  test::write_text(dir_ / "inbox" / "report.bin", "old contents");
  const std::string error = failure_of(
      download("/fetch", dir_ / "inbox" / "report.bin", platform::ExistingTarget::kKeep));
  EXPECT_NE(error.find(": " + test::system_text(test::SystemFailure::kFileExists)),
            std::string::npos)
      << error;
  EXPECT_EQ(test::read_text(dir_ / "inbox" / "report.bin"), "old contents");
  EXPECT_EQ(names(), std::vector<std::string>{"report.bin"});
}

}  // namespace
}  // namespace tarq::net

#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/relay_client.hpp"
#include "crypto/p384.hpp"
#include "crypto/secret_bytes.hpp"
#include "support/test_http_server.hpp"

namespace tarq::test {

// One POST /send as the relay stand-in received it.
struct Upload {
  std::map<std::string, std::string> fields;  // the form's text parts
  std::string file_part_name;                 // "files"
  std::string file_name;                      // "report.pdf.pqc"
  std::string content_type;                   // of the file part
  std::string envelope;
};

// A relay on 127.0.0.1 that answers GET /agents/<id> from the records it was given (404
// for others) and accepts every POST /send, keeping each upload and counting how many
// were being received at once.
class RelayStandIn {
 public:
  RelayStandIn();
  ~RelayStandIn();

  // An agent whose record carries the stand-in's own receiver key as hex.
  void add_agent(const std::string& agent_id);
  // An agent answered with exactly `record`.
  void add_agent_record(const std::string& agent_id, nlohmann::json record);
  // Called with the agent id during each lookup, before it is answered.
  void on_lookup(std::function<void(const std::string&)> hook);

  // A new client each time: a client's pooled connections belong to the runtime that made
  // them, so each runtime needs its own.
  std::shared_ptr<const api::RelayClient> client() const;
  const crypto::p384::Point& receiver_key() const { return point_; }

  std::vector<Upload> uploads() const;
  std::size_t upload_count() const;
  std::size_t lookup_count() const;
  // The most uploads that were being received at the same time.
  int most_concurrent_uploads() const { return most_concurrent_; }
  // The plaintext of an upload, opened with the receiver key (throws when it does not open).
  std::string open(const Upload& upload) const;

 private:
  Reply handle(const ReceivedRequest& request);

  crypto::p384::Key key_;
  crypto::p384::Point point_;
  crypto::SecretBytes scalar_;
  mutable std::mutex mutex_;
  std::map<std::string, nlohmann::json> records_;
  std::function<void(const std::string&)> lookup_hook_;
  std::vector<Upload> uploads_;
  std::size_t lookups_ = 0;
  std::atomic<int> concurrent_{0};
  std::atomic<int> most_concurrent_{0};
  std::unique_ptr<TestHttpServer> server_;
};

}  // namespace tarq::test

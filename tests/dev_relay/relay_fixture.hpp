#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dev-relay/relay_server.hpp"
#include "support/relay_device.hpp"
#include "support/temp_dir.hpp"

namespace tarq::test {

// A relay running in this process on 127.0.0.1 with its state in a temporary folder.
class DevRelayTest : public ::testing::Test {
 protected:
  DevRelayTest();

  dev_relay::RelayOptions default_options() const;
  void start(dev_relay::RelayOptions options);
  // Stops the relay and starts it again on the same state folder.
  void restart();
  const std::string& url() const { return url_; }

  // One exchange on a client of its own.
  net::Response call(std::string method, const std::string& path, const std::string& token = {},
                     const std::optional<nlohmann::json>& body = std::nullopt);
  net::Response admin(std::string method, const std::string& path,
                      const std::optional<nlohmann::json>& body = std::nullopt);
  net::Response upload(const LinkedAgent& caller, const std::string& sender_id,
                       const std::string& receiver_id, const std::string& filename,
                       const std::string& envelope);

  // link_device, approved by the admin interface unless the relay approves by itself.
  LinkedAgent link(const std::string& device_name = "test-box");

  TempDir state_;
  dev_relay::RelayOptions options_;
  std::unique_ptr<dev_relay::RelayServer> relay_;
  std::string url_;
};

}  // namespace tarq::test

/*
 * Runs a relay inside the test process and sends requests to the URL it reports. start has to come
 * first: it keeps the options that restart and link rely on and records the URL that every request
 * uses.
 */
#include "dev_relay/relay_fixture.hpp"

namespace tarq::test {

DevRelayTest::DevRelayTest() : options_(default_options()) {}

dev_relay::RelayOptions DevRelayTest::default_options() const {
  dev_relay::RelayOptions options;
  options.state_dir = state_.path() / "relay";
  options.admin_token = kAdminToken;
  options.auto_approve = true;
  return options;
}

void DevRelayTest::start(dev_relay::RelayOptions options) {
  options_ = std::move(options);
  // The server is built from the kept copy, so a later restart gets the same options, state folder
  // included.
  relay_ = std::make_unique<dev_relay::RelayServer>(options_);
  url_ = relay_->url();
}

void DevRelayTest::restart() {
  // The old relay is destroyed before start builds its successor. Without this, start would
  // construct the new one while the old still ran on the same state folder.
  relay_.reset();
  start(options_);
}

net::Response DevRelayTest::call(std::string method, const std::string& path,
                                 const std::string& token,
                                 const std::optional<nlohmann::json>& body) {
  return exchange(relay_request(url_, std::move(method), path, token, body));
}

net::Response DevRelayTest::admin(std::string method, const std::string& path,
                                  const std::optional<nlohmann::json>& body) {
  return exchange(admin_request(url_, std::move(method), path, body));
}

net::Response DevRelayTest::upload(const LinkedAgent& caller, const std::string& sender_id,
                                   const std::string& receiver_id, const std::string& filename,
                                   const std::string& envelope) {
  return exchange(upload_request(url_, caller.token, sender_id, receiver_id, filename, envelope));
}

LinkedAgent DevRelayTest::link(const std::string& device_name) {
  // The last argument asks for approval through the admin interface, which is needed just when the
  // relay does not approve by itself.
  return link_device(url_, device_name, !options_.auto_approve);
}

}  // namespace tarq::test

// tarq-dev-relay: a small relay for local demos and end-to-end tests (plain HTTP).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/durable_file.hpp"
#include "platform/standard_streams.hpp"
#include "platform/stop_source.hpp"
#include "relay_server.hpp"
#include "util/blocking.hpp"

namespace {

using tarq::Error;
using tarq::dev_relay::RelayOptions;

constexpr std::string_view kUsage =
    "usage: tarq-dev-relay --state DIR [--listen 127.0.0.1:PORT] [--port-file FILE]\n"
    "                      [--auto-approve] [--admin-token TOKEN] [--poll-interval-ms N]\n"
    "                      [--link-lifetime-ms N]\n";

// `port_file` sits beside the options because `main` writes that file itself, once the server has
// a port.
struct CommandLine {
  RelayOptions options;
  std::optional<std::filesystem::path> port_file;
};

// Takes decimal digits only, and the whole text must be used up: `250` gives 250, `12x` stops
// early and is refused, and for empty text, `-1` or a value past 64 bits `from_chars` reports an
// error.
std::uint64_t parse_number(std::string_view flag, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    throw Error(std::string(flag) + " takes a number, not `" + std::string(text) + "`");
  return value;
}

// Splits at the last colon, so that an IPv6 address keeps its own: `[::1]:8080` gives the host
// `[::1]`, stripped to `::1`, and port 8080. The host must be a literal address: `make_address`
// resolves no names, so `localhost` is refused.
boost::asio::ip::tcp::endpoint parse_listen(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos)
    throw Error("--listen takes HOST:PORT, not `" + std::string(text) + "`");
  auto host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(host), error);
  const auto port = parse_number("--listen", text.substr(colon + 1));
  // The range check has to come before the cast below, which would turn 65536 into 0.
  if (error || port > 65535)
    throw Error("--listen takes an IP address and a port, not `" + std::string(text) + "`");
  return {address, static_cast<unsigned short>(port)};
}

// A flag given twice keeps its last value, and the required `--state` is checked only after the
// whole line has been read.
CommandLine parse(const std::vector<std::string_view>& args) {
  CommandLine line;
  bool have_state = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto flag = args[i];
    // Moves `i` past the value, so that the loop does not read it as a flag. The next argument is
    // taken whatever it looks like, even with leading dashes.
    auto value = [&]() -> std::string_view {
      if (i + 1 >= args.size())
        throw Error(std::string(flag) + " needs a value");
      return args[++i];
    };
    if (flag == "--state") {
      line.options.state_dir = std::string(value());
      have_state = true;
    } else if (flag == "--listen") {
      line.options.listen = parse_listen(value());
    } else if (flag == "--port-file") {
      line.port_file = std::string(value());
    } else if (flag == "--auto-approve") {
      line.options.auto_approve = true;
    } else if (flag == "--admin-token") {
      line.options.admin_token = std::string(value());
    } else if (flag == "--poll-interval-ms") {
      line.options.poll_interval = std::chrono::milliseconds(parse_number(flag, value()));
    } else if (flag == "--link-lifetime-ms") {
      line.options.link_lifetime = std::chrono::milliseconds(parse_number(flag, value()));
    } else {
      throw Error("unknown argument `" + std::string(flag) + "`");
    }
  }
  if (!have_state)
    throw Error("--state DIR is required");
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  tarq::platform::use_binary_standard_streams();
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  CommandLine line;
  try {
    line = parse(args);
  } catch (const Error& error) {
    // Status 2 marks a bad command line, 1 a failure while running. `kUsage` is a view, hence the
    // explicit length.
    std::fprintf(stderr, "Error: %s\n%.*s", error.what(), static_cast<int>(kUsage.size()),
                 kUsage.data());
    return 2;
  }
  try {
    // Listening before the server starts, so that an early interrupt also stops it cleanly.
    boost::asio::io_context stop_context;
    tarq::platform::StopListener stop(stop_context.get_executor());
    tarq::dev_relay::RelayServer server(line.options);
    // Written once the server exists, since the port comes from it, and before the line on stdout,
    // so that a script waiting for that line finds the file in place.
    if (line.port_file)
      tarq::platform::replace_file_durably(*line.port_file, std::to_string(server.port()) + "\n");
    std::printf("dev relay listening on %s\n", server.url().c_str());
    // Output to a pipe is normally buffered, and a waiting script would not see the line without
    // this flush.
    std::fflush(stdout);
    boost::asio::co_spawn(stop_context, stop.wait(), boost::asio::detached);
    // Blocks the main thread until the context runs out of work, which `stop.wait()` supplies.
    stop_context.run();
    std::printf("dev relay stopping\n");
    std::fflush(stdout);
    server.stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
    tarq::util::shutdown_blocking_pool();
    return 1;
  }
  // On both paths the pool is shut down after the `try` block has ended, when the server, a local
  // of that block, is already destroyed.
  tarq::util::shutdown_blocking_pool();
  return 0;
}

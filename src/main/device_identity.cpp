/*
 * Yields the stored identity when one is present and otherwise links the device first. Vault
 * access and the removal of the code go through run_blocking, so the coroutine awaits them. Both
 * paths remove the shown code before they return an identity.
 */
#include "main/device_identity.hpp"

#include <exception>

#include "main/logger.hpp"
#include "util/blocking.hpp"
#include "util/log.hpp"

namespace tarq::main {
namespace {

namespace asio = boost::asio;

}  // namespace

asio::awaitable<vault::StoredIdentity> obtain_identity(std::string relay_url,
                                                       const vault::VaultStorage& storage,
                                                       const auth::LinkCodeDisplay& display,
                                                       auth::DeviceLinkOptions link) {
  // The lambdas hold references, so the caller must keep storage and display alive until the
  // coroutine ends.
  auto load = [&storage] { return storage.load(); };
  auto remove_code = [&display] { display.remove(); };

  vault::StoredIdentity stored = co_await util::run_blocking(load);
  if (stored.present()) {
    // Clears a code that an earlier, interrupted link may have left behind.
    co_await util::run_blocking(remove_code);
    co_return stored;
  }

  kLog.info("no stored identity \u2014 starting device-link flow");
  link.show_code = [&display](std::string_view code) { display.show(code); };
  std::string agent_id;
  std::exception_ptr failure;
  try {
    const vault::StoredIdentity linked =
        co_await auth::run_device_link(std::move(relay_url), std::move(link));
    auto save = [&storage, &linked] { storage.save(linked); };
    co_await util::run_blocking(save);
    agent_id = linked.agent_id;
  } catch (...) {
    // Kept for later because C++ forbids co_await inside a handler, and the removal below must run
    // after a failure too.
    failure = std::current_exception();
  }
  // A code that can no longer be used must not stay where the user looks for it.
  co_await util::run_blocking(remove_code);
  if (failure)
    std::rethrow_exception(failure);
  kLog.info("device linked", {{"agent_id", agent_id}});
  co_return co_await util::run_blocking(load);
}

}  // namespace tarq::main

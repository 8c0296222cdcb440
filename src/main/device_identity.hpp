#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "auth/device_link.hpp"
#include "auth/link_code.hpp"
#include "vault/stored_identity.hpp"
#include "vault/vault_storage.hpp"

namespace tarq::main {

// The identity the agent runs with: the stored one when it is usable, else a new one from
// linking the device, saved and then loaded again (so the agent runs on what it will find at
// the next start). link-code.txt is gone afterwards in either case. Throws the load, link or
// save failure.
boost::asio::awaitable<vault::StoredIdentity> obtain_identity(std::string relay_url,
                                                              const vault::VaultStorage& storage,
                                                              const auth::LinkCodeDisplay& display,
                                                              auth::DeviceLinkOptions link);

}  // namespace tarq::main

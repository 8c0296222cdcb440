#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <string>

#include "api/relay_client.hpp"
#include "transfer/progress.hpp"

namespace tarq::transfer::send {

// Sends one file to another agent: opens it, looks the recipient's key up at the relay,
// and streams the file through the seal into the upload, so memory stays flat whatever the
// file's size. Returns the relay's message id (possibly empty) and logs "file sent".
// Throws "read <path>: …" for a file that cannot be opened (before any relay call), the
// lookup's and key choice's errors (before anything is uploaded), and the upload's; a file
// that changes while it is read fails the upload with "read <path>: changed while sending".
// A send that lasts logs "send progress" lines by `progress`. The file is left as it is.
boost::asio::awaitable<std::string> send_file(const api::RelayClient& relay,
                                              std::string own_agent_id,
                                              std::string recipient_agent_id,
                                              std::filesystem::path path,
                                              ProgressLog::Options progress = {});

}  // namespace tarq::transfer::send

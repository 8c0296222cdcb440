#pragma once

namespace tarq::vault {

// Deletes every stored piece of the device identity (the file vault and a pending
// link-code file), ignoring every failure.
void wipe_identity();

}  // namespace tarq::vault

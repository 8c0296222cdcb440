#pragma once

#include <string>

#include "workflow/workflow_config.hpp"

namespace tarq::workflow {

// The bytes a workflow signature is made over: the compact form of to_json_value without
// the "signature" member, members in ascending byte order at every depth (also inside
// `params`), no whitespace, every default written out, `jitter` widened to 64 bits. They
// depend only on the parsed document, never on its layout. Throws "path contains invalid
// UTF-8 characters".
std::string canonical_bytes(const WorkflowConfig& workflow);

}  // namespace tarq::workflow

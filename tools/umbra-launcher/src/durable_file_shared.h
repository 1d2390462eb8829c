// What both platforms' halves of durable_file share: the wording of a failed write.
#pragma once

#include <string>
#include <system_error>

#include "durable_file.h"

namespace umbra::durable_detail {

// "<what> <file>: <the C library's message for err>".
inline WriteResult failed(WriteFailure failure, const char* what, const fs::path& file, int err) {
  return {failure,
          std::string(what) + " " + path_text(file) + ": " + std::generic_category().message(err)};
}

}  // namespace umbra::durable_detail

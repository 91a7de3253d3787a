// The failures of the update machinery and the code and Russian text the user sees for each.
#pragma once

#include <string>

namespace update {

// The rows of the user-facing classification; the updater and the installer sort their
// failures into them where they meet them.
enum class ErrorKind {
  Permission,  // a file or process failure with "permission denied"
  Install,     // any other failure to write or start the installer
  Platform,    // the manifest has no package for this system
  Timeout,     // the HTTP client timed out
  Network,     // any other HTTP failure, a non-success status
  Signature,   // the package or its signature does not verify
  Release,     // anything else: an invalid manifest, version, address or package
};

struct UpdateError {
  ErrorKind kind = ErrorKind::Release;
  std::string detail;      // for the error stream, never shown to the user
  bool retryable = false;  // a download failure worth one try from the mirror
  bool operator==(const UpdateError&) const = default;
};

struct ClassifiedError {
  std::string code;
  std::string message;
};

ClassifiedError classify_update_error(const UpdateError& error);

}  // namespace update

// Verification of minisign signatures (Ed25519) of downloaded update packages.
//
// The public key is the Base64 of a minisign public-key text; the signature the Base64 of a
// minisign signature text. Both the prehashed ("ED", BLAKE2b-512 of the package) and the legacy
// ("Ed", the package itself) forms are accepted. The key ids must match, the signature over the
// package and the global signature over it and its trusted comment must verify, and the trusted
// comment must name the version the package is offered as ("version:1.2.3"), so that an older
// signed package cannot be replayed under a newer version.
#pragma once

#include <expected>
#include <string_view>

#include "update/errors.h"

namespace update {

std::expected<void, UpdateError> verify_package_signature(std::string_view package, std::string_view signature_base64,
                                                          std::string_view public_key_base64,
                                                          std::string_view version);

}  // namespace update

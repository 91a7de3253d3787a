/*
 * Decides whether a package may be accepted, by decoding the key and signature texts and checking
 * two Ed25519 signatures with libsodium. verify_package_signature parses the key, then the
 * signature, and returns at the first check that fails, with an error of kind Signature. The
 * trusted comment is authenticated before its version is read, so that order must stay. The parsed
 * lines are views into decoded strings, which have to outlive them.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace update {
namespace {

constexpr std::size_t kKeyIdBytes = 8;

std::unexpected<UpdateError> refuse(std::string detail) {
  return std::unexpected(UpdateError{ErrorKind::Signature, std::move(detail), false});
}

// Decodes standard padded Base64 and accepts the text only as a whole. Given an end pointer,
// libsodium stops at the first foreign character and still reports success, so end is compared
// with the end of the input; a trailing newline is therefore refused. The text's own length is
// ample room, as decoded data is shorter.
std::optional<std::string> from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits at newlines without copying and drops one carriage return per line. A final newline adds
// no empty line: "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

// The first line is a comment and is ignored; the second must decode to 2 + 8 + 32 = 42 bytes: the
// letters "Ed", the key id and the Ed25519 key.
std::optional<PublicKey> parse_public_key(std::string_view base64) {
  auto text = from_base64(base64);
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  if (lines.size() < 2) return std::nullopt;
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || raw->compare(0, 2, "Ed") != 0) {
    return std::nullopt;
  }
  PublicKey key;
  std::copy_n(raw->data() + 2, kKeyIdBytes, key.id.begin());
  std::copy_n(raw->data() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES, key.key.begin());
  return key;
}

// Compares whole tokens separated by spaces or tabs, so "version:1.2.30" does not match 1.2.3,
// while "version:1.2.3 file:setup.exe" does.
bool names_version(std::string_view comment, std::string_view version) {
  constexpr std::string_view kPrefix = "version:";
  std::size_t at = 0;
  while (at < comment.size()) {
    std::size_t end = comment.find_first_of(" \t", at);
    std::string_view token = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (token.starts_with(kPrefix) && token.substr(kPrefix.size()) == version) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace

std::expected<void, UpdateError> verify_package_signature(std::string_view package, std::string_view signature_base64,
                                                          std::string_view public_key_base64,
                                                          std::string_view version) {
  // A repeated call returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return refuse("libsodium did not start");
  auto key = parse_public_key(public_key_base64);
  if (!key) return refuse("the configured public key is not a minisign key");
  auto text = from_base64(signature_base64);
  if (!text) return refuse("the signature is not Base64");
  auto lines = lines_of(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() < 4 || !lines[2].starts_with(kTrusted)) return refuse("the signature text is malformed");
  auto raw = from_base64(lines[1]);
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES) return refuse("the signature line is malformed");
  std::string_view algorithm(raw->data(), 2);
  if (algorithm != "Ed" && algorithm != "ED") return refuse("unknown signature algorithm");
  if (std::memcmp(raw->data() + 2, key->id.data(), kKeyIdBytes) != 0) return refuse("signed with another key");
  const auto* signature = reinterpret_cast<const unsigned char*>(raw->data() + 2 + kKeyIdBytes);

  std::string_view comment = lines[2].substr(kTrusted.size());
  auto global = from_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return refuse("the global signature is malformed");
  // The global signature covers the 64 raw signature bytes followed directly by the comment text
  // without its "trusted comment: " prefix; including the prefix would make genuine signatures
  // fail.
  std::string signed_comment(reinterpret_cast<const char*>(signature), crypto_sign_BYTES);
  signed_comment += comment;
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key->key.data()) != 0) {
    return refuse("the trusted comment does not verify");
  }

  int verified = -1;
  if (algorithm == "ED") {
    // The prehashed form signs the 64-byte BLAKE2b digest, so the digest size must stay at the
    // maximum.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest;
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(package.data()),
                                           package.size(), key->key.data());
  }
  if (verified != 0) return refuse("the package does not match its signature");
  // Checked last, when the comment is known to come from the key's holder.
  if (!names_version(comment, version)) return refuse("the package was signed for another version");
  return {};
}

}  // namespace update

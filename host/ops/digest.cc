// SHA-256 in hex.
#include "host/ops/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace dorvak::host {

std::string Sha256Hex(std::string_view data) {
  // Fetched once: EVP_sha256() looks the method up in a shared store, under its lock, on
  // every digest.
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (kSha256 == nullptr || EVP_Digest(data.data(), data.size(), digest, &size, kSha256, nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace dorvak::host

// SHA-256 in hex, through OpenSSL's libcrypto.
#ifndef DORVAK_HOST_OPS_DIGEST_H_
#define DORVAK_HOST_OPS_DIGEST_H_

#include <string>
#include <string_view>

namespace dorvak::host {

std::string Sha256Hex(std::string_view data);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_OPS_DIGEST_H_

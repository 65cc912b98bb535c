// The mail objects of classic pages: CDO.Message, sent through libcurl's SMTP with its MIME
// builder, and CDO.Configuration with the fields that say how (server, port, TLS, login).
#ifndef DORVAK_RUNTIME_MAIL_MESSAGE_H_
#define DORVAK_RUNTIME_MAIL_MESSAGE_H_

#include <span>
#include <string>
#include <string_view>

#include "runtime/classes.h"

namespace dorvak::runtime {

std::span<const BuiltinClass> MailClasses();

// A header value as it goes on the wire: as it is when it is ASCII, else as RFC 2047
// encoded words (UTF-8, base64), each whole characters.
std::string EncodeHeaderText(std::string_view utf8);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_MAIL_MESSAGE_H_

// The HTTP request object of classic pages (MSXML2.ServerXMLHTTP, its other names and
// WinHttp.WinHttpRequest.5.1): one synchronous request at a time over libcurl.
#ifndef DORVAK_RUNTIME_HTTP_SERVER_XML_HTTP_H_
#define DORVAK_RUNTIME_HTTP_SERVER_XML_HTTP_H_

#include <span>
#include <string>
#include <string_view>

#include "runtime/classes.h"

namespace dorvak::runtime {

std::span<const BuiltinClass> HttpClasses();

// The text of `bytes` in `charset` (a name from a Content-Type: UTF-8, UTF-16, Latin-1
// and the code pages of the platform's code-page layer); UTF-8 when it is empty or
// unknown. A byte-order mark wins over the name.
Text DecodeCharset(std::string_view bytes, std::string_view charset);

}  // namespace dorvak::runtime

#endif  // DORVAK_RUNTIME_HTTP_SERVER_XML_HTTP_H_

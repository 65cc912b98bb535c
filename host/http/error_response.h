// The host's own error answers (404, 500, 503...): a small HTML page whose details reach
// only a client on this machine.
#ifndef DORVAK_HOST_HTTP_ERROR_RESPONSE_H_
#define DORVAK_HOST_HTTP_ERROR_RESPONSE_H_

#include <string>

#include "host/http/exchange.h"

namespace dorvak::host {

bool IsLoopback(const std::string& addr);

HttpResponse ErrorResponse(const HttpRequest& request, int status, const std::string& details);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_ERROR_RESPONSE_H_

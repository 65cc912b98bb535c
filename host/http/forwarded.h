// The client behind a proxy: its address and scheme taken from the forwarding headers
// that the proxies a site trusts add. Headers from anyone else are ignored, so that no
// client can name itself someone else.
#ifndef DORVAK_HOST_HTTP_FORWARDED_H_
#define DORVAK_HOST_HTTP_FORWARDED_H_

#include "host/http/address_list.h"
#include "host/http/exchange.h"

namespace dorvak::host {

// When the connection comes from a trusted proxy: the client's address becomes the
// rightmost entry of X-Forwarded-For that is not itself a trusted proxy (else, without
// that header, the last "for=" of Forwarded), and the scheme that of X-Forwarded-Proto
// (else Forwarded's "proto="). Otherwise the request is left as it came.
void ApplyForwarding(HttpRequest& request, const AddressList& trusted);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_FORWARDED_H_

// Error answers: the details reach only a client on this machine.
#include "host/http/error_response.h"

#include <gtest/gtest.h>

namespace dorvak::host {
namespace {

// Asks for the same 500 answer as several loopback clients and as one remote client, and looks in
// the body for the details or the fixed sentence.
TEST(ErrorResponseTest, DetailsOnlyForLoopbackClients) {
  const std::string details = "/error.asp, line 3: ReferenceError: <x> undefined";
  for (const char* local : {"127.0.0.1", "127.4.5.6", "::1"}) {
    HttpRequest request;
    request.remote_addr = local;
    HttpResponse r = ErrorResponse(request, 500, details);
    EXPECT_EQ(r.status, 500);
    // The escaped brackets in the wanted text make this check the HTML encoding as well as the
    // presence of the details.
    EXPECT_NE(r.body.find("line 3: ReferenceError: &lt;x&gt; undefined"), std::string::npos) << local;
  }
  HttpRequest remote;
  remote.remote_addr = "192.0.2.7";
  HttpResponse r = ErrorResponse(remote, 500, details);
  EXPECT_EQ(r.body.find("line 3"), std::string::npos);
  EXPECT_NE(r.body.find("An error occurred on the server"), std::string::npos);
}

}  // namespace
}  // namespace dorvak::host

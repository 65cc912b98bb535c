// A cookie as a page sets it (Response.Cookies) and the Set-Cookie value it becomes: the
// name and the value, or its keys, URL-encoded in the page's code page, then its
// attributes. Expiries are local date serials, as pages give them.
#ifndef DORVAK_HOST_HTTP_SET_COOKIE_H_
#define DORVAK_HOST_HTTP_SET_COOKIE_H_

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation/text.h"

namespace dorvak::host {

struct CookieOut {
  Text name;
  Text value;
  std::vector<std::pair<Text, Text>> keys;  // Cookies("c")("k") = v; then the value is theirs
  std::optional<double> expires;            // a local date serial
  Text path = u"/";
  Text domain;
  bool secure = false;
  bool http_only = false;
};

// The moment of a local date serial (a page's Expires and cookie expiries are local).
time_t TimeOfLocalSerial(double serial);

// One Set-Cookie header's value.
std::string SetCookieValue(const CookieOut& cookie, int code_page);

}  // namespace dorvak::host

#endif  // DORVAK_HOST_HTTP_SET_COOKIE_H_

// Set-Cookie values of the cookies pages set.
#include "host/http/set_cookie.h"

#include "host/http/encoding.h"
#include "host/http/exchange.h"
#include "platform/automation/dates.h"

namespace dorvak::host {

// Turns a cookie's fields into header text: SetCookieValue encodes the name and value, then
// appends each attribute that is set, with the expiry passing through TimeOfLocalSerial to become
// an HTTP date.
time_t TimeOfLocalSerial(double serial) {
  DateParts p = PartsOf(serial);
  struct tm local {};
  local.tm_year = p.year - 1900;
  local.tm_mon = p.month - 1;
  local.tm_mday = p.day;
  local.tm_hour = p.hour;
  local.tm_min = p.minute;
  local.tm_sec = p.second;
  // -1 leaves mktime to work out whether daylight saving applies on that date.
  local.tm_isdst = -1;
  return mktime(&local);
}

std::string SetCookieValue(const CookieOut& c, int code_page) {
  std::string out = UrlEncode(EncodeText(c.name, code_page)) + "=";
  if (c.keys.empty()) {
    out += UrlEncode(EncodeText(c.value, code_page));
  } else {
    for (size_t i = 0; i < c.keys.size(); ++i) {
      if (i > 0) out += "&";
      // Each half is encoded before "=" and "&" are added, so a key "a&b" arrives as a%26b and
      // cannot split the list.
      out += UrlEncode(EncodeText(c.keys[i].first, code_page)) + "=" + UrlEncode(EncodeText(c.keys[i].second, code_page));
    }
  }
  if (c.expires) out += "; expires=" + HttpDate(TimeOfLocalSerial(*c.expires));
  if (!c.domain.empty()) out += "; domain=" + ToUtf8(c.domain);
  if (!c.path.empty()) out += "; path=" + ToUtf8(c.path);
  if (c.secure) out += "; secure";
  if (c.http_only) out += "; HttpOnly";
  return out;
}

}  // namespace dorvak::host

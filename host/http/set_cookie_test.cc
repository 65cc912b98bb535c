// Set-Cookie values: encoding in the page's code page, keys, and every attribute.
#include "host/http/set_cookie.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace dorvak::host {
namespace {

// Builds cookies that each vary a few fields and compares the whole header value, so a change in
// attribute order or separators fails too.
TEST(SetCookieValueTest, NameValueKeysAndAttributes) {
  // With the zone fixed at UTC a local serial and its GMT date show the same hour, whatever
  // machine runs the test.
  setenv("TZ", "UTC", 1);
  tzset();
  auto cookie = [](Text name, Text value) {
    CookieOut c;
    c.name = std::move(name);
    c.value = std::move(value);
    return c;
  };
  // The value must not appear in the result, since keys are set as well.
  CookieOut keyed = cookie(u"prefs", u"ignored");
  keyed.keys = {{u"lang", u"zh cn"}, {u"a&b", u"1=2"}};
  CookieOut dated = cookie(u"seen", u"1");
  dated.expires = 45658.5;  // 2025-01-01 12:00, local
  CookieOut full = cookie(u"id", u"7");
  full.domain = u"example.org";
  full.path = u"/shop";
  full.secure = true;
  full.http_only = true;
  CookieOut pathless = cookie(u"x", u"y");
  pathless.path.clear();
  struct Case {
    const char* what;
    CookieOut cookie;
    int code_page;
    const char* value;
  };
  // The same character gives E4 B8 AD in UTF-8 and D6 D0 in code page 936, so ignoring code_page
  // would fail a case.
  const Case cases[] = {
      {"a plain cookie has the default path", cookie(u"n", u"v"), 65001, "n=v; path=/"},
      {"reserved bytes are encoded", cookie(u"a b", u"x;y=z&"), 65001, "a+b=x%3By%3Dz%26; path=/"},
      {"text in UTF-8", cookie(u"n", u"\u4e2d"), 65001, "n=%E4%B8%AD; path=/"},
      {"text in the page's code page", cookie(u"n", u"\u4e2d"), 936, "n=%D6%D0; path=/"},
      {"keys take the place of the value", keyed, 65001, "prefs=lang=zh+cn&a%26b=1%3D2; path=/"},
      {"an expiry as an HTTP date", dated, 65001, "seen=1; expires=Wed, 01 Jan 2025 12:00:00 GMT; path=/"},
      {"every attribute, in order", full, 65001, "id=7; domain=example.org; path=/shop; secure; HttpOnly"},
      {"no path when the page cleared it", pathless, 65001, "x=y"},
  };
  // The comparison does not stop at a mismatch; c.what names the failing case.
  for (const Case& c : cases) EXPECT_EQ(SetCookieValue(c.cookie, c.code_page), c.value) << c.what;
}

}  // namespace
}  // namespace dorvak::host

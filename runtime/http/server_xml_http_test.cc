// The request object without a network: charsets, and what open and setRequestHeader
// refuse before anything is sent.
#include "runtime/http/server_xml_http.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/automation/dispatch.h"

namespace dorvak::runtime {
namespace {

// Tests decoding and the request object's refusals with no network use. The first test runs
// DecodeCharset over a table of bytes and charset names; the second drives one object through its
// automation members in a fixed order, from unopened to opened, and stops short of send.
TEST(DecodeCharsetTest, NamesAndMarks) {
  struct Case {
    const char* bytes;
    // The length is given because the UTF-16 cases hold zero bytes: read as a C string, "\0o\0k"
    // would be empty.
    size_t size;
    const char* charset;
    Text text;
  } cases[] = {
      {"caf\xC3\xA9", 5, "", u"caf\u00e9"},
      {"caf\xC3\xA9", 5, "UTF-8", u"caf\u00e9"},
      {"caf\xE9", 4, "iso-8859-1", u"caf\u00e9"},
      {"\xD6\xD0", 2, "GB2312", u"\u4e2d"},
      {"\xE4\xB8\xAD", 3, "unknown-charset", u"\u4e2d"},
      {"\xEF\xBB\xBFok", 5, "iso-8859-1", u"ok"},
      {"\xFF\xFEo\0k\0", 6, "", u"ok"},
      {"\0o\0k", 4, "utf-16be", u"ok"},
      {"\xC0", 1, "windows-1251", u"\u0410"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeCharset(std::string_view(c.bytes, c.size), c.charset), c.text) << c.charset;
  }
}

TEST(ServerXmlHttpTest, RefusesBeforeSending) {
  Ref<Dispatch> x = CreateBuiltin(u"MSXML2.ServerXMLHTTP");
  // Turns a call into its failure number, or 0 when it succeeds, so that both outcomes can be
  // compared as values.
  auto number = [&](TextView name, std::vector<Variant> args) {
    try {
      CallMethod(x.get(), name, args);
      return Long{0};
    } catch (const Failure& f) {
      return f.Number;
    }
  };
  // Has to come first, while the object is still unopened.
  EXPECT_EQ(number(u"setRequestHeader", {Variant(u"A"), Variant(u"b")}), static_cast<Long>(0xC00C0240));
  EXPECT_EQ(number(u"open", {Variant(u"GET"), Variant(u"gopher://127.0.0.1/")}), static_cast<Long>(0x80072EE6));
  EXPECT_EQ(number(u"open", {Variant(u"GET"), Variant(u"/relative")}), static_cast<Long>(0x80072EE5));
  EXPECT_EQ(number(u"open", {Variant(u"GE T"), Variant(u"http://127.0.0.1/")}), 5);
  // This open must succeed, since the header cases below need state 1; otherwise they would all
  // give the not-opened number.
  EXPECT_EQ(number(u"open", {Variant(u"get"), Variant(u"http://127.0.0.1/")}), 0);
  struct Header {
    const char16_t* name;
    const char16_t* value;
    Long number;
  } headers[] = {
      {u"X-Fine", u"a value; with: punctuation", 0},
      {u"X-Bad", u"a\r\nX-Injected: 1", 5},
      {u"X-Bad", u"a\nb", 5},
      {u"X-Bad", u"a\rb", 5},
      {u"Bad:Name", u"v", 5},
      {u"Bad Name", u"v", 5},
      {u"", u"v", 5},
  };
  for (const Header& h : headers) {
    EXPECT_EQ(number(u"setRequestHeader", {Variant(h.name), Variant(h.value)}), h.number) << ToUtf8(h.name);
  }
  // The refused headers left the request open, and with no send there is no answer to read.
  EXPECT_THROW(GetProperty(x.get(), u"responseText"), Failure);
  EXPECT_EQ(GetProperty(x.get(), u"readyState").ToLong(), 1);
}

}  // namespace
}  // namespace dorvak::runtime

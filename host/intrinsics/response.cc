// Response: the page's output, its status and headers, cookies and expiry, Redirect and
// End.
#include <charconv>
#include <cmath>

#include "host/http/encoding.h"
#include "host/intrinsics/intrinsics.h"
#include "platform/automation/dates.h"

namespace dorvak::host {

namespace {

// Text into the answer in the page's code page. Every code page a page may have keeps
// ASCII as it is, so that a text of ASCII alone (most of what pages write) goes straight
// into the buffer, with no encoded copy made first.
void AppendEncoded(std::string& out, TextView text, int code_page) {
  // One character at 0x80 or above sends the whole text through EncodeText, not just that
  // character. An empty text counts as ASCII and appends nothing.
  bool ascii = true;
  for (char16_t c : text) ascii = ascii && c < 0x80;
  if (!ascii) {
    out += EncodeText(text, code_page);
    return;
  }
  // The old length must be taken before the resize, since it is where the new bytes begin. With 10
  // bytes in the buffer, "Hi" grows it to 12 and fills places 10 and 11.
  const size_t at = out.size();
  out.resize(at + text.size());
  for (size_t i = 0; i < text.size(); ++i) out[at + i] = static_cast<char>(text[i]);
}

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// The types here go together with how the member tables below read their arguments: handlers of
// kString parameters call text_value() and handlers of kLong ones long_value(), with no conversion
// of their own. Change a type and its handlers must change too. A kVariant argument is passed on
// as it came, and the method sorts out what it holds.
constexpr ParamInfo kText[] = {{u"value", V::kString}};
constexpr ParamInfo kAny[] = {{u"value", V::kVariant}};
constexpr ParamInfo kHeader[] = {{u"name", V::kString}, {u"value", V::kString}};
constexpr ParamInfo kLong[] = {{u"value", V::kLong}};

// A header ends at its line break, so a value such as "a\r\nX: 1" would go out as two headers.
// Either character alone is refused too. The setters call this before they store anything, so a
// refused value leaves the old one in place.
void RefuseLineBreaks(TextView t) {
  if (t.find_first_of(u"\r\n") != TextView::npos) {
    Raise(failures::kInvalidCall.number, u"A header value cannot hold a line break");
  }
}

// A date given to a page's object: a Date, or a text or number that is one.
double DateSerial(const Variant& v) {
  const Variant& d = v.Deref();
  if (d.type() == VarType::kDate) return d.double_value();
  if (d.IsText()) {
    double serial = 0;
    if (ParseDateText(d.text_value(), &serial)) return serial;
    Raise(failures::kTypeMismatch);
  }
  return d.ToDouble();
}

using CookieInterface = DispatchInterface<Guid{0x23bc9490, 0x24bc, 0x4fe8, {0x8a, 0x7f, 0x00, 0x90, 0x0a, 0x40, 0xfb, 0x23}}>;
using CookiesInterface = DispatchInterface<Guid{0x23bc9491, 0x24bc, 0x4fe8, {0x8a, 0x7f, 0x00, 0x90, 0x0a, 0x40, 0xfb, 0x24}}>;

// One cookie the page sets: Response.Cookies("c"), its value or keys and attributes.
class HostCookie final : public DispatchImpl<HostCookie, CookieInterface>, PageBound {
 public:
  // Only declared here: the definition needs the member table, whose handlers cast to this class
  // and so need it complete.
  static const TypeInfo& Type();
  HostCookie(PageState& page, size_t index) : PageBound(page), index_(index) {}

  // Looked up afresh at each call. Do not keep the reference across HostCookies::Item, which may
  // add a cookie and so move the others in memory.
  CookieOut& cookie() { return page().cookies[index_]; }
  // The cookie, to change: only while the head has not gone out.
  CookieOut& writable() {
    // Raised before the caller has changed anything, so a change that comes too late leaves the
    // cookie as it was.
    page().HeadersOpen();
    return cookie();
  }
  Variant Value(const Variant& key) {
    // With no key this gives the plain value, which is empty for a cookie that holds keys, because
    // SetValue keeps only one of the two forms at a time.
    CookieOut& c = cookie();
    if (key.Deref().IsMissing()) return Variant(c.value);
    Text k = key.Deref().ToText();
    CaseFoldEqual equal;
    for (const auto& [name, value] : c.keys) {
      if (equal(name, k)) return Variant(value);
    }
    // A key that was not set reads as an empty text, not as an error.
    return Variant(Text());
  }
  // Cookies("c") = v, or Cookies("c")("k") = v.
  void SetValue(const Variant& first, const Variant& second) {
    // The arguments shift with their number: alone, the first is the value; with two, the first is
    // the key and the second the value. Setting one form drops the other. After "a" is assigned,
    // setting key "k" to "v" empties the value and leaves the one pair; assigning "b" then clears
    // the pairs again.
    CookieOut& c = writable();
    if (second.Deref().IsMissing()) {
      c.value = first.Deref().ToText();
      c.keys.clear();
      return;
    }
    Text k = first.Deref().ToText();
    Text v = second.Deref().ToText();
    c.value.clear();
    CaseFoldEqual equal;
    // Keys match without regard to case, and a match keeps its first spelling and its place:
    // setting "K" to "w" after "k" to "v" leaves one pair, "k" with "w".
    for (auto& [name, value] : c.keys) {
      if (equal(name, k)) {
        value = v;
        return;
      }
    }
    c.keys.emplace_back(k, v);
  }
  void SetAttribute(Text CookieOut::*field, const Text& value) {
    // Besides line breaks, a semicolon is refused because it separates the attributes in a
    // Set-Cookie header: a path of "/a; domain=x" would bring in a second attribute.
    if (value.find_first_of(u"\r\n;") != Text::npos) {
      Raise(failures::kInvalidCall.number, u"A cookie's path or domain cannot hold a line break or \";\"");
    }
    // The member pointer picks the field, so Path and Domain share this one check.
    writable().*field = value;
  }

 private:
  // The place in the page's cookie list, not a pointer, so that the object stays good when cookies
  // made later move the list. It relies on cookies being only appended: removing or reordering one
  // would make existing objects speak for another cookie.
  size_t index_;
};

// The cast is unchecked. It holds because the handlers that use it stand only in HostCookie's own
// table.
HostCookie* CookieSelf(Dispatch* s) { return static_cast<HostCookie*>(s); }

// Value and SetValue test these arguments with IsMissing, which lets one Item member serve both
// the cookie itself and a key within it.
constexpr ParamInfo kOptionalKey[] = {{u"key", V::kVariant, false, true}};
constexpr ParamInfo kKeyOrValue[] = {{u"key", V::kVariant, false, true}, {u"value", V::kVariant, false, true}};
constexpr ParamInfo kBool[] = {{u"value", V::kBoolean}};

// The get and let rows of a property share a name and a dispatch id, while the number before the
// false differs in each row. Reads go through cookie() and still work once the head has gone out;
// changes go through writable(), directly or by SetValue and SetAttribute, and do not.
constexpr MemberInfo kCookieMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kOptionalKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = CookieSelf(s)->Value(a[0]); }},
    {u"Item", kDispIdValue, K::kLet, kKeyOrValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { CookieSelf(s)->SetValue(a[0], a[1]); }},
    {u"Expires", 1, K::kGet, {}, V::kVariant, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) {
       const auto& e = CookieSelf(s)->cookie().expires;
       *r = e ? Variant::Date(*e) : Variant();
     }},
    {u"Expires", 1, K::kLet, kAny, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { CookieSelf(s)->writable().expires = DateSerial(a[0]); }},
    {u"Path", 2, K::kGet, {}, V::kString, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = CookieSelf(s)->cookie().path; }},
    {u"Path", 2, K::kLet, kText, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { CookieSelf(s)->SetAttribute(&CookieOut::path, a[0].text_value()); }},
    {u"Domain", 3, K::kGet, {}, V::kString, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = CookieSelf(s)->cookie().domain; }},
    {u"Domain", 3, K::kLet, kText, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { CookieSelf(s)->SetAttribute(&CookieOut::domain, a[0].text_value()); }},
    {u"Secure", 4, K::kGet, {}, V::kBoolean, {}, 9, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(CookieSelf(s)->cookie().secure); }},
    {u"Secure", 4, K::kLet, kBool, V::kEmpty, {}, 10, false,
     [](Dispatch* s, Args a, Variant*) { CookieSelf(s)->writable().secure = a[0].ToBoolean() != 0; }},
    {u"HttpOnly", 5, K::kGet, {}, V::kBoolean, {}, 11, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(CookieSelf(s)->cookie().http_only); }},
    {u"HttpOnly", 5, K::kLet, kBool, V::kEmpty, {}, 12, false,
     [](Dispatch* s, Args a, Variant*) { CookieSelf(s)->writable().http_only = a[0].ToBoolean() != 0; }},
    {u"HasKeys", 6, K::kGet, {}, V::kBoolean, {}, 13, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(!CookieSelf(s)->cookie().keys.empty()); }},
};

const TypeInfo& HostCookie::Type() {
  // Built at the first call and shared by every cookie object after that.
  static const TypeInfo info{u"WriteCookie", CookieInterface::kIid, kCookieMembers};
  return info;
}

// Response.Cookies: a cookie by name, made when first named.
class HostCookies final : public DispatchImpl<HostCookies, CookiesInterface>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostCookies(PageState& page) : PageBound(page) {}

  Ref<HostCookie> Item(const Text& name) {
    // Checked before the search, so a bad name is refused on reads and writes alike.
    if (name.empty() || name.find_first_of(u"\r\n") != Text::npos) {
      Raise(failures::kInvalidCall.number, u"A cookie needs a name without line breaks");
    }
    PageState& p = page();
    CaseFoldEqual equal;
    for (size_t i = 0; i < p.cookies.size(); ++i) {
      // Names match without regard to case, so "ID" finds a cookie made as "id". Each call makes a
      // new HostCookie, but those for one name share the same entry and see each other's changes.
      if (equal(p.cookies[i].name, name)) return MakeRef<HostCookie>(p, i);
    }
    // Only a new name needs the head to be open; a cookie already in the list can be fetched and
    // read afterwards. Merely reading an unknown name adds it, and Count then includes it.
    p.HeadersOpen();
    // The values follow the order of CookieOut's fields: the name, no value or keys, no expiry,
    // the path "/", no domain, and both flags off.
    p.cookies.push_back(CookieOut{name, {}, {}, std::nullopt, u"/", {}, false, false});
    return MakeRef<HostCookie>(p, p.cookies.size() - 1);
  }
  Long Count() { return static_cast<Long>(page().cookies.size()); }
};

HostCookies* CookiesSelf(Dispatch* s) { return static_cast<HostCookies*>(s); }

constexpr ParamInfo kName[] = {{u"name", V::kString}};
constexpr ParamInfo kNameValue[] = {{u"name", V::kString}, {u"value", V::kVariant}};

// Assigning to Cookies("c") fetches or makes the cookie and then calls SetValue with its second
// argument missing, so it replaces the whole cookie value and drops any keys.
constexpr MemberInfo kCookiesMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kName, V::kObject, u"WriteCookie", 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(CookiesSelf(s)->Item(a[0].text_value())); }},
    {u"Item", kDispIdValue, K::kLet, kNameValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { CookiesSelf(s)->Item(a[0].text_value())->SetValue(a[1], Variant::Missing()); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = CookiesSelf(s)->Count(); }},
};

const TypeInfo& HostCookies::Type() {
  static const TypeInfo info{u"WriteCookies", CookiesInterface::kIid, kCookiesMembers};
  return info;
}

class ResponseInterface : public Dispatch {
 public:
  static constexpr Guid kIid = {0x23bc948f, 0x24bc, 0x4fe8, {0x8a, 0x7f, 0x00, 0x90, 0x0a, 0x40, 0xfb, 0x22}};

 protected:
  // Protected, so that code holding only this interface cannot delete the object through it.
  ~ResponseInterface() = default;
};

class HostResponse final : public DispatchImpl<HostResponse, ResponseInterface>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostResponse(PageState& page) : PageBound(page) {}

  void Write(const Variant& v) {
    PageState& p = page();
    const Variant& d = v.Deref();
    // Null and Empty write nothing and skip Wrote as well, whereas an empty text still reaches it.
    if (d.IsNull() || d.IsEmpty()) return;
    if (d.IsText()) {
      // Text is passed as a view of what the variant holds; only other types need the temporary
      // text that ToText makes.
      AppendEncoded(p.output, d.text_value(), p.code_page);
    } else {
      AppendEncoded(p.output, d.ToText(), p.code_page);
    }
    // Called after the append, so that the page state finds the new bytes already in the output.
    p.Wrote();
  }
  void BinaryWrite(const Variant& v) {
    PageState& p = page();
    // The bytes go out as they are, untouched by the page's code page.
    ByteString b = v.Deref().ToBytes();
    p.output.append(b.view());
    p.Wrote();
  }
  Text ContentType() { return FromUtf8(page().content_type); }
  void SetContentType(const Text& t) {
    RefuseLineBreaks(t);
    page().HeadersOpen();
    page().content_type = ToUtf8(t);
  }
  Text Charset() {
    PageState& p = page();
    // Until a page sets a charset, the name follows the code page, including later changes to it.
    // Once set, it stays as given.
    return FromUtf8(p.charset.value_or(CharsetName(p.code_page)));
  }
  void SetCharset(const Text& t) {
    RefuseLineBreaks(t);
    page().HeadersOpen();
    page().charset = ToUtf8(t);
  }
  Text StatusText() { return FromUtf8(page().status_text); }
  void SetStatus(const Text& t) {
    PageState& p = page();
    RefuseLineBreaks(t);
    p.HeadersOpen();
    std::string text = ToUtf8(t);
    int code = 0;
    // The code must start the text and be followed by its end or a space: "404" and "404 Not
    // Found" pass, while "404x" and " 404" are refused. The end is compared first so that the
    // space test never reads past the text. The range check then turns away 99 and 1000.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    bool ends_well = end == text.data() + text.size() || *end == ' ';
    if (error != std::errc() || !ends_well || code < 100 || code > 999) {
      Raise(failures::kInvalidCall.number, u"Response.Status needs a code, as in \"404 Not Found\"");
    }
    // Both are stored only after every check, so that the number and the text always agree. The
    // text keeps the code in front, as Redirect's does.
    p.status = code;
    p.status_text = text;
  }
  void AddHeader(const Text& name, const Text& value) {
    PageState& p = page();
    RefuseLineBreaks(name);
    RefuseLineBreaks(value);
    p.HeadersOpen();
    // A colon would end the name early and a space is not allowed in one.
    if (name.empty() || name.find_first_of(u": ") != Text::npos) Raise(failures::kInvalidCall.number, u"Not a header name");
    // Appended without a search, so adding the same name twice gives two headers.
    p.headers.emplace_back(ToUtf8(name), ToUtf8(value));
  }
  void Redirect(const Text& url) {
    PageState& p = page();
    RefuseLineBreaks(url);
    // Must come first: once the head has gone out, neither the status nor the Location could reach
    // the client.
    p.HeadersOpen();
    p.status = 302;
    p.status_text = "302 Object Moved";
    p.headers.emplace_back("Location", ToUtf8(url));
    // Drops what the page wrote before the redirect. Cookies and headers set earlier stay.
    p.output.clear();
    // Does not return, so nothing after Redirect in the script runs.
    End();
  }
  // Ends the page at once: the script unwinds through every try/catch (see RunControl).
  void End() {
    // The stop must be recorded before the raise, which leaves this method; it marks the unwinding
    // as a deliberate end.
    page().control->Abort(RunControl::Stop::kEnded);
    Raise(0, u"Response.End");
  }
  void Clear() {
    PageState& p = page();
    if (!p.buffer) Raise(failures::kInvalidCall.number, u"Response.Clear needs Response.Buffer to be True");
    // Only the body text goes; status, headers and cookies are kept.
    p.output.clear();
  }
  // What the page wrote so far goes to the client now; the head can then no longer change.
  void Flush() {
    PageState& p = page();
    // Does nothing for a page that was given no flush function.
    if (p.flush) p.flush();
  }
  bool Buffer() { return page().buffer; }
  void SetBuffer(bool on) {
    PageState& p = page();
    // Only a real change from off to on is refused. Setting True when it is already True passes
    // even after output was sent, and turning it off is allowed at any time.
    if (on && !p.buffer && p.head_sent) {
      Raise(failures::kInvalidCall.number, u"Response.Buffer cannot be turned on once output has been sent");
    }
    p.buffer = on;
  }
  // A note for this request's line in the access log (escaped there like all else).
  void AppendToLog(const Text& note) {
    PageState& p = page();
    constexpr size_t kMostNote = 1024;
    std::string bytes = ToUtf8(note);
    // The limit is for all notes of the request together, in UTF-8 bytes. With 1000 bytes held, a
    // note of 100 is cut to 24; with 1024 held it is cut to nothing. The inner min keeps the
    // unsigned subtraction from wrapping round.
    if (p.log_note.size() + bytes.size() > kMostNote) bytes.resize(kMostNote - std::min(kMostNote, p.log_note.size()));
    p.log_note += bytes;
  }

  Ref<HostCookies> Cookies() {
    PageState& p = page();
    // Made at the first use and then reused. It holds no cookies itself: those are in the page
    // state.
    if (!cookies_) cookies_ = MakeRef<HostCookies>(p);
    return cookies_;
  }
  // Minutes from now until the answer expires; none set gives 0.
  Long Expires() {
    const auto& e = page().expires;
    // Half a day ahead gives 0.5 * 1440 = 720. The number shrinks as the page runs and is negative
    // for a time already past.
    return e ? static_cast<Long>(std::lround((*e - NowSerial()) * 1440)) : 0;
  }
  void SetExpires(Long minutes) {
    page().HeadersOpen();
    // Kept as a point in time, in the same field that ExpiresAbsolute uses, so whichever is set
    // last wins. 20 minutes adds 20 / 1440 of a day.
    page().expires = NowSerial() + minutes / 1440.0;
  }
  Variant ExpiresAbsolute() {
    const auto& e = page().expires;
    return e ? Variant::Date(*e) : Variant();
  }
  void SetExpiresAbsolute(const Variant& when) {
    page().HeadersOpen();
    // A value that is no date raises inside DateSerial, before the assignment, and the earlier
    // expiry stays.
    page().expires = DateSerial(when);
  }
  void SetCacheControl(const Text& value) {
    RefuseLineBreaks(value);
    page().HeadersOpen();
    page().cache_control = ToUtf8(value);
  }
  Text CacheControl() {
    const std::string& c = page().cache_control;
    // The default is only reported here; the stored field stays empty.
    return FromUtf8(c.empty() ? "private" : c);
  }
  Long CodePage() { return static_cast<Long>(page().code_page); }
  Long Lcid() { return page().lcid; }
  // Unlike the header setters, this does not ask for the head to be open, so a page may change it
  // after output has been sent.
  void SetLcid(Long lcid) { page().lcid = lcid; }
  bool IsClientConnected() { return page().body->ClientConnected(); }
  void SetCodePage(Long cp) { page().SetCodePage(cp); }

 private:
  Ref<HostCookies> cookies_;
};

HostResponse* Self(Dispatch* s) { return static_cast<HostResponse*>(s); }

// Rows pair a script name with its handler and need not stand in the order of their ids: LCID
// comes last with id 15. A new row needs an id of its own unless it is the other half of a
// property.
constexpr MemberInfo kMembers[] = {
    {u"Write", 1, K::kMethod, kAny, V::kEmpty, {}, 1, false, [](Dispatch* s, Args a, Variant*) { Self(s)->Write(a[0]); }},
    {u"BinaryWrite", 2, K::kMethod, kAny, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->BinaryWrite(a[0]); }},
    {u"ContentType", 3, K::kGet, {}, V::kString, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->ContentType(); }},
    {u"ContentType", 3, K::kLet, kText, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetContentType(a[0].text_value()); }},
    {u"Charset", 4, K::kGet, {}, V::kString, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->Charset(); }},
    {u"Charset", 4, K::kLet, kText, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetCharset(a[0].text_value()); }},
    {u"Status", 5, K::kGet, {}, V::kString, {}, 7, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->StatusText(); }},
    {u"Status", 5, K::kLet, kText, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetStatus(a[0].text_value()); }},
    {u"AddHeader", 6, K::kMethod, kHeader, V::kEmpty, {}, 9, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->AddHeader(a[0].text_value(), a[1].text_value()); }},
    {u"Redirect", 7, K::kMethod, kText, V::kEmpty, {}, 10, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->Redirect(a[0].text_value()); }},
    {u"End", 8, K::kMethod, {}, V::kEmpty, {}, 11, false, [](Dispatch* s, Args, Variant*) { Self(s)->End(); }},
    {u"Clear", 9, K::kMethod, {}, V::kEmpty, {}, 12, false, [](Dispatch* s, Args, Variant*) { Self(s)->Clear(); }},
    {u"Cookies", 10, K::kGet, {}, V::kObject, u"WriteCookies", 13, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self(s)->Cookies()); }},
    {u"Expires", 11, K::kGet, {}, V::kLong, {}, 14, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->Expires(); }},
    {u"Expires", 11, K::kLet, kLong, V::kEmpty, {}, 15, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetExpires(a[0].long_value()); }},
    {u"ExpiresAbsolute", 12, K::kGet, {}, V::kVariant, {}, 16, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->ExpiresAbsolute(); }},
    {u"ExpiresAbsolute", 12, K::kLet, kAny, V::kEmpty, {}, 17, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetExpiresAbsolute(a[0]); }},
    {u"CacheControl", 13, K::kGet, {}, V::kString, {}, 18, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->CacheControl(); }},
    {u"CacheControl", 13, K::kLet, kText, V::kEmpty, {}, 19, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetCacheControl(a[0].text_value()); }},
    {u"CodePage", 14, K::kGet, {}, V::kLong, {}, 20, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->CodePage(); }},
    {u"CodePage", 14, K::kLet, kLong, V::kEmpty, {}, 21, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetCodePage(a[0].long_value()); }},
    {u"IsClientConnected", 16, K::kGet, {}, V::kBoolean, {}, 24, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Self(s)->IsClientConnected()); }},
    {u"Buffer", 17, K::kGet, {}, V::kBoolean, {}, 25, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Self(s)->Buffer()); }},
    {u"Buffer", 17, K::kLet, kBool, V::kEmpty, {}, 26, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetBuffer(a[0].ToBoolean() != 0); }},
    {u"Flush", 18, K::kMethod, {}, V::kEmpty, {}, 27, false, [](Dispatch* s, Args, Variant*) { Self(s)->Flush(); }},
    {u"AppendToLog", 19, K::kMethod, kText, V::kEmpty, {}, 28, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->AppendToLog(a[0].text_value()); }},
    {u"LCID", 15, K::kGet, {}, V::kLong, {}, 22, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->Lcid(); }},
    {u"LCID", 15, K::kLet, kLong, V::kEmpty, {}, 23, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetLcid(a[0].long_value()); }},
};

const TypeInfo& HostResponse::Type() {
  static const TypeInfo info{u"Response", ResponseInterface::kIid, kMembers};
  return info;
}

}  // namespace

// The only way in from outside, as the classes above are local to this file; callers see just a
// Dispatch.
Ref<Dispatch> MakeResponse(PageState& page) { return Ref<Dispatch>(MakeRef<HostResponse>(page)); }

}  // namespace dorvak::host

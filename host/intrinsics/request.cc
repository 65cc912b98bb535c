// Request: the body (TotalBytes, BinaryRead), the collections and Request("name").
#include "host/intrinsics/intrinsics.h"

#include <algorithm>
#include <optional>

#include "host/http/encoding.h"
#include "host/intrinsics/string_collection.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

constexpr ParamInfo kKey[] = {{u"key", V::kVariant}};
constexpr ParamInfo kCount[] = {{u"count", V::kVariant, true}};

// Only ASCII letters change, whatever the locale: "Accept-Language" becomes
// "HTTP_ACCEPT_LANGUAGE".
std::string UpperVariable(const std::string& header) {
  std::string out = "HTTP_";
  for (char c : header) out.push_back(c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
  return out;
}

// The host name the client asked for (Host without its port), else the address it reached.
std::string ServerName(const HttpRequest& r) {
  // A bracketed IPv6 host is cut after its bracket, because its own colons would mislead the port
  // search below: "[::1]:8080" gives "[::1]", "example.com:8080" gives "example.com". Without a
  // colon, find returns npos and substr keeps the whole name.
  std::string host = HeaderValue(r.headers, "Host");
  if (host.empty()) return r.local_addr;
  if (host[0] == '[') return host.substr(0, host.find(']') + 1);
  return host.substr(0, host.find(':'));
}

// Two ways lead in: the Status methods for callers of the typed interface, and kMembers for calls
// by name. Both end in the same plain methods, which raise on failure. Each collection is built on
// first use and then kept, so its text stays decoded in the code page that held at that moment,
// even if the page changes it later.
class HostRequest final : public DispatchImplWith<HostRequest, asp::Request, asp::RequestReadInto>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostRequest(PageState& page) : PageBound(page) {}

  // The Status methods are noexcept, so an exception leaving one would end the process; work that
  // can raise therefore runs inside Capture.
  Status get_TotalBytes(Long* out) noexcept override {
    return Capture([&] { *out = TotalBytes(); });
  }
  Status BinaryRead(Variant* count, Variant* out) noexcept override {
    return Capture([&] { *out = Read(count); });
  }
  // Fills the caller's memory without a buffer of its own, and writes the number of bytes really
  // read back into count.
  Status BinaryReadInto(Variant* count, uint8_t* out, size_t room) noexcept override {
    return Capture([&] {
      // With a count of 5000, 10000 bytes left and room for 4096, want is 4096. Asked also claims
      // the body for binary reading.
      const auto want = static_cast<size_t>(std::min<int64_t>(Asked(count), static_cast<int64_t>(room)));
      count->Deref() = Variant(static_cast<Long>(page().body->Read(reinterpret_cast<char*>(out), want)));
    });
  }
  // The body keeps this pointer, may read ahead into the memory and serves later reads from it, so
  // the memory must stay valid until another call replaces the window or passes null.
  Status SetReadWindow(uint8_t* window, size_t size) noexcept override {
    return Capture([&] { page().body->SetWindow(reinterpret_cast<char*>(window), size); });
  }
  Status get_ServerVariables(Ref<asp::RequestDictionary>* out) noexcept override {
    return Capture([&] { *out = Variables(); });
  }

  Long TotalBytes() { return static_cast<Long>(page().body->length()); }

  // What a read may deliver: what `count` asks, at most what is left of the body.
  int64_t Asked(Variant* count) {
    PageState& p = page();
    if (p.body_use == PageState::BodyUse::kForm) {
      Raise(failures::kInvalidCall.number, u"Request.BinaryRead cannot be used after Request.Form on one request");
    }
    // Set before the count is looked at, so even a count of 0 claims the body, and a form not
    // built yet can no longer be read.
    p.body_use = PageState::BodyUse::kBinaryRead;
    Long asked = count->Deref().ToLong();
    // With 150 bytes left, a count of 200 gives 150 and a count of -5 gives 0.
    return std::min<int64_t>(std::max<Long>(asked, 0), p.body->remaining());
  }

  // Never more than what is left of the body is allocated, whatever the count asks.
  Variant Read(Variant* count) {
    PageState& p = page();
    const int64_t want = Asked(count);
    // A page that reads the whole body at once: a large one goes to a spool file. (The
    // chunks a page reads in a loop are not worth one.)
    std::optional<spool::Scope> large_bodies_to_file;
    // The test is on the clamped size: a count of 5000000 with 300000 bytes left stays below the
    // 1048576 limit.
    if (want >= (1 << 20)) large_bodies_to_file.emplace();
    auto bytes = std::make_shared<ByteBuffer>(static_cast<size_t>(want));
    // The scope is meant for this one allocation, so it ends before anything else is allocated.
    large_bodies_to_file.reset();
    // A stretch at a time, so that a spooled buffer is filled through its file.
    spool::Filler filler(bytes->data(), bytes->size());
    size_t got = 0;
    while (got < bytes->size()) {
      const size_t piece = std::min(bytes->size() - got, spool::Filler::kStretch);
      const size_t n = p.body->Read(reinterpret_cast<char*>(filler.Room(got, piece)), piece);
      filler.Filled(n);
      got += n;
      // The body's Read fills the whole piece unless the body ended early, a limit cut it off or
      // the page was stopped, so a short piece means that no more will come.
      if (n < piece) break;
    }
    // The filler was given the buffer's address and size, so it has to finish before resize
    // changes them.
    filler.Finish();
    // A short read would otherwise leave bytes at the end that never came from the client.
    bytes->resize(got);
    count->Deref() = Variant(static_cast<Long>(bytes->size()));
    return Variant(ByteString(std::move(bytes)));
  }
  Ref<StringCollection> Variables() {
    // Taken before the cached collection is looked at, here and in the other collections, so that
    // a Request kept past its page raises 91 instead of answering from the cache.
    PageState& p = page();
    if (!variables_) {
      const HttpRequest& r = *p.request;
      // The paths come from url_path and not from running_url, which follows Server.Execute.
      // REMOTE_HOST repeats the address, as no name is looked up, and a negative content length is
      // shown as "0".
      std::vector<std::pair<Text, Text>> v = {
          {u"APPL_PHYSICAL_PATH", FromUtf8(p.root + "/")},
          {u"REQUEST_METHOD", FromUtf8(r.method)},
          {u"CONTENT_TYPE", FromUtf8(HeaderValue(r.headers, "Content-Type"))},
          {u"CONTENT_LENGTH", FromUtf8(r.content_length >= 0 ? std::to_string(r.content_length) : "0")},
          {u"QUERY_STRING", FromUtf8(r.query)},
          {u"SCRIPT_NAME", FromUtf8(p.url_path)},
          {u"URL", FromUtf8(p.url_path)},
          {u"PATH_INFO", FromUtf8(p.url_path)},
          {u"PATH_TRANSLATED", FromUtf8(p.physical_path)},
          {u"REMOTE_ADDR", FromUtf8(r.remote_addr)},
          {u"REMOTE_HOST", FromUtf8(r.remote_addr)},
          {u"SERVER_PROTOCOL", FromUtf8("HTTP/" + r.http_version)},
          {u"SERVER_SOFTWARE", u"dorvak-host"},
          {u"SERVER_NAME", FromUtf8(ServerName(r))},
          {u"SERVER_PORT", FromUtf8(std::to_string(r.local_port))},
          {u"SERVER_PORT_SECURE", r.https ? u"1" : u"0"},
          {u"LOCAL_ADDR", FromUtf8(r.local_addr)},
          {u"HTTPS", r.https ? u"on" : u"off"},
          {u"APPL_MD_PATH", u"/LM/W3SVC/1/ROOT"},
          {u"REQUEST_ID", FromUtf8(r.request_id)},
      };
      std::string all_http, all_raw;
      for (const auto& [name, value] : r.headers) {
        // A header "Accept-Language: en" adds "HTTP_ACCEPT_LANGUAGE:en" and a line feed here, and
        // its unchanged name and value with CR LF to all_raw.
        all_http += UpperVariable(name) + ":" + value + "\n";
        all_raw += name + ": " + value + "\r\n";
      }
      v.emplace_back(u"ALL_HTTP", FromUtf8(all_http));
      v.emplace_back(u"ALL_RAW", FromUtf8(all_raw));
      for (const auto& [name, value] : r.headers) v.emplace_back(FromUtf8(UpperVariable(name)), FromUtf8(value));
      variables_ = MakeRef<StringCollection>(p, std::move(v), Text());
    }
    return variables_;
  }
  Ref<StringCollection> QueryString() {
    PageState& p = page();
    if (!query_) {
      const std::string& raw = p.request->query;
      query_ = MakeRef<StringCollection>(p, ParseUrlEncoded(raw, p.code_page), FromUtf8(raw));
    }
    return query_;
  }
  Ref<StringCollection> Form() {
    PageState& p = page();
    // A form already built is returned even after a BinaryRead: one made for a body of another
    // type never claimed that body, so both can be used.
    if (!form_) {
      if (p.body_use == PageState::BodyUse::kBinaryRead) {
        Raise(failures::kInvalidCall.number, u"Request.Form cannot be used after Request.BinaryRead on one request");
      }
      // Only a url-encoded body is read for the form; any other body is left for
      // BinaryRead, so that Request("name") before an upload's ReadDatas does no harm.
      std::string type = HeaderValue(p.request->headers, "Content-Type");
      std::string raw;
      // A search within the header, so a parameter after the type, such as a charset, does not
      // matter.
      if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
        // From here on Asked refuses BinaryRead, since the form takes all that is left of the
        // body.
        p.body_use = PageState::BodyUse::kForm;
        raw = p.body->ReadRest(static_cast<size_t>(p.body->length()));
      }
      form_ = MakeRef<StringCollection>(p, ParseUrlEncoded(raw, p.code_page), DecodeBytes(raw, p.code_page));
    }
    return form_;
  }
  Ref<StringCollection> Cookies() {
    PageState& p = page();
    if (!cookies_) {
      std::vector<std::pair<Text, Text>> pairs;
      std::vector<std::vector<std::pair<Text, Text>>> keys;
      std::string header = HeaderValue(p.request->headers, "Cookie");
      for (const auto& [name, value] : CookiePairs(header)) {
        // Escapes are undone before the code page is applied, because one character may span
        // several: in code page 65001 "%C3%A9" is two bytes but one letter.
        pairs.emplace_back(DecodeBytes(UrlDecode(name, false), p.code_page), DecodeBytes(UrlDecode(value, false), p.code_page));
        // A value of keys, as Response.Cookies("c")("k") writes it: "k=v&k2=v2", each encoded.
        keys.push_back(value.find('=') != std::string::npos ? ParseUrlEncoded(value, p.code_page)
                                                            : std::vector<std::pair<Text, Text>>());
      }
      cookies_ = MakeRef<StringCollection>(p, std::move(pairs), FromUtf8(header));
      cookies_->SetKeys(std::move(keys));
    }
    return cookies_;
  }
  // No client certificates reach this host: always empty.
  Ref<StringCollection> ClientCertificate() {
    PageState& p = page();
    if (!certificate_) certificate_ = MakeRef<StringCollection>(p, std::vector<std::pair<Text, Text>>(), Text());
    return certificate_;
  }
  // Request("name"): the query string, the form, the cookies, the client certificate
  // (empty), then the server variables.
  Variant Item(const Variant& key) {
    Text name = key.Deref().ToText();
    // Form() would raise after a BinaryRead, so a null reference takes its place and the loop
    // skips it.
    bool form_readable = page().body_use != PageState::BodyUse::kBinaryRead;
    // The list is complete before the first lookup, so all of these collections are built even
    // when the query string has the name. Request("name") can thus read a url-encoded body and
    // rule out a later BinaryRead.
    for (Ref<StringCollection> c : {QueryString(), form_readable ? Form() : Ref<StringCollection>(), Cookies(),
                                    Variables()}) {
      if (c && c->Has(name)) return c->ItemObject(Variant(name));
    }
    // No collection has the name, so the query string gives its own answer for a missing item.
    return QueryString()->ItemObject(Variant(name));
  }

 private:
  Ref<StringCollection> variables_, query_, form_, cookies_, certificate_;
};

// The cast is unchecked; it holds because kMembers is used only in the type table of HostRequest.
HostRequest* Self(Dispatch* s) { return static_cast<HostRequest*>(s); }

// Item has the default member's identifier, which is what makes Request("name") reach it.
// BinaryRead passes on the dereferenced argument, so that Read can write the byte count back to
// it.
constexpr MemberInfo kMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->Item(a[0]); }},
    {u"TotalBytes", 1, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->TotalBytes(); }},
    {u"BinaryRead", 2, K::kMethod, kCount, V::kByteArray, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->Read(&a[0].Deref()); }},
    {u"ServerVariables", 3, K::kGet, {}, V::kObject, u"RequestCollection", 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self(s)->Variables()); }},
    {u"QueryString", 4, K::kGet, {}, V::kObject, u"RequestCollection", 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self(s)->QueryString()); }},
    {u"Form", 5, K::kGet, {}, V::kObject, u"RequestCollection", 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self(s)->Form()); }},
    {u"Cookies", 6, K::kGet, {}, V::kObject, u"RequestCollection", 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self(s)->Cookies()); }},
    {u"ClientCertificate", 7, K::kGet, {}, V::kObject, u"RequestCollection", 8, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Self(s)->ClientCertificate()); }},
};

// The table is made once, on the first call, and shared by all Request objects.
const TypeInfo& HostRequest::Type() {
  static const TypeInfo info{u"Request", asp::Request::kIid, kMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeRequest(PageState& page) { return Ref<Dispatch>(MakeRef<HostRequest>(page)); }

}  // namespace dorvak::host

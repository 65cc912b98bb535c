// Request, Response, Server, Session and ScriptingContext for a page, each a Dispatch with
// its own type table, so that scripts and components reach them by name alike.
#include "host/intrinsics/intrinsics.h"

#include <algorithm>
#include <cstdlib>

#include "host/http/url_path.h"
#include "host/pages/encoding.h"
#include "platform/asp/intrinsics.h"
#include "platform/automation/object.h"
#include "platform/automation/registry.h"
#include "platform/collection/keyed_list.h"

namespace dorvak::host {

// Gives a page's script its built-in objects, which MakeIntrinsics creates around one shared
// PageContext. Scripts enter through the member tables, whose lambdas call the plain methods;
// components can use the typed Status overrides, several of which wrap the same methods in
// Capture. Request collections are built on first use, while Response gathers its status, headers
// and output in the PageContext. An object can outlive its page, so methods that need a running
// page call CheckLive first. The request body serves either the form or BinaryRead, as recorded in
// body_use.
void CheckLive(const PageContext& page) {
  if (page.finished) Raise(failures::kObjectNotSet.number, u"The page that made this object has ended");
}

// Only sets the flags that mark the page as over; it does not leave the running script.
// HostResponse::End raises right after it for that.
void EndPage(PageContext& page) {
  page.control.ended = true;
  page.control.aborting = true;
}

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;
using PagePtr = std::shared_ptr<PageContext>;

constexpr ParamInfo kKey[] = {{u"key", V::kVariant}};
constexpr ParamInfo kOptionalKey[] = {{u"key", V::kVariant, false, true}};
constexpr ParamInfo kKeyValue[] = {{u"key", V::kString}, {u"value", V::kVariant}};
constexpr ParamInfo kText[] = {{u"value", V::kString}};
constexpr ParamInfo kLong[] = {{u"value", V::kLong}};
constexpr ParamInfo kAny[] = {{u"value", V::kVariant}};
// The count goes both ways: the script passes the bytes it wants, and Read writes back the number
// it got.
constexpr ParamInfo kCount[] = {{u"count", V::kVariant, true}};
constexpr ParamInfo kHeader[] = {{u"name", V::kString}, {u"value", V::kString}};
constexpr ParamInfo kName[] = {{u"name", V::kString}};
constexpr ParamInfo kIndex[] = {{u"index", V::kLong}};

// A CR or LF would end the header line and let the rest of the text pass as further headers, so
// texts bound for the response's head go through here before they are stored.
void RefuseLineBreaks(TextView t) {
  if (t.find_first_of(u"\r\n") != TextView::npos) {
    Raise(failures::kInvalidCall.number, u"A header value cannot hold a line break");
  }
}

// Because the names are copied, a script may change the collection while it loops over it without
// disturbing the loop.
Ref<Unknown> EnumerateNames(const std::vector<Text>& names) {
  // The names are copied into a list that the enumerator keeps alive through `holder`.
  struct NameList final : ObjectImpl<NameList, Unknown> {
    KeyedList<Text> list;
  };
  Ref<NameList> holder = MakeRef<NameList>();
  for (const Text& n : names) holder->list.Add(n);
  return Ref<Unknown>(holder->list.Enumerate(Ref<Unknown>(holder.get())));
}

// A collection of texts under names: QueryString, Form, Cookies, ServerVariables.
class StringCollection final : public DispatchImpl<StringCollection, asp::RequestDictionary> {
 public:
  static const TypeInfo& Type();
  // `whole` is the text that Item returns when no key is given, such as the raw query string; it
  // is kept apart because the decoded pairs could not rebuild it exactly.
  StringCollection(PagePtr page, std::vector<std::pair<Text, Text>> pairs, Text whole)
      : page_(std::move(page)), pairs_(std::move(pairs)), whole_(std::move(whole)) {}

  Status get_Item(const Variant& key, Variant* out) noexcept override {
    return Capture([&] { *out = Item(key); });
  }

  // The values under a name joined by ", ", the empty text when it is absent; a number
  // selects by position; no key gives the whole collection's text.
  Variant Item(const Variant& key) {
    CheckLive(*page_);
    const Variant& k = key.Deref();
    if (k.IsMissing()) return Variant(whole_);
    if (k.IsNumeric()) {
      Long i = k.ToLong();
      // Positions count from 1, so with three pairs 1 to 3 are valid; 0 and 4 raise instead of
      // reading outside the vector.
      if (i < 1 || i > Count()) Raise(failures::kSubscript);
      return Variant(pairs_[static_cast<size_t>(i - 1)].second);
    }
    Text name = k.ToText();
    CaseFoldEqual equal;
    Text joined;
    bool found = false;
    for (const auto& [n, v] : pairs_) {
      if (equal(n, name)) {
        // The flag, not an empty `joined`, decides on the separator, so empty values still count:
        // a=1&A=3 gives "1, 3" for "a", and a=&a=x gives ", x".
        if (found) joined += u", ";
        joined += v;
        found = true;
      }
    }
    return Variant(joined);
  }
  // Counts pairs, not distinct names: a name sent twice counts twice, and Key and NewEnum report
  // it twice as well.
  Long Count() const { return static_cast<Long>(pairs_.size()); }
  Text Key(Long i) const {
    if (i < 1 || i > Count()) Raise(failures::kSubscript);
    return pairs_[static_cast<size_t>(i - 1)].first;
  }
  Ref<Unknown> NewEnum() {
    std::vector<Text> names;
    for (const auto& p : pairs_) names.push_back(p.first);
    return EnumerateNames(names);
  }

 private:
  PagePtr page_;
  std::vector<std::pair<Text, Text>> pairs_;
  Text whole_;
};

// Item's key is optional here, which is how Request.QueryString without a key reaches the whole
// text. The casts rely on the table being used only with a StringCollection, whose Type() returns
// it.
constexpr MemberInfo kStringCollectionMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kOptionalKey, V::kString, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = static_cast<StringCollection*>(s)->Item(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = static_cast<StringCollection*>(s)->Count(); }},
    {u"Key", 2, K::kGet, kIndex, V::kString, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = static_cast<StringCollection*>(s)->Key(a[0].long_value()); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 4, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(static_cast<StringCollection*>(s)->NewEnum()); }},
};
const TypeInfo& StringCollection::Type() {
  static const TypeInfo info{u"RequestCollection", asp::RequestDictionary::kIid, kStringCollectionMembers};
  return info;
}

// Builds the server variable name of a header: "User-Agent" becomes "HTTP_USER_AGENT". The cast to
// unsigned char is needed because toupper is undefined for negative values, which a plain char can
// hold.
std::string UpperVariable(const std::string& header) {
  std::string out = "HTTP_";
  for (char c : header) out.push_back(c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

// The four collections are built when first asked for and then kept, so later calls return the
// same object and the body is not parsed twice. Each collection holds the page itself and stays
// usable after the request object is released.
class HostRequest final : public DispatchImpl<HostRequest, asp::Request> {
 public:
  static const TypeInfo& Type();
  explicit HostRequest(PagePtr page) : page_(std::move(page)) {}

  Status get_TotalBytes(Long* out) noexcept override {
    return Capture([&] { *out = TotalBytes(); });
  }
  Status BinaryRead(Variant* count, Variant* out) noexcept override {
    return Capture([&] { *out = Read(count); });
  }
  Status get_ServerVariables(Ref<asp::RequestDictionary>* out) noexcept override {
    return Capture([&] { *out = Variables(); });
  }

  Long TotalBytes() {
    CheckLive(*page_);
    // A negative body length is reported as 0.
    return static_cast<Long>(std::max<int64_t>(page_->body->length(), 0));
  }
  Variant Read(Variant* count) {
    CheckLive(*page_);
    // The form has already consumed the body by then, so a read would find nothing left; raising
    // makes the conflict visible to the script.
    if (page_->body_use == PageContext::BodyUse::kForm) {
      Raise(failures::kInvalidCall.number, u"Request.BinaryRead cannot be used after Request.Form on one request");
    }
    // Marked before any byte is read, so even a request for 0 bytes commits the body to
    // BinaryRead.
    page_->body_use = PageContext::BodyUse::kBinaryRead;
    Long asked = count->Deref().ToLong();
    std::string bytes(static_cast<size_t>(std::max<Long>(asked, 0)), '\0');
    // The buffer is made for the full count and then cut to what arrived: with 100 asked and 40
    // left, the result holds 40 bytes and the caller's count becomes 40. A negative count reads
    // nothing.
    bytes.resize(page_->body->Read(bytes.data(), bytes.size()));
    count->Deref() = Variant(static_cast<Long>(bytes.size()));
    return Variant(ByteString::Copy(bytes));
  }
  Ref<StringCollection> Variables() {
    CheckLive(*page_);
    if (!variables_) {
      const HttpRequest& r = page_->exchange->request();
      std::vector<std::pair<Text, Text>> v = {
          {u"APPL_PHYSICAL_PATH", FromUtf8(page_->root + "/")},
          {u"REQUEST_METHOD", FromUtf8(r.method)},
          {u"CONTENT_TYPE", FromUtf8(HeaderValue(r.headers, "Content-Type"))},
          {u"CONTENT_LENGTH", FromUtf8(r.content_length >= 0 ? std::to_string(r.content_length) : "0")},
          {u"QUERY_STRING", FromUtf8(r.query)},
          {u"SCRIPT_NAME", FromUtf8(page_->url_path)},
          {u"URL", FromUtf8(page_->url_path)},
          {u"PATH_INFO", FromUtf8(page_->url_path)},
          {u"PATH_TRANSLATED", FromUtf8(page_->physical_path)},
          {u"REMOTE_ADDR", FromUtf8(r.remote_addr)},
          {u"REMOTE_HOST", FromUtf8(r.remote_addr)},
          {u"SERVER_PROTOCOL", FromUtf8("HTTP/" + r.http_version)},
          {u"SERVER_SOFTWARE", u"dorvak-host"},
          {u"HTTPS", u"off"},
      };
      // Headers follow the fixed variables, each under its HTTP_ name. A header sent twice makes
      // two pairs, which Item joins with ", ".
      for (const auto& [name, value] : r.headers) v.emplace_back(FromUtf8(UpperVariable(name)), FromUtf8(value));
      variables_ = MakeRef<StringCollection>(page_, std::move(v), Text());
    }
    return variables_;
  }
  Ref<StringCollection> QueryString() {
    CheckLive(*page_);
    if (!query_) {
      const std::string& raw = page_->exchange->request().query;
      // Decoded with the code page in force at the first use; a later change of the page's code
      // page does not affect the kept collection. The raw query goes along undecoded as the whole
      // text.
      query_ = MakeRef<StringCollection>(page_, ParseUrlEncoded(raw, page_->code_page), FromUtf8(raw));
    }
    return query_;
  }
  Ref<StringCollection> Form() {
    CheckLive(*page_);
    // A form built earlier is returned even after BinaryRead: for a body that is not url-encoded,
    // Form leaves body_use alone and keeps an empty collection, so both calls can succeed in that
    // order.
    if (!form_) {
      if (page_->body_use == PageContext::BodyUse::kBinaryRead) {
        Raise(failures::kInvalidCall.number, u"Request.Form cannot be used after Request.BinaryRead on one request");
      }
      // Only a url-encoded body is read for the form; any other body is left for
      // BinaryRead, so that Request("name") before an upload's ReadDatas does no harm.
      std::string type = HeaderValue(page_->exchange->request().headers, "Content-Type");
      std::string raw;
      // A search, not a comparison, because the header may carry parameters, as in
      // "application/x-www-form-urlencoded; charset=utf-8".
      if (type.find("application/x-www-form-urlencoded") != std::string::npos) {
        // From here on BinaryRead raises, as the next line takes the rest of the body.
        page_->body_use = PageContext::BodyUse::kForm;
        raw = page_->body->ReadRest(static_cast<size_t>(std::max<int64_t>(page_->body->length(), 0)));
      }
      form_ = MakeRef<StringCollection>(page_, ParseUrlEncoded(raw, page_->code_page), DecodeBytes(raw, page_->code_page));
    }
    return form_;
  }
  // Names are read as UTF-8, while values are URL-decoded and then decoded in the page's code
  // page, matching the encoding SetCookieValue uses for values. Without a key the collection gives
  // the Cookie header as it came.
  Ref<StringCollection> Cookies() {
    CheckLive(*page_);
    if (!cookies_) {
      std::vector<std::pair<Text, Text>> pairs;
      std::string header = HeaderValue(page_->exchange->request().headers, "Cookie");
      for (const auto& [name, value] : CookiePairs(header)) {
        pairs.emplace_back(FromUtf8(name), DecodeBytes(UrlDecode(value, false), page_->code_page));
      }
      cookies_ = MakeRef<StringCollection>(page_, std::move(pairs), FromUtf8(header));
    }
    return cookies_;
  }
  // Request("name"): the query string, the form, the cookies, then the server variables.
  Variant Item(const Variant& key) {
    Text name = key.Deref().ToText();
    // The list is built in full before the loop starts, so even a name found in the query string
    // causes a url-encoded body to be read for the form, and BinaryRead raises afterwards. Once
    // BinaryRead has been used, an empty reference takes the form's place, since building the form
    // would raise.
    for (Ref<StringCollection> c : {QueryString(), page_->body_use == PageContext::BodyUse::kBinaryRead
                                                       ? Ref<StringCollection>() : Form(),
                                    Cookies(), Variables()}) {
      if (!c) continue;
      Variant v = c->Item(Variant(name));
      // The first text that is not empty wins, so a name present but empty in the query string is
      // still looked up in the form, the cookies and the server variables.
      if (!v.text_value().empty()) return v;
    }
    return Variant(Text());
  }

 private:
  PagePtr page_;
  Ref<StringCollection> variables_, query_, form_, cookies_;
};

// BinaryRead gets the dereferenced argument itself, not a copy, so the count that Read writes back
// reaches the script's variable.
constexpr MemberInfo kRequestMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kString, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = static_cast<HostRequest*>(s)->Item(a[0]); }},
    {u"TotalBytes", 1, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = static_cast<HostRequest*>(s)->TotalBytes(); }},
    {u"BinaryRead", 2, K::kMethod, kCount, V::kByteArray, {}, 3, false,
     [](Dispatch* s, Args a, Variant* r) { *r = static_cast<HostRequest*>(s)->Read(&a[0].Deref()); }},
    {u"ServerVariables", 3, K::kGet, {}, V::kObject, u"RequestCollection", 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(static_cast<HostRequest*>(s)->Variables()); }},
    {u"QueryString", 4, K::kGet, {}, V::kObject, u"RequestCollection", 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(static_cast<HostRequest*>(s)->QueryString()); }},
    {u"Form", 5, K::kGet, {}, V::kObject, u"RequestCollection", 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(static_cast<HostRequest*>(s)->Form()); }},
    {u"Cookies", 6, K::kGet, {}, V::kObject, u"RequestCollection", 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(static_cast<HostRequest*>(s)->Cookies()); }},
};
const TypeInfo& HostRequest::Type() {
  static const TypeInfo info{u"Request", asp::Request::kIid, kRequestMembers};
  return info;
}

// The destructor is protected and not virtual, so an object cannot be deleted through this
// interface; its lifetime is left to its references.
class ResponseInterface : public Dispatch {
 public:
  static constexpr Guid kIid = {0x23bc948f, 0x24bc, 0x4fe8, {0x8a, 0x7f, 0x00, 0x90, 0x0a, 0x40, 0xfb, 0x22}};

 protected:
  ~ResponseInterface() = default;
};

// Nothing is sent from here: each call changes fields of the PageContext, which is why Clear and
// Redirect can still drop output written earlier.
class HostResponse final : public DispatchImpl<HostResponse, ResponseInterface> {
 public:
  static const TypeInfo& Type();
  explicit HostResponse(PagePtr page) : page_(std::move(page)) {}

  void Write(const Variant& v) {
    CheckLive(*page_);
    const Variant& d = v.Deref();
    // Null and Empty add nothing to the output and raise no error.
    if (d.IsNull() || d.IsEmpty()) return;
    // Text becomes bytes at once, in the code page of this moment, so output can mix with
    // BinaryWrite's bytes, and a later code page change leaves earlier text as it is.
    page_->output += EncodeText(d.ToText(), page_->code_page);
  }
  void BinaryWrite(const Variant& v) {
    CheckLive(*page_);
    ByteString b = v.Deref().ToBytes();
    page_->output.append(b.view());
  }
  void SetContentType(const Text& t) {
    RefuseLineBreaks(t);
    page_->content_type = ToUtf8(t);
  }
  void SetCharset(const Text& t) {
    RefuseLineBreaks(t);
    page_->charset = ToUtf8(t);
  }
  void SetStatus(const Text& t) {
    RefuseLineBreaks(t);
    // atoi reads the leading digits: "404 Not Found" gives 404, and a text without a number gives
    // 0, which the range check refuses. The whole text, code included, is kept as the status text.
    int code = std::atoi(ToUtf8(t).c_str());
    if (code < 100 || code > 999) Raise(failures::kInvalidCall.number, u"Response.Status needs a code, as in \"404 Not Found\"");
    page_->status = code;
    page_->status_text = ToUtf8(t);
  }
  void AddHeader(const Text& name, const Text& value) {
    CheckLive(*page_);
    RefuseLineBreaks(name);
    RefuseLineBreaks(value);
    // Either a colon or a space is enough to refuse the name, since the colon is what ends a name
    // on the header line.
    if (name.empty() || name.find_first_of(u": ") != Text::npos) Raise(failures::kInvalidCall.number, u"Not a header name");
    // Appends without looking for an earlier header of that name, so adding one twice keeps both,
    // as headers such as Set-Cookie need.
    page_->headers.emplace_back(ToUtf8(name), ToUtf8(value));
  }
  // Replaces the status and drops the output so far, but headers added before stay. It does not
  // return to the script, because End raises.
  void Redirect(const Text& url) {
    CheckLive(*page_);
    RefuseLineBreaks(url);
    page_->status = 302;
    page_->status_text = "302 Object Moved";
    page_->headers.emplace_back("Location", ToUtf8(url));
    page_->output.clear();
    End();
  }
  // Ends the page at once: the script unwinds through every try/catch (see RunControl).
  void End() {
    // The flags must be set before the raise, which leaves the function; code that sees the
    // exception can then tell from them that the page is ending.
    EndPage(*page_);
    Raise(0, u"Response.End");
  }
  // Drops the output only; the status, content type and headers stay as set.
  void Clear() { page_->output.clear(); }

  PageContext& page() { return *page_; }

 private:
  PagePtr page_;
};

HostResponse* R(Dispatch* s) { return static_cast<HostResponse*>(s); }

// Properties that can be read and set have two entries with one dispatch id, told apart by the
// kind. Until a script sets Charset, reading it gives the name that belongs to the page's code
// page.
constexpr MemberInfo kResponseMembers[] = {
    {u"Write", 1, K::kMethod, kAny, V::kEmpty, {}, 1, false, [](Dispatch* s, Args a, Variant*) { R(s)->Write(a[0]); }},
    {u"BinaryWrite", 2, K::kMethod, kAny, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->BinaryWrite(a[0]); }},
    {u"ContentType", 3, K::kGet, {}, V::kString, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = FromUtf8(R(s)->page().content_type); }},
    {u"ContentType", 3, K::kLet, kText, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetContentType(a[0].text_value()); }},
    {u"Charset", 4, K::kGet, {}, V::kString, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = FromUtf8(R(s)->page().charset.value_or(CharsetName(R(s)->page().code_page))); }},
    {u"Charset", 4, K::kLet, kText, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetCharset(a[0].text_value()); }},
    {u"Status", 5, K::kGet, {}, V::kString, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = FromUtf8(R(s)->page().status_text); }},
    {u"Status", 5, K::kLet, kText, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->SetStatus(a[0].text_value()); }},
    {u"AddHeader", 6, K::kMethod, kHeader, V::kEmpty, {}, 9, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->AddHeader(a[0].text_value(), a[1].text_value()); }},
    {u"Redirect", 7, K::kMethod, kText, V::kEmpty, {}, 10, false,
     [](Dispatch* s, Args a, Variant*) { R(s)->Redirect(a[0].text_value()); }},
    {u"End", 8, K::kMethod, {}, V::kEmpty, {}, 11, false, [](Dispatch* s, Args, Variant*) { R(s)->End(); }},
    {u"Clear", 9, K::kMethod, {}, V::kEmpty, {}, 12, false, [](Dispatch* s, Args, Variant*) { R(s)->Clear(); }},
};
const TypeInfo& HostResponse::Type() {
  static const TypeInfo info{u"Response", ResponseInterface::kIid, kResponseMembers};
  return info;
}

class ServerInterface : public Dispatch {
 public:
  static constexpr Guid kIid = {0x6da75a42, 0x21e7, 0x45ac, {0x82, 0xde, 0x7c, 0x56, 0x4a, 0xb8, 0x6b, 0xc3}};

 protected:
  ~ServerInterface() = default;
};

class HostServer final : public DispatchImpl<HostServer, ServerInterface> {
 public:
  static const TypeInfo& Type();
  explicit HostServer(PagePtr page) : page_(std::move(page)) {}

  // Creates the class through the registry and, when it has page hooks, hands it the
  // page's ScriptingContext; OnEndPage follows when the page ends.
  Ref<Dispatch> CreateObject(const Text& prog_id) {
    CheckLive(*page_);
    Ref<Dispatch> object = registry::CreateObject(ToUtf8(Trim(prog_id)));
    Text names[1] = {u"OnStartPage"};
    DispId id = kDispIdUnknown;
    // The hook is optional: a class that does not know the name OnStartPage is returned as created
    // and is not added to page_objects.
    if (Succeeded(object->GetIDsOfNames(names, &id))) {
      Variant context[1] = {Variant(page_->scripting_context)};
      // Listed before the hook runs, so the page already holds the object if OnStartPage raises.
      page_->page_objects.push_back(object);
      InvokeOrThrow(object.get(), id, kDispatchMethod, context);
    }
    return object;
  }
  // Works on the text alone and does not look at the disk, so the result may name a file that does
  // not exist. On the page /shop/list.asp, "img\a.gif" becomes /shop/img/a.gif below the root,
  // while "/img/a.gif" starts from the root. An empty path gives the page's own folder, without a
  // slash at the end.
  Text MapPath(const Text& path) {
    std::string p = ToUtf8(path);
    std::replace(p.begin(), p.end(), '\\', '/');
    // Keeps everything up to and including the last slash. Without a slash, npos + 1 wraps to 0
    // and the base is empty.
    std::string base = page_->url_path.substr(0, page_->url_path.rfind('/') + 1);
    std::string url = !p.empty() && p[0] == '/' ? p : base + p;
    bool leaves = false;
    std::vector<std::string> parts = PathSegments(url, &leaves);
    // From /shop/, "../x" still maps to x below the root, but "../../x" climbs above it and
    // raises.
    if (leaves) Raise(failures::kInvalidCall.number, u"Server.MapPath: the path leaves the site");
    std::string out = page_->root;
    for (const std::string& part : parts) out += "/" + part;
    return FromUtf8(out);
  }
  Text UrlEncodeText(const Text& t) { return FromUtf8(UrlEncode(EncodeText(t, page_->code_page))); }
  Long ScriptTimeout() { return static_cast<Long>(page_->control.timeout.count()); }
  // The timeout is in whole seconds and at least 1. It is written to the page's run control, so it
  // concerns this page alone.
  void SetScriptTimeout(Long seconds) {
    if (seconds < 1) Raise(failures::kInvalidCall);
    page_->control.timeout = std::chrono::seconds(seconds);
  }

 private:
  PagePtr page_;
};

HostServer* S(Dispatch* s) { return static_cast<HostServer*>(s); }

// HTMLEncode ignores the object because its result depends on the text alone, while URLEncode
// needs the page's code page.
constexpr MemberInfo kServerMembers[] = {
    {u"CreateObject", 1, K::kMethod, kName, V::kObject, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant(S(s)->CreateObject(a[0].text_value())); }},
    {u"MapPath", 2, K::kMethod, kText, V::kString, {}, 2, false,
     [](Dispatch* s, Args a, Variant* r) { *r = S(s)->MapPath(a[0].text_value()); }},
    {u"HTMLEncode", 3, K::kMethod, kText, V::kString, {}, 3, false,
     [](Dispatch*, Args a, Variant* r) { *r = HtmlEncode(a[0].text_value()); }},
    {u"URLEncode", 4, K::kMethod, kText, V::kString, {}, 4, false,
     [](Dispatch* s, Args a, Variant* r) { *r = S(s)->UrlEncodeText(a[0].text_value()); }},
    {u"ScriptTimeout", 5, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = S(s)->ScriptTimeout(); }},
    {u"ScriptTimeout", 5, K::kLet, kLong, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { S(s)->SetScriptTimeout(a[0].long_value()); }},
};
const TypeInfo& HostServer::Type() {
  static const TypeInfo info{u"Server", ServerInterface::kIid, kServerMembers};
  return info;
}

class HostSessionContents final : public DispatchImpl<HostSessionContents, asp::SessionContents> {
 public:
  static const TypeInfo& Type();
  explicit HostSessionContents(PagePtr page) : page_(std::move(page)) {}

  // The typed entry for components, where Capture stands between an exception and the noexcept
  // boundary; scripts reach RemoveKey directly through the table.
  Status Remove(const Variant& key) noexcept override {
    return Capture([&] { RemoveKey(key); });
  }
  void RemoveKey(const Variant& key) {
    CheckLive(*page_);
    page_->session->Remove(key.Deref().ToText());
  }
  void RemoveAll() {
    CheckLive(*page_);
    page_->session->RemoveAll();
  }
  Variant Item(const Variant& key) {
    CheckLive(*page_);
    const Variant& k = key.Deref();
    // Position and range check use one snapshot of the session, so the index stays valid for the
    // value returned. Positions count from 1.
    auto contents = page_->session->Contents();
    if (k.IsNumeric()) {
      Long i = k.ToLong();
      if (i < 1 || i > static_cast<Long>(contents.size())) Raise(failures::kSubscript);
      return contents[static_cast<size_t>(i - 1)].second;
    }
    return page_->session->Get(k.ToText());
  }
  Long Count() { return static_cast<Long>(page_->session->Contents().size()); }
  Ref<Unknown> NewEnum() {
    std::vector<Text> names;
    for (auto& [k, v] : page_->session->Contents()) names.push_back(k);
    return EnumerateNames(names);
  }

 private:
  PagePtr page_;
};

HostSessionContents* C(Dispatch* s) { return static_cast<HostSessionContents*>(s); }

constexpr MemberInfo kContentsMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kKey, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = C(s)->Item(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false, [](Dispatch* s, Args, Variant* r) { *r = C(s)->Count(); }},
    {u"Remove", 2, K::kMethod, kKey, V::kEmpty, {}, 3, false, [](Dispatch* s, Args a, Variant*) { C(s)->RemoveKey(a[0]); }},
    {u"RemoveAll", 3, K::kMethod, {}, V::kEmpty, {}, 4, false, [](Dispatch* s, Args, Variant*) { C(s)->RemoveAll(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 5, true,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::FromUnknown(C(s)->NewEnum()); }},
};
const TypeInfo& HostSessionContents::Type() {
  static const TypeInfo info{u"SessionContents", asp::SessionContents::kIid, kContentsMembers};
  return info;
}

// Scripts and components end up in the same methods: the table calls Value and SetValue, and the
// Status overrides call them inside Capture, because an exception that left a noexcept function
// would terminate the process.
class HostSession final : public DispatchImpl<HostSession, asp::Session> {
 public:
  static const TypeInfo& Type();
  explicit HostSession(PagePtr page) : page_(std::move(page)) {}

  Status get_Value(const Text& key, Variant* out) noexcept override {
    return Capture([&] { *out = Value(key); });
  }
  Status put_Value(const Text& key, const Variant& value) noexcept override {
    return Capture([&] { SetValue(key, value); });
  }
  Status get_Contents(Ref<asp::SessionContents>* out) noexcept override {
    return Capture([&] { *out = Contents(); });
  }

  Variant Value(const Text& key) {
    CheckLive(*page_);
    return page_->session->Get(key);
  }
  void SetValue(const Text& key, const Variant& value) {
    CheckLive(*page_);
    page_->session->Put(key, value);
  }
  Ref<HostSessionContents> Contents() {
    CheckLive(*page_);
    // A new object each time, which is enough because it keeps no values of its own: two of them
    // act on the same session through the page.
    return MakeRef<HostSessionContents>(page_);
  }
  PageContext& page() { return *page_; }

 private:
  PagePtr page_;
};

HostSession* SS(Dispatch* s) { return static_cast<HostSession*>(s); }

// Value has the default dispatch id, so Session("k") reads it and Session("k") = v sets it. The
// id, timeout and abandon entries go straight to the page's session object.
constexpr MemberInfo kSessionMembers[] = {
    {u"Value", kDispIdValue, K::kGet, kText, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = SS(s)->Value(a[0].text_value()); }},
    {u"Value", kDispIdValue, K::kLet, kKeyValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { SS(s)->SetValue(a[0].text_value(), a[1]); }},
    {u"Contents", 1, K::kGet, {}, V::kObject, u"SessionContents", 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(SS(s)->Contents()); }},
    {u"SessionID", 2, K::kGet, {}, V::kString, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = FromUtf8(SS(s)->page().session->id()); }},
    {u"Timeout", 3, K::kGet, {}, V::kLong, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = SS(s)->page().session->TimeoutMinutes(); }},
    {u"Timeout", 3, K::kLet, kLong, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { SS(s)->page().session->SetTimeoutMinutes(a[0].long_value()); }},
    {u"Abandon", 4, K::kMethod, {}, V::kEmpty, {}, 7, false,
     [](Dispatch* s, Args, Variant*) { SS(s)->page().session->Abandon(); }},
};
const TypeInfo& HostSession::Type() {
  static const TypeInfo info{u"Session", asp::Session::kIid, kSessionMembers};
  return info;
}

// Bundles references to the page's other objects for components that receive the context in
// OnStartPage. Request and Session also have typed getters; Response and Server are reached
// through the member table.
class HostContext final : public DispatchImpl<HostContext, asp::ScriptingContext> {
 public:
  static const TypeInfo& Type();
  HostContext(Ref<Dispatch> request, Ref<Dispatch> response, Ref<Dispatch> server, Ref<Dispatch> session)
      : request_(std::move(request)), response_(std::move(response)), server_(std::move(server)),
        session_(std::move(session)) {}

  Status get_Request(Ref<asp::Request>* out) noexcept override {
    *out = request_.As<asp::Request>();
    return Status::Ok();
  }
  Status get_Session(Ref<asp::Session>* out) noexcept override {
    *out = session_.As<asp::Session>();
    return Status::Ok();
  }
  const Ref<Dispatch>& request() const { return request_; }
  const Ref<Dispatch>& response() const { return response_; }
  const Ref<Dispatch>& server() const { return server_; }
  const Ref<Dispatch>& session() const { return session_; }

 private:
  Ref<Dispatch> request_, response_, server_, session_;
};

HostContext* X(Dispatch* s) { return static_cast<HostContext*>(s); }

constexpr MemberInfo kContextMembers[] = {
    {u"Request", 1, K::kGet, {}, V::kObject, u"Request", 1, false, [](Dispatch* s, Args, Variant* r) { *r = X(s)->request(); }},
    {u"Response", 2, K::kGet, {}, V::kObject, u"Response", 2, false, [](Dispatch* s, Args, Variant* r) { *r = X(s)->response(); }},
    {u"Server", 3, K::kGet, {}, V::kObject, u"Server", 3, false, [](Dispatch* s, Args, Variant* r) { *r = X(s)->server(); }},
    {u"Session", 4, K::kGet, {}, V::kObject, u"Session", 4, false, [](Dispatch* s, Args, Variant* r) { *r = X(s)->session(); }},
};
const TypeInfo& HostContext::Type() {
  static const TypeInfo info{u"ScriptingContext", asp::ScriptingContext::kIid, kContextMembers};
  return info;
}

}  // namespace

Intrinsics MakeIntrinsics(const std::shared_ptr<PageContext>& page) {
  Intrinsics i;
  i.request = MakeRef<HostRequest>(page);
  i.response = MakeRef<HostResponse>(page);
  i.server = MakeRef<HostServer>(page);
  i.session = MakeRef<HostSession>(page);
  // Must come after the other four, because the context takes its own references to them here and
  // offers no way to set them later.
  i.context = MakeRef<HostContext>(i.request, i.response, i.server, i.session);
  // Server.CreateObject passes this context to OnStartPage, so it has to be in place before the
  // page's script runs.
  page->scripting_context = i.context;
  return i;
}

}  // namespace dorvak::host

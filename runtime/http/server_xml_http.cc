// The request object: open records the request, send performs it (whatever async says:
// a page thread waits for it either way), and the answer's members read what came back.
// Header names must be tokens and values may hold no line break, so that a page's input
// can never add a header or a request of its own.
#include "runtime/http/server_xml_http.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "platform/automation/object.h"
#include "platform/codepage/codepage.h"
#include "runtime/http/transfer.h"
#include "runtime/xml/dom.h"

namespace dorvak::runtime {
namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// Implements one scriptable request object that serves all the class names in kClasses. A page's
// call goes through the kMembers table to a ServerXmlHttp method. Open starts a fresh exchange_,
// SetRequestHeader and SetCredentials add to it, and Send fills in body, timeouts and options and
// runs Perform, whose result lands in answer_. ready_state_ enforces that order, and the reading
// members go through Answer, which raises until there is a result. The text of an answer is
// decoded by DecodeCharset.
inline constexpr FailureCode kNotReady{static_cast<Long>(0x8000000A),
                                       u"The data necessary to complete this operation is not yet available"};
inline constexpr FailureCode kNotOpen{static_cast<Long>(0xC00C0240), u"The request has not been opened"};
inline constexpr FailureCode kBadHeader{5, u"Invalid procedure call or argument: a header name must be a token and "
                                           u"a header value may not hold a line break"};
inline constexpr FailureCode kBadMethod{5, u"Invalid procedure call or argument: the method is not a token"};

// The option numbers that turn off certificate checks: setOption's
// SXH_OPTION_IGNORE_SERVER_SSL_CERT_ERROR_FLAGS and the WinHttp Option's
// SslErrorIgnoreFlags.
constexpr Long kSxhIgnoreCertFlags = 2;
constexpr Long kWinHttpIgnoreCertFlags = 4;
// WinHttpRequestOption_EnableRedirects: False stops at the first answer.
constexpr Long kWinHttpEnableRedirects = 6;

// Used for methods and header names. The bytes are those of UTF-8 text, so any non-ASCII character
// fails, as do spaces, colons and the empty string.
bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// Folds only A to Z, so the result does not depend on the locale; header names and charset names
// are compared this way.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Searches a lowercased copy but cuts the value from the original, which works because folding
// keeps every offset. For example, text/html; Charset="GBK" first gives "GBK" in its quotes and
// then GBK. Without a charset the result is empty.
std::string CharsetOf(const std::string& content_type) {
  std::string lower;
  for (char c : content_type) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = content_type.substr(at + 8);
  size_t end = value.find_first_of(";, \t");
  if (end != std::string::npos) value.resize(end);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) value = value.substr(1, value.size() - 2);
  return value;
}

// The encoding="..." of an XML declaration at the start of `bytes`, or empty.
std::string DeclaredEncoding(std::string_view bytes) {
  // This reads raw bytes before any decoding, so the declaration is found only where its
  // characters are single ASCII bytes; a UTF-16 document gives empty here.
  if (bytes.substr(0, 5) != "<?xml") return {};
  // Without a closing "?>" find returns npos, and head is then all of the bytes.
  std::string_view head = bytes.substr(0, bytes.find("?>"));
  size_t at = head.find("encoding");
  if (at == std::string_view::npos) return {};
  size_t open = head.find_first_of("'\"", at);
  if (open == std::string_view::npos) return {};
  // The value ends at the same kind of quote that opened it, so the other kind may stand inside.
  size_t close = head.find(head[open], open + 1);
  return close == std::string_view::npos ? std::string() : std::string(head.substr(open + 1, close - open - 1));
}

// Joins each two bytes into one code unit: 6F 00 in little-endian order gives U+006F. An odd last
// byte is dropped, and surrogate pairs pass through as two units.
Text Utf16(std::string_view bytes, bool big_endian) {
  Text out;
  out.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    out.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return out;
}

using RequestInterface = DispatchInterface<Guid{0x6a1c0e20, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x10}}>;

// ready_state_ is 0 before Open and after Abort, 1 once opened and 4 once answered. Timeouts and
// options are kept outside exchange_, so they outlast an Open and apply to later requests on the
// same object.
class ServerXmlHttp final : public DispatchImpl<ServerXmlHttp, RequestInterface> {
 public:
  static const TypeInfo& Type();

  // A bad method or URL raises before any member is changed, so an earlier request and its answer
  // are still there after such a failure.
  void Open(const Text& method, const Text& url, const Variant& async, const Variant& user, const Variant& password) {
    std::string m = ToUtf8(method);
    if (!IsToken(m)) Raise(kBadMethod);
    for (char& c : m) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    std::string u = ToUtf8(url);
    std::string host;
    if (!HttpUrlHost(u, &host)) {
      size_t colon = u.find("://");
      bool other_scheme = colon != std::string::npos && colon > 0;
      Raise(other_scheme ? http_failures::kProtocol : http_failures::kBadUrl);
    }
    // Starting from a new exchange drops the headers, body and login of the previous request.
    exchange_ = HttpExchange();
    exchange_.method = m;
    exchange_.url = u;
    exchange_.verify_tls = !ignore_cert_errors_;
    // An omitted, Empty or Null login leaves the field unset, so a page may pass blank variables.
    if (!user.IsMissing() && !user.Deref().IsEmpty() && !user.Deref().IsNull()) exchange_.user = ToUtf8(user.Deref().ToText());
    if (!password.IsMissing() && !password.Deref().IsEmpty() && !password.Deref().IsNull()) {
      exchange_.password = ToUtf8(password.Deref().ToText());
    }
    (void)async;
    // Without this, reading status between open and send would give the previous answer instead of
    // raising kNotReady.
    answer_.reset();
    ready_state_ = 1;
  }

  // Setting a name twice adds two entries; the earlier one is not replaced.
  void SetRequestHeader(const Text& name, const Text& value) {
    if (ready_state_ != 1) Raise(kNotOpen);
    std::string n = ToUtf8(name), v = ToUtf8(value);
    // NUL needs its own search, because the literal "\r\n" passed as a C string ends before it.
    if (!IsToken(n) || v.find_first_of("\r\n", 0) != std::string::npos || v.find('\0') != std::string::npos) {
      Raise(kBadHeader);
    }
    exchange_.headers.emplace_back(std::move(n), std::move(v));
  }

  // Chooses the body by the type of the value, then returns only when Perform has. Each Send needs
  // its own Open, since the state is 4 afterwards and the check below refuses it.
  void Send(const Variant& body) {
    if (ready_state_ != 1) Raise(kNotOpen);
    const Variant& b = body.Deref();
    std::string default_type;
    // A Send that raised leaves the state at 1, so the page may call again; this clears what the
    // first try may have put there.
    exchange_.body.clear();
    if (b.IsMissing() || b.IsEmpty() || b.IsNull()) {
      // No body.
    } else if (b.IsBytes()) {
      exchange_.body = std::string(b.bytes_value().view());
    } else if (b.IsObject()) {
      // The only objects accepted are those DomDocumentBytes can write out; others are a type
      // mismatch.
      if (!DomDocumentBytes(b.dispatch_value(), &exchange_.body)) Raise(failures::kTypeMismatch);
      default_type = "text/xml;charset=UTF-8";
    } else if (b.type() == VarType::kArray) {
      exchange_.body = std::string(b.ToBytes().view());
    } else {
      // The text goes out as UTF-8 and the default type says so. Byte bodies get no default type,
      // as their content is unknown here.
      exchange_.body = ToUtf8(b.ToText());
      default_type = "text/plain;charset=UTF-8";
    }
    // A Content-Type set by the page wins, in whatever case it was written.
    if (!default_type.empty() && !HasHeader("Content-Type")) exchange_.headers.emplace_back("Content-Type", default_type);
    // The exchange has one connect timeout, so the resolve and connect times are added: the
    // defaults 0 and 60000 give 60000. Negative values count as 0.
    exchange_.connect_timeout_ms = Timeout(connect_ms_) + Timeout(resolve_ms_);
    // One idle timeout covers both directions, so the longer is taken: 30000 and 5000 give 30000.
    // If either is 0 or less, the result is 0.
    exchange_.idle_timeout_ms = send_ms_ > 0 && receive_ms_ > 0 ? std::max(send_ms_, receive_ms_) : 0;
    // Read again here because the page may have set the option after Open.
    exchange_.verify_tls = !ignore_cert_errors_;
    auto redirects = options_.find(kWinHttpEnableRedirects);
    // Only a stored value that converts to False stops redirects; an option never set leaves the
    // limit at 10.
    exchange_.max_redirects = redirects != options_.end() && redirects->second.ToBoolean() == kFalse ? 0 : 10;
    // The state changes only after Perform returns, so an exception from it leaves the request
    // open and without an answer.
    answer_ = Perform(exchange_);
    ready_state_ = 4;
  }

  // The one gate to the answer: it raises before send and after Abort or a new Open, so callers
  // need no check of their own.
  const HttpAnswer& Answer() const {
    if (!answer_) Raise(kNotReady);
    return *answer_;
  }

  // Repeated headers are joined in their order, so values a and b give "a, b"; a name that did not
  // come back gives an empty text.
  Text ResponseHeader(const Text& name) const {
    std::string n = ToUtf8(name), joined;
    for (const auto& [key, value] : Answer().headers) {
      if (!SameAscii(key, n)) continue;
      if (!joined.empty()) joined += ", ";
      joined += value;
    }
    return FromUtf8(joined);
  }

  // The header's charset comes first, then the XML declaration, then UTF-8 by default; a
  // byte-order mark overrides them all inside DecodeCharset.
  Text ResponseText() const {
    const HttpAnswer& a = Answer();
    std::string type = ToUtf8(ResponseHeader(u"Content-Type"));
    std::string charset = CharsetOf(type);
    // An XML answer without a charset says its encoding in its declaration.
    if (charset.empty() && type.find("xml") != std::string::npos) charset = DeclaredEncoding(a.body);
    return DecodeCharset(a.body, charset);
  }

  Variant ResponseXml() const {
    const HttpAnswer& a = Answer();
    std::string type = ToUtf8(ResponseHeader(u"Content-Type"));
    // An answer labelled as something other than XML gives a new document instead of being parsed;
    // one with no Content-Type is still parsed.
    if (!type.empty() && type.find("xml") == std::string::npos) return Variant(CreateBuiltin(u"MSXML2.DOMDocument.6.0"));
    return Variant(DomDocumentFromBytes(a.body));
  }

  // WinHttp's way to give the login after Open.
  void SetCredentials(const Text& user, const Text& password) {
    // Must come between open and send: Open replaces exchange_, which would drop a login given
    // earlier.
    if (ready_state_ != 1) Raise(kNotOpen);
    exchange_.user = ToUtf8(user);
    exchange_.password = ToUtf8(password);
  }

  // Only stores the values; Send reads them, so a call after open still counts.
  void SetTimeouts(Long resolve, Long connect, Long send, Long receive) {
    resolve_ms_ = resolve;
    connect_ms_ = connect;
    send_ms_ = send;
    receive_ms_ = receive;
  }

  void SetOption(Long option, const Variant& value) {
    if (option == kSxhIgnoreCertFlags || option == kWinHttpIgnoreCertFlags) {
      // Any nonzero flag turns certificate checks off as a whole, and 0 turns them on again.
      ignore_cert_errors_ = value.Deref().ToLong() != 0;
    }
    // Every option is stored, known or not, so that GetOption returns it; Send looks up the
    // redirect option here.
    options_[option] = value.Deref();
  }
  Variant GetOption(Long option) const {
    auto hit = options_.find(option);
    return hit == options_.end() ? Variant() : hit->second;
  }

  // Leaves exchange_ as it is, but state 0 makes headers, login and send raise until the next
  // Open.
  void Abort() {
    answer_.reset();
    ready_state_ = 0;
  }

  Long ready_state_ = 0;

 private:
  static long Timeout(Long ms) { return ms > 0 ? ms : 0; }
  bool HasHeader(std::string_view name) const {
    for (const auto& h : exchange_.headers) {
      if (SameAscii(h.first, name)) return true;
    }
    return false;
  }

  HttpExchange exchange_;
  std::optional<HttpAnswer> answer_;
  // All in milliseconds.
  Long resolve_ms_ = 0, connect_ms_ = 60000, send_ms_ = 30000, receive_ms_ = 30000;
  bool ignore_cert_errors_ = false;
  std::map<Long, Variant> options_;
};

// The cast holds because kMembers is given only to the TypeInfo of ServerXmlHttp.
ServerXmlHttp* Self(Dispatch* s) { return static_cast<ServerXmlHttp*>(s); }

constexpr ParamInfo kOpenParams[] = {{u"bstrMethod", V::kString},
                                     {u"bstrUrl", V::kString},
                                     {u"varAsync", V::kVariant, false, true},
                                     {u"bstrUser", V::kVariant, false, true},
                                     {u"bstrPassword", V::kVariant, false, true}};
constexpr ParamInfo kHeaderParams[] = {{u"bstrHeader", V::kString}, {u"bstrValue", V::kString}};
constexpr ParamInfo kBodyParam[] = {{u"varBody", V::kVariant, false, true}};
constexpr ParamInfo kNameParam[] = {{u"bstrHeader", V::kString}};
constexpr ParamInfo kTimeoutParams[] = {
    {u"resolveTimeout", V::kLong}, {u"connectTimeout", V::kLong}, {u"sendTimeout", V::kLong}, {u"receiveTimeout", V::kLong}};
constexpr ParamInfo kOptionParams[] = {{u"option", V::kLong}, {u"value", V::kVariant}};
constexpr ParamInfo kOptionParam[] = {{u"option", V::kLong}};
// waitForResponse takes a timeout but does not use it: Send has already waited, so it just reports
// whether the state is 4.
constexpr ParamInfo kWaitParam[] = {{u"timeoutInSeconds", V::kVariant, false, true}};
constexpr ParamInfo kCredentialParams[] = {
    {u"UserName", V::kString}, {u"Password", V::kString}, {u"Flags", V::kVariant, false, true}};

// Each lambda indexes its arguments by their place in the parameter array named beside it, so the
// two must change together: open reads a[0] to a[4], the five of kOpenParams, and needs a slot
// even for those omitted. The get and let of Option share the number 17.
constexpr MemberInfo kMembers[] = {
    {u"open", 1, K::kMethod, kOpenParams, V::kEmpty, {}, 1, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->Open(a[0].text_value(), a[1].text_value(), a[2], a[3], a[4]); }},
    {u"setRequestHeader", 2, K::kMethod, kHeaderParams, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetRequestHeader(a[0].text_value(), a[1].text_value()); }},
    {u"send", 3, K::kMethod, kBodyParam, V::kEmpty, {}, 3, false, [](Dispatch* s, Args a, Variant*) { Self(s)->Send(a[0]); }},
    {u"status", 4, K::kGet, {}, V::kLong, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = static_cast<Long>(Self(s)->Answer().status); }},
    {u"statusText", 5, K::kGet, {}, V::kString, {}, 5, false,
     [](Dispatch* s, Args, Variant* r) { *r = FromUtf8(Self(s)->Answer().status_text); }},
    {u"responseText", 6, K::kGet, {}, V::kString, {}, 6, false,
     [](Dispatch* s, Args, Variant* r) { *r = Self(s)->ResponseText(); }},
    {u"responseBody", 7, K::kGet, {}, V::kByteArray, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = ByteString::Copy(Self(s)->Answer().body); }},
    {u"responseXML", 8, K::kGet, {}, V::kObject, {}, 8, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->ResponseXml(); }},
    {u"getResponseHeader", 9, K::kMethod, kNameParam, V::kString, {}, 9, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->ResponseHeader(a[0].text_value()); }},
    {u"getAllResponseHeaders", 10, K::kMethod, {}, V::kString, {}, 10, false,
     [](Dispatch* s, Args, Variant* r) { *r = FromUtf8(Self(s)->Answer().raw_headers); }},
    {u"setTimeouts", 11, K::kMethod, kTimeoutParams, V::kEmpty, {}, 11, false,
     [](Dispatch* s, Args a, Variant*) {
       Self(s)->SetTimeouts(a[0].long_value(), a[1].long_value(), a[2].long_value(), a[3].long_value());
     }},
    {u"setOption", 12, K::kMethod, kOptionParams, V::kEmpty, {}, 12, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetOption(a[0].long_value(), a[1]); }},
    {u"getOption", 13, K::kMethod, kOptionParam, V::kVariant, {}, 13, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->GetOption(a[0].long_value()); }},
    {u"readyState", 14, K::kGet, {}, V::kLong, {}, 14, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->ready_state_; }},
    {u"abort", 15, K::kMethod, {}, V::kEmpty, {}, 15, false, [](Dispatch* s, Args, Variant*) { Self(s)->Abort(); }},
    {u"waitForResponse", 16, K::kMethod, kWaitParam, V::kBoolean, {}, 16, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Self(s)->ready_state_ == 4); }},
    {u"Option", 17, K::kGet, kOptionParam, V::kVariant, {}, 17, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->GetOption(a[0].long_value()); }},
    {u"Option", 17, K::kLet, kOptionParams, V::kEmpty, {}, 18, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetOption(a[0].long_value(), a[1]); }},
    {u"SetCredentials", 18, K::kMethod, kCredentialParams, V::kEmpty, {}, 19, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->SetCredentials(a[0].text_value(), a[1].text_value()); }},
};

const TypeInfo& ServerXmlHttp::Type() {
  // Built on the first call and kept for the life of the process, so the returned reference stays
  // valid.
  static const TypeInfo info{u"IServerXMLHTTPRequest2", RequestInterface::kIid, kMembers};
  return info;
}

Ref<Dispatch> MakeRequest() { return Ref<Dispatch>(MakeRef<ServerXmlHttp>()); }

// All names make the same class, so a page finds setOption and Option on each of them.
constexpr BuiltinClass kClasses[] = {
    {u"MSXML2.ServerXMLHTTP", &MakeRequest},
    {u"MSXML2.ServerXMLHTTP.3.0", &MakeRequest},
    {u"MSXML2.ServerXMLHTTP.6.0", &MakeRequest},
    {u"MSXML2.XMLHTTP", &MakeRequest},
    {u"MSXML2.XMLHTTP.3.0", &MakeRequest},
    {u"MSXML2.XMLHTTP.6.0", &MakeRequest},
    {u"Microsoft.XMLHTTP", &MakeRequest},
    {u"WinHttp.WinHttpRequest.5.1", &MakeRequest},
};

// The code pages that answers name by a charset.
struct CharsetName {
  const char* name;
  int code_page;
};
// Names are matched without regard to case, and several may share a page: gb2312, gbk and cp936
// all use 936.
constexpr CharsetName kCodePages[] = {
    {"gb2312", 936},       {"gbk", 936},          {"cp936", 936},         {"big5", 950},          {"cp950", 950},
    {"euc-kr", 949},       {"ks_c_5601-1987", 949}, {"shift_jis", 932},   {"sjis", 932},          {"windows-31j", 932},
    {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252}, {"windows-1253", 1253}, {"windows-1254", 1254},
    {"windows-1255", 1255}, {"windows-1256", 1256}, {"windows-1257", 1257}, {"windows-1258", 1258},
};

}  // namespace

std::span<const BuiltinClass> HttpClasses() { return kClasses; }

// The order matters: marks are tested before any name, and each mark is cut off so that it does
// not show up in the text.
Text DecodeCharset(std::string_view bytes, std::string_view charset) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return FromUtf8(bytes.substr(3));
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16(bytes.substr(2), false);
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16(bytes.substr(2), true);
  if (SameAscii(charset, "utf-16") || SameAscii(charset, "utf-16le") || SameAscii(charset, "unicode")) {
    return Utf16(bytes, false);
  }
  if (SameAscii(charset, "utf-16be")) return Utf16(bytes, true);
  if (SameAscii(charset, "iso-8859-1") || SameAscii(charset, "latin1") || SameAscii(charset, "us-ascii")) {
    Text out;
    out.reserve(bytes.size());
    // The step through unsigned char keeps byte E9 as U+00E9; where char is signed, a direct cast
    // would give U+FFE9.
    for (char c : bytes) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return out;
  }
  for (const CharsetName& c : kCodePages) {
    if (SameAscii(charset, c.name)) return codepage::AnsiToText(bytes, c.code_page);
  }
  return FromUtf8(bytes);
}

}  // namespace dorvak::runtime

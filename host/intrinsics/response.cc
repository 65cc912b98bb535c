// Response: the page's output, its status and headers, Redirect and End.
#include <charconv>

#include "host/http/encoding.h"
#include "host/intrinsics/intrinsics.h"

namespace dorvak::host {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

constexpr ParamInfo kText[] = {{u"value", V::kString}};
constexpr ParamInfo kAny[] = {{u"value", V::kVariant}};
constexpr ParamInfo kHeader[] = {{u"name", V::kString}, {u"value", V::kString}};

void RefuseLineBreaks(TextView t) {
  if (t.find_first_of(u"\r\n") != TextView::npos) {
    Raise(failures::kInvalidCall.number, u"A header value cannot hold a line break");
  }
}

class ResponseInterface : public Dispatch {
 public:
  static constexpr Guid kIid = {0x23bc948f, 0x24bc, 0x4fe8, {0x8a, 0x7f, 0x00, 0x90, 0x0a, 0x40, 0xfb, 0x22}};

 protected:
  ~ResponseInterface() = default;
};

class HostResponse final : public DispatchImpl<HostResponse, ResponseInterface>, PageBound {
 public:
  static const TypeInfo& Type();
  explicit HostResponse(PageState& page) : PageBound(page) {}

  void Write(const Variant& v) {
    PageState& p = page();
    const Variant& d = v.Deref();
    if (d.IsNull() || d.IsEmpty()) return;
    p.output += EncodeText(d.ToText(), p.code_page);
  }
  void BinaryWrite(const Variant& v) {
    PageState& p = page();
    ByteString b = v.Deref().ToBytes();
    p.output.append(b.view());
  }
  Text ContentType() { return FromUtf8(page().content_type); }
  void SetContentType(const Text& t) {
    RefuseLineBreaks(t);
    page().content_type = ToUtf8(t);
  }
  Text Charset() {
    PageState& p = page();
    return FromUtf8(p.charset.value_or(CharsetName(p.code_page)));
  }
  void SetCharset(const Text& t) {
    RefuseLineBreaks(t);
    page().charset = ToUtf8(t);
  }
  Text StatusText() { return FromUtf8(page().status_text); }
  void SetStatus(const Text& t) {
    PageState& p = page();
    RefuseLineBreaks(t);
    std::string text = ToUtf8(t);
    int code = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    bool ends_well = end == text.data() + text.size() || *end == ' ';
    if (error != std::errc() || !ends_well || code < 100 || code > 999) {
      Raise(failures::kInvalidCall.number, u"Response.Status needs a code, as in \"404 Not Found\"");
    }
    p.status = code;
    p.status_text = text;
  }
  void AddHeader(const Text& name, const Text& value) {
    PageState& p = page();
    RefuseLineBreaks(name);
    RefuseLineBreaks(value);
    if (name.empty() || name.find_first_of(u": ") != Text::npos) Raise(failures::kInvalidCall.number, u"Not a header name");
    p.headers.emplace_back(ToUtf8(name), ToUtf8(value));
  }
  void Redirect(const Text& url) {
    PageState& p = page();
    RefuseLineBreaks(url);
    p.status = 302;
    p.status_text = "302 Object Moved";
    p.headers.emplace_back("Location", ToUtf8(url));
    p.output.clear();
    End();
  }
  // Ends the page at once: the script unwinds through every try/catch (see RunControl).
  void End() {
    page().control->Abort(RunControl::Stop::kEnded);
    Raise(0, u"Response.End");
  }
  void Clear() { page().output.clear(); }
};

HostResponse* Self(Dispatch* s) { return static_cast<HostResponse*>(s); }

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
};

const TypeInfo& HostResponse::Type() {
  static const TypeInfo info{u"Response", ResponseInterface::kIid, kMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeResponse(PageState& page) { return Ref<Dispatch>(MakeRef<HostResponse>(page)); }

}  // namespace dorvak::host

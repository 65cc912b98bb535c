// RegExp over PCRE2 (its 16-bit library, on the page's own texts).
#include "host/engines/vbscript/regexp.h"

// Gives page script a regular-expression object whose properties, methods and results are reached
// through Automation member tables. Setting a property that affects matching drops the compiled
// pattern, and the next Test, Execute or Replace compiles it again before searching. Find leaves
// the offsets of the latest match in one shared PCRE2 match block; Next, CurrentMatch and Expand
// read them from there, so they must run before the next Find. Execute copies each match into
// objects of its own, which therefore do not depend on the subject or on later searches.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <memory>
#include <vector>

#include "platform/automation/object.h"
#include "platform/collection/keyed_list.h"

namespace dorvak::host::vbscript {

namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// Backtracking past this many steps ends a match with an error instead of holding the
// page's thread: a pattern such as (a+)+b on a long text would run for years.
constexpr uint32_t kMatchLimit = 10'000'000;

inline constexpr FailureCode kSyntax{5017, u"Syntax error in regular expression"};

// PCRE2 reads the text where it stands, without a copy. The cast relies on char16_t and PCRE2's
// 16-bit unit having the same width, and the text must stay alive and unchanged during the call.
PCRE2_SPTR16 Units(const Text& t) { return reinterpret_cast<PCRE2_SPTR16>(t.data()); }

// A collection of Variants, counted from 0, for Matches and SubMatches.
template <class Interface>
class ListObject final : public DispatchImpl<ListObject<Interface>, Interface> {
 public:
  static const TypeInfo& Type();
  KeyedList<Variant> list;

  // Converts the index first, then raises an invalid-call error outside 0 to Count - 1: with three
  // items, 0, 1 and 2 are accepted, -1 and 3 are not.
  Variant Item(const Variant& index) const {
    Long i = index.ToLong();
    if (i < 0 || i >= list.Count()) Raise(failures::kInvalidCall);
    return list.At(static_cast<size_t>(i));
  }
};

class MatchesInterface : public Dispatch {
 public:
  static constexpr Guid kIid = {0x3f1b2a20, 0x5c4e, 0x4d7a, {0x9b, 0x31, 0x6e, 0x20, 0x8a, 0x11, 0x52, 0x10}};
  static constexpr const char16_t* kName = u"IMatchCollection2";
};
class SubMatchesInterface : public Dispatch {
 public:
  static constexpr Guid kIid = {0x3f1b2a21, 0x5c4e, 0x4d7a, {0x9b, 0x31, 0x6e, 0x20, 0x8a, 0x11, 0x52, 0x11}};
  static constexpr const char16_t* kName = u"ISubMatches";
};

constexpr ParamInfo kIndex[] = {{u"index", V::kVariant}};

template <class Interface>
ListObject<Interface>* ListOf(Dispatch* s) {
  // Unchecked: valid only because a member table is handed out by the type it belongs to, so s is
  // a ListObject of this same Interface.
  return static_cast<ListObject<Interface>*>(s);
}

template <class Interface>
constexpr MemberInfo kListMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kIndex, V::kVariant, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ListOf<Interface>(s)->Item(a[0]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = ListOf<Interface>(s)->list.Count(); }},
    {u"NewEnum", kDispIdNewEnum, K::kGet, {}, V::kUnknown, {}, 3, true,
     [](Dispatch* s, Args, Variant* r) {
       auto* self = ListOf<Interface>(s);
       *r = Variant::FromUnknown(Ref<Unknown>(self->list.Enumerate(Ref<Unknown>(static_cast<Dispatch*>(self)))));
     }},
};

template <class Interface>
const TypeInfo& ListObject<Interface>::Type() {
  static const TypeInfo info{Interface::kName, Interface::kIid, kListMembers<Interface>};
  return info;
}

using Matches = ListObject<MatchesInterface>;
using SubMatches = ListObject<SubMatchesInterface>;

using MatchInterface = DispatchInterface<Guid{0x3f1b2a22, 0x5c4e, 0x4d7a, {0x9b, 0x31, 0x6e, 0x20, 0x8a, 0x11, 0x52, 0x12}}>;

// One match, filled by CurrentMatch. Length is worked out from value when asked, so the two cannot
// disagree; first_index counts UTF-16 units from 0.
class Match final : public DispatchImpl<Match, MatchInterface> {
 public:
  static const TypeInfo& Type();
  Text value;
  Long first_index = 0;
  Ref<SubMatches> submatches = MakeRef<SubMatches>();
};

Match* MatchOf(Dispatch* s) { return static_cast<Match*>(s); }

constexpr MemberInfo kMatchMembers[] = {
    {u"Value", kDispIdValue, K::kGet, {}, V::kString, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = MatchOf(s)->value; }},
    {u"FirstIndex", 1, K::kGet, {}, V::kLong, {}, 2, false,
     [](Dispatch* s, Args, Variant* r) { *r = MatchOf(s)->first_index; }},
    {u"Length", 2, K::kGet, {}, V::kLong, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = static_cast<Long>(MatchOf(s)->value.size()); }},
    {u"SubMatches", 3, K::kGet, {}, V::kObject, {}, 4, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(MatchOf(s)->submatches); }},
};

const TypeInfo& Match::Type() {
  static const TypeInfo info{u"IMatch2", MatchInterface::kIid, kMatchMembers};
  return info;
}

using RegExpInterface = DispatchInterface<Guid{0x3f1b2a23, 0x5c4e, 0x4d7a, {0x9b, 0x31, 0x6e, 0x20, 0x8a, 0x11, 0x52, 0x13}}>;

struct CodeFree {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataFree {
  void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
struct ContextFree {
  void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};

class RegExp final : public DispatchImpl<RegExp, RegExpInterface> {
 public:
  static const TypeInfo& Type();

  Text pattern;
  bool ignore_case = false;
  bool global = false;
  bool multiline = false;

  // Only code_ is dropped: its being null is what tells Compile to build again, and Compile then
  // replaces the match block and the context as well.
  void Changed() { code_.reset(); }

  bool Test(const Text& subject) {
    Compile();
    return Find(subject, 0);
  }

  Ref<Matches> Execute(const Text& subject) {
    Compile();
    Ref<Matches> out = MakeRef<Matches>();
    size_t at = 0;
    // at may equal the length, so that an empty match at the very end is still found; Next then
    // moves past the length and ends the loop.
    while (at <= subject.size() && Find(subject, at)) {
      out->list.Add(Variant(ObjectResult(CurrentMatch(subject))));
      if (!global) break;
      at = Next(subject);
    }
    return out;
  }

  Text Replace(const Text& subject, const Text& replacement) {
    Compile();
    Text out;
    // copied is the end of the last match replaced, which differs from at after an empty match.
    // Replacing x* by - in "ab" with global set matches emptily at 0, 1 and 2; each letter stepped
    // over is picked up by the next append, and the result is -a-b-.
    size_t at = 0, copied = 0;
    while (at <= subject.size() && Find(subject, at)) {
      PCRE2_SIZE* v = pcre2_get_ovector_pointer_16(data_.get());
      out.append(subject, copied, v[0] - copied);
      Expand(subject, replacement, &out);
      copied = v[1];
      if (!global) break;
      at = Next(subject);
    }
    out.append(subject, copied, Text::npos);
    return out;
  }

 private:
  void Compile() {
    if (code_) return;
    // These lean toward JavaScript's rules: a back reference to a group that took no part matches
    // as empty, $ does not match before a final line break unless multiline is on, and a text with
    // unpaired surrogates can be searched instead of failing.
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY |
                       PCRE2_MATCH_UNSET_BACKREF;
    if (ignore_case) options |= PCRE2_CASELESS;
    if (multiline) options |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile_16(Units(pattern), pattern.size(), options, &error, &offset, nullptr));
    if (!code_) Raise(kSyntax);
    // Sized from the compiled pattern, so there is a pair of offsets for the whole match and one
    // for each group; it has to be made after the pattern is compiled.
    data_.reset(pcre2_match_data_create_from_pattern_16(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create_16(nullptr));
    if (!data_ || !context_) Raise(failures::kOutOfMemory);
    pcre2_set_match_limit_16(context_.get(), kMatchLimit);
  }

  bool Find(const Text& subject, size_t from) {
    int rc = pcre2_match_16(code_.get(), Units(subject), subject.size(), from, 0, data_.get(), context_.get());
    // No match is an ordinary false. Reaching one of the limits on a match's work becomes an
    // out-of-stack error and any other PCRE2 failure an invalid call, so that the page sees script
    // errors and not PCRE2 codes.
    if (rc >= 0) return true;
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
      Raise(failures::kOutOfStack);
    }
    Raise(failures::kInvalidCall);
  }

  // Where the next search starts: after the match, or one further after an empty one.
  size_t Next(const Text& subject) const {
    PCRE2_SIZE* v = pcre2_get_ovector_pointer_16(data_.get());
    if (v[1] > v[0]) return v[1];
    // An empty match would be found again at the same place for ever, so the search moves on one
    // unit, or two where one would land between the halves of a surrogate pair: from 0 to 2 when
    // the text starts with such a pair.
    size_t next = v[1] + 1;
    if (next < subject.size() && (subject[next - 1] & 0xFC00) == 0xD800 && (subject[next] & 0xFC00) == 0xDC00) ++next;
    return next;
  }

  Ref<Match> CurrentMatch(const Text& subject) const {
    PCRE2_SIZE* v = pcre2_get_ovector_pointer_16(data_.get());
    uint32_t pairs = pcre2_get_ovector_count_16(data_.get());
    uint32_t groups = 0;
    pcre2_pattern_info_16(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    Ref<Match> m = MakeRef<Match>();
    m->value = subject.substr(v[0], v[1] - v[0]);
    m->first_index = static_cast<Long>(v[0]);
    // Each group gets an entry, a default Variant where it took no part, so that positions hold:
    // SubMatches(0) is group 1 in any case. For (a)|(b) matching "b" the list has two entries and
    // only the second is text.
    for (uint32_t g = 1; g <= groups; ++g) {
      if (g < pairs && v[2 * g] != PCRE2_UNSET) {
        m->submatches->list.Add(Variant(subject.substr(v[2 * g], v[2 * g + 1] - v[2 * g])));
      } else {
        m->submatches->list.Add(Variant());
      }
    }
    return m;
  }

  // $& the match, $1 to $99 a group, $` before it, $' after it, $$ a dollar.
  void Expand(const Text& subject, const Text& replacement, Text* out) const {
    PCRE2_SIZE* v = pcre2_get_ovector_pointer_16(data_.get());
    uint32_t pairs = pcre2_get_ovector_count_16(data_.get());
    uint32_t groups = 0;
    pcre2_pattern_info_16(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    for (size_t i = 0; i < replacement.size(); ++i) {
      char16_t c = replacement[i];
      if (c != u'$' || i + 1 >= replacement.size()) {
        out->push_back(c);
        continue;
      }
      char16_t n = replacement[i + 1];
      if (n == u'$') {
        out->push_back(u'$');
        ++i;
      } else if (n == u'&') {
        out->append(subject, v[0], v[1] - v[0]);
        ++i;
      } else if (n == u'`') {
        out->append(subject, 0, v[0]);
        ++i;
      } else if (n == u'\'') {
        out->append(subject, v[1], Text::npos);
        ++i;
      } else if (n >= u'0' && n <= u'9') {
        uint32_t g = n - u'0';
        size_t used = 1;
        // Two digits win only if such a group exists: with 12 groups $12 is group 12, but with 3
        // groups it is group 1 followed by the character 2.
        if (i + 2 < replacement.size() && replacement[i + 2] >= u'0' && replacement[i + 2] <= u'9') {
          uint32_t two = g * 10 + (replacement[i + 2] - u'0');
          if (two >= 1 && two <= groups) g = two, used = 2;
        }
        // No such group, as in $0, or $7 with two groups: the $ is written and the digits follow
        // as plain text in the next rounds.
        if (g < 1 || g > groups) {
          out->push_back(c);
          continue;
        }
        // A group that took no part adds nothing, though its reference is still consumed.
        if (g < pairs && v[2 * g] != PCRE2_UNSET) out->append(subject, v[2 * g], v[2 * g + 1] - v[2 * g]);
        i += used;
      } else {
        out->push_back(c);
      }
    }
  }

  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, DataFree> data_;
  std::unique_ptr<pcre2_match_context, ContextFree> context_;
};

RegExp* Self(Dispatch* s) { return static_cast<RegExp*>(s); }

constexpr ParamInfo kText[] = {{u"value", V::kString}};
constexpr ParamInfo kBool[] = {{u"value", V::kBoolean}};
// replace is declared as a Variant so that ReplacementText sees the value as the page gave it and
// does the conversion itself.
constexpr ParamInfo kReplace[] = {{u"source", V::kString}, {u"replace", V::kVariant}};

// The replacement as text, converted as a text parameter converts: a Boolean is its
// number (True is "-1"), not its name.
Text ReplacementText(const Variant& value) {
  const Variant& v = value.Deref();
  if (v.type() == VarType::kBoolean) return v.long_value() != 0 ? u"-1" : u"0";
  if (v.IsNull()) Raise(failures::kInvalidNull);
  return v.ToText();
}

// The get and let entries of a property share one id. Pattern, IgnoreCase and Multiline go into
// the compiled pattern and call Changed when set; Global only steers the loops in Execute and
// Replace, so the compiled pattern stays.
constexpr MemberInfo kMembers[] = {
    {u"Pattern", kDispIdValue, K::kGet, {}, V::kString, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = Self(s)->pattern; }},
    {u"Pattern", kDispIdValue, K::kLet, kText, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) {
       Self(s)->pattern = a[0].text_value();
       Self(s)->Changed();
     }},
    {u"IgnoreCase", 1, K::kGet, {}, V::kBoolean, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Self(s)->ignore_case); }},
    {u"IgnoreCase", 1, K::kLet, kBool, V::kEmpty, {}, 4, false,
     [](Dispatch* s, Args a, Variant*) {
       Self(s)->ignore_case = a[0].ToBoolean() != 0;
       Self(s)->Changed();
     }},
    {u"Global", 2, K::kGet, {}, V::kBoolean, {}, 5, false, [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Self(s)->global); }},
    {u"Global", 2, K::kLet, kBool, V::kEmpty, {}, 6, false,
     [](Dispatch* s, Args a, Variant*) { Self(s)->global = a[0].ToBoolean() != 0; }},
    {u"Multiline", 3, K::kGet, {}, V::kBoolean, {}, 7, false,
     [](Dispatch* s, Args, Variant* r) { *r = Variant::Bool(Self(s)->multiline); }},
    {u"Multiline", 3, K::kLet, kBool, V::kEmpty, {}, 8, false,
     [](Dispatch* s, Args a, Variant*) {
       Self(s)->multiline = a[0].ToBoolean() != 0;
       Self(s)->Changed();
     }},
    {u"Test", 4, K::kMethod, kText, V::kBoolean, {}, 9, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Variant::Bool(Self(s)->Test(a[0].text_value())); }},
    {u"Execute", 5, K::kMethod, kText, V::kObject, {}, 10, false,
     [](Dispatch* s, Args a, Variant* r) { *r = ObjectResult(Self(s)->Execute(a[0].text_value())); }},
    {u"Replace", 6, K::kMethod, kReplace, V::kString, {}, 11, false,
     [](Dispatch* s, Args a, Variant* r) { *r = Self(s)->Replace(a[0].text_value(), ReplacementText(a[1])); }},
};

const TypeInfo& RegExp::Type() {
  static const TypeInfo info{u"IRegExp2", RegExpInterface::kIid, kMembers};
  return info;
}

}  // namespace

Ref<Dispatch> MakeRegExp() { return Ref<Dispatch>(MakeRef<RegExp>()); }

bool IsRegExpClass(TextView progid) { return Lower(progid) == u"vbscript.regexp"; }

}  // namespace dorvak::host::vbscript

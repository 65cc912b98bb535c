// The locales SetLocale knows, and numbers as text in them.
#include "host/engines/vbscript/locale.h"

#include "platform/automation/failures.h"

namespace dorvak::host::vbscript {

// Holds the table of known locales and turns numbers into text and back with the running thread's
// entry. While a FollowedLocale lives, conversions compare the page's identifier with the cached
// entry and look it up again when the two differ. SetLocale writes both the entry and the page's
// identifier, so that neither drags the other back. The state is thread-local, so no locks are
// taken.
struct LocaleInfo {
  Long id;
  const char16_t* name;
  char16_t decimal;
  char16_t group;
};

namespace {

constexpr LocaleInfo kLocales[] = {
    {1033, u"en-us", u'.', u','}, {2057, u"en-gb", u'.', u','}, {4105, u"en-ca", u'.', u','},
    {3081, u"en-au", u'.', u','}, {1046, u"pt-br", u',', u'.'}, {2070, u"pt-pt", u',', u'.'},
    {1031, u"de-de", u',', u'.'}, {3079, u"de-at", u',', u'.'}, {1036, u"fr-fr", u',', u' '},
    {3082, u"es-es", u',', u'.'}, {1034, u"es-es_tradnl", u',', u'.'}, {2058, u"es-mx", u'.', u','},
    {1040, u"it-it", u',', u'.'}, {1043, u"nl-nl", u',', u'.'}, {1053, u"sv-se", u',', u' '},
    {1049, u"ru-ru", u',', u' '}, {1045, u"pl-pl", u',', u' '}, {1041, u"ja-jp", u'.', u','},
    {2052, u"zh-cn", u'.', u','}, {1042, u"ko-kr", u'.', u','},
};

thread_local const LocaleInfo* current = &kLocales[0];
// The page's locale identifier that the thread follows; null: none.
thread_local Long* followed = nullptr;

const LocaleInfo* Find(Long id) {
  for (const LocaleInfo& l : kLocales) {
    if (l.id == id) return &l;
  }
  return nullptr;
}

// The locale conversions use: the page's, when it has changed to one this engine knows.
const LocaleInfo& Current() {
  if (followed != nullptr && *followed != current->id) {
    if (const LocaleInfo* l = Find(*followed)) current = l;
  }
  return *current;
}

}  // namespace

Long CurrentLocale() { return followed != nullptr ? *followed : current->id; }

// The initializers save the outer state before the body overwrites it. current drops back to 1033
// first, so a page identifier missing from the table means English, not the outer page's locale.
FollowedLocale::FollowedLocale(Long* page_locale) : followed_before_(followed), current_before_(current) {
  followed = page_locale;
  current = &kLocales[0];
  Current();
}

FollowedLocale::~FollowedLocale() {
  followed = followed_before_;
  current = current_before_;
}

Long SetCurrentLocale(const Variant& locale) {
  Long before = CurrentLocale();
  const Variant& v = locale.Deref();
  const LocaleInfo* chosen = nullptr;
  for (const LocaleInfo& l : kLocales) {
    if (v.IsText() ? Lower(Trim(v.text_value())) == l.name : v.ToLong() == l.id) {
      chosen = &l;
      break;
    }
  }
  // 0 asks for the system's locale: this host's is English (United States).
  if (chosen == nullptr && !v.IsText() && v.ToLong() == 0) chosen = &kLocales[0];
  // Raised before any state changes, so a failed SetLocale leaves the locale as it was.
  if (chosen == nullptr) Raise(failures::kInvalidCall);
  current = chosen;
  if (followed != nullptr) *followed = chosen->id;
  return before;
}

Text LocaleText(const Variant& value) {
  const Variant& v = value.Deref();
  Text t = v.ToText();
  VarType type = v.type();
  if (Current().decimal != u'.' && (type == VarType::kDouble || type == VarType::kSingle || type == VarType::kCurrency)) {
    for (char16_t& c : t) {
      if (c == u'.') c = Current().decimal;
    }
  }
  return t;
}

// Drops group characters and turns the decimal into a dot: under 1046 "1.234,5" becomes "1234.5".
// On false *out is untouched and the caller converts the text itself.
bool LocaleNumber(const Text& text, double* out) {
  if (Current().decimal == u'.') return false;
  Text english;
  for (char16_t c : text) {
    if (c == Current().group) continue;
    english.push_back(c == Current().decimal ? u'.' : c);
  }
  try {
    *out = Variant(english).ToDouble();
    return true;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace dorvak::host::vbscript

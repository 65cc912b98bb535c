// The locales SetLocale knows, and numbers as text in them.
#include "host/engines/vbscript/locale.h"

#include "platform/automation/failures.h"

namespace dorvak::host::vbscript {

namespace {

struct LocaleInfo {
  Long id;
  const char16_t* name;
  char16_t decimal;
  char16_t group;
};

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

}  // namespace

Long CurrentLocale() { return current->id; }

void ResetLocale() { current = &kLocales[0]; }

Long SetCurrentLocale(const Variant& locale) {
  Long before = current->id;
  const Variant& v = locale.Deref();
  for (const LocaleInfo& l : kLocales) {
    bool match = v.IsText() ? Lower(Trim(v.text_value())) == l.name : v.ToLong() == l.id;
    if (match) {
      current = &l;
      return before;
    }
  }
  // 0 asks for the system's locale: this host's is English (United States).
  if (!v.IsText() && v.ToLong() == 0) {
    current = &kLocales[0];
    return before;
  }
  Raise(failures::kInvalidCall);
}

Text LocaleText(const Variant& value) {
  const Variant& v = value.Deref();
  Text t = v.ToText();
  VarType type = v.type();
  if (current->decimal != u'.' && (type == VarType::kDouble || type == VarType::kSingle || type == VarType::kCurrency)) {
    for (char16_t& c : t) {
      if (c == u'.') c = current->decimal;
    }
  }
  return t;
}

bool LocaleNumber(const Text& text, double* out) {
  if (current->decimal == u'.') return false;
  Text english;
  for (char16_t c : text) {
    if (c == current->group) continue;
    english.push_back(c == current->decimal ? u'.' : c);
  }
  try {
    *out = Variant(english).ToDouble();
    return true;
  } catch (const Failure&) {
    return false;
  }
}

}  // namespace dorvak::host::vbscript

// The locale a page sets with SetLocale, Response.LCID or Session.LCID: which character
// separates a number's fraction when the engine turns numbers into text and text into
// numbers (CStr(1.5) is "1,5" under 1046). A page runs on one thread, so the locale is the
// running thread's; a run follows its page's locale identifier, and one without a page
// starts in English (United States), 1033.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_LOCALE_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_LOCALE_H_

#include "platform/automation/variant.h"

namespace dorvak::host::vbscript {

inline constexpr Long kDefaultLocale = 1033;

struct LocaleInfo;

Long CurrentLocale();
// Sets the locale from an identifier (1046) or a name ("pt-br"); the one before. An
// identifier or name this engine does not know is 5.
Long SetCurrentLocale(const Variant& locale);

// While it lives, the thread's locale is the page's (`page_locale`, the identifier that
// Response.LCID and Session.LCID set; null: none, and the run starts in 1033): a change
// the page makes there is seen by the next conversion, and SetLocale changes it there
// too. The locale before it is back when it goes (a page that Server.Execute ran ends).
class FollowedLocale {
 public:
  explicit FollowedLocale(Long* page_locale);
  ~FollowedLocale();
  FollowedLocale(const FollowedLocale&) = delete;
  FollowedLocale& operator=(const FollowedLocale&) = delete;

 private:
  Long* followed_before_;
  const LocaleInfo* current_before_;
};

// A value as text, its fraction separated as the locale separates it.
Text LocaleText(const Variant& v);
// A text as a number where the locale writes numbers otherwise than English does ("2,5"
// under 1046); false where the ordinary conversion applies.
bool LocaleNumber(const Text& text, double* out);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_LOCALE_H_

// The locale a page sets with SetLocale: which character separates a number's fraction
// when the engine turns numbers into text and text into numbers (CStr(1.5) is "1,5"
// under 1046). A page runs on one thread, so the locale is the running thread's; each run
// starts in English (United States), 1033.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_LOCALE_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_LOCALE_H_

#include "platform/automation/variant.h"

namespace dorvak::host::vbscript {

inline constexpr Long kDefaultLocale = 1033;

Long CurrentLocale();
// Sets the locale from an identifier (1046) or a name ("pt-br"); the one before. An
// identifier or name this engine does not know is 5.
Long SetCurrentLocale(const Variant& locale);
void ResetLocale();

// A value as text, its fraction separated as the locale separates it.
Text LocaleText(const Variant& v);
// A text as a number where the locale writes numbers otherwise than English does ("2,5"
// under 1046); false where the ordinary conversion applies.
bool LocaleNumber(const Text& text, double* out);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_LOCALE_H_

// The RegExp object of VBScript pages (New RegExp, CreateObject("VBScript.RegExp")):
// Pattern, IgnoreCase, Global, Multiline, Test, Execute with its Matches, Match and
// SubMatches, and Replace, over PCRE2 with the options that make it match as JavaScript
// does.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_REGEXP_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_REGEXP_H_

#include "platform/automation/dispatch.h"

namespace dorvak::host::vbscript {

Ref<Dispatch> MakeRegExp();

// Whether a class name is RegExp's ("VBScript.RegExp", any letter case).
bool IsRegExpClass(TextView progid);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_REGEXP_H_

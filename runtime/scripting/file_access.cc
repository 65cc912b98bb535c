// Allowed paths and path texts.
#include "runtime/scripting/file_access.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/filesystem/filesystem.h"
#include "runtime/settings.h"

namespace dorvak::runtime {
namespace {

// Turns a page's path text into an absolute form and then into a POSIX path the host allows, and
// joins or takes apart path texts without touching the disk. AbsolutePath tidies the text through
// Segments and Joined; AllowedPath takes that result through the drive map and then the check on
// the real path, raising when either refuses. The functions that split a path rest on LastPart,
// which keeps a drive's "C:" out of the last part.
bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
// Only the colon in second place is tested, so "1:\x" counts as a drive path too; the drive map
// decides later whether it leads anywhere.
bool IsDrivePath(TextView p) { return p.size() >= 2 && p[1] == u':'; }

// The path's segments with "." dropped and ".." taking one back (never above the start).
std::vector<TextView> Segments(TextView rest) {
  // The segments are views into rest, so the caller's text must outlive them.
  std::vector<TextView> out;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSep(rest[end])) ++end;
    TextView s = rest.substr(start, end - start);
    if (s == u"..") {
      if (!out.empty()) out.pop_back();
    } else if (!s.empty() && s != u".") {
      out.push_back(s);
    }
    start = end + 1;
  }
  return out;
}

Text Joined(Text head, const std::vector<TextView>& segments, char16_t sep) {
  for (size_t i = 0; i < segments.size(); ++i) {
    if (i > 0 || (head.empty() || !IsSep(head.back()))) head += sep;
    head += segments[i];
  }
  return head;
}

}  // namespace

Text AbsolutePath(TextView path) {
  if (IsDrivePath(path)) {
    // Only the drive letter changes case. "c:x\..\b/" becomes "C:\b": what follows the colon is
    // taken from the drive's root, with or without a separator.
    Text head{static_cast<char16_t>(path[0] >= u'a' && path[0] <= u'z' ? path[0] - 32 : path[0]), u':', u'\\'};
    return Joined(head, Segments(path.substr(2)), u'\\');
  }
  Text base;
  if (path.empty() || !IsSep(path[0])) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) base = FromUtf8(cwd);
    base += u'/';
  }
  base += path;
  Text out = Joined(u"/", Segments(base), u'/');
  return out;
}

std::string AllowedPath(TextView path) {
  Text absolute = AbsolutePath(path);
  std::optional<std::string> posix = fs::ToPosix(absolute);
  if (!posix) Raise(failures::kPathNotFound);
  std::optional<std::string> real = AllowedRealPath(OnDisk(*posix));
  if (!real) Raise(failures::kPermissionDenied);
  return *real;
}

bool TryAllowedPath(TextView path, std::string* posix) {
  // AllowedPath raises before the assignment, so *posix keeps its old value when the answer is
  // false.
  try {
    *posix = AllowedPath(path);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

char16_t SeparatorOf(TextView path) {
  if (IsDrivePath(path)) return u'\\';
  if (path.find(u'\\') == TextView::npos && path.find(u'/') != TextView::npos) return u'/';
  return u'\\';
}

Text JoinPath(TextView folder, TextView name) {
  if (folder.empty()) return Text(name);
  if (name.empty()) return Text(folder);
  Text out(folder);
  bool folder_ends = IsSep(out.back()) || (out.size() == 2 && out[1] == u':');
  if (!folder_ends && !IsSep(name[0])) out += SeparatorOf(folder);
  if (folder_ends && IsSep(name[0])) name.remove_prefix(1);
  out += name;
  return out;
}

namespace {
// The end of the path without trailing separators, and where its last part starts.
void LastPart(TextView path, size_t* start, size_t* end) {
  size_t e = path.size();
  // For "C:\a\b\" the end is 6 and the start 5, leaving "b"; for "C:\" both stop at 2, which tells
  // callers there is no last part.
  size_t floor = IsDrivePath(path) ? 2 : 0;
  while (e > floor && IsSep(path[e - 1])) --e;
  size_t s = e;
  while (s > floor && !IsSep(path[s - 1])) --s;
  *start = s;
  *end = e;
}
}  // namespace

Text FileNameOf(TextView path) {
  size_t s, e;
  LastPart(path, &s, &e);
  return Text(path.substr(s, e - s));
}

Text ParentOf(TextView path) {
  size_t s, e;
  LastPart(path, &s, &e);
  if (s == e) return Text();
  size_t p = s;
  size_t floor = IsDrivePath(path) ? 2 : 0;
  while (p > floor && IsSep(path[p - 1])) --p;
  if (p == floor) {
    // The parent is the root: "C:\" or "/" keep their separator.
    if (s > floor) return Text(path.substr(0, floor + 1));
    return Text(path.substr(0, floor));
  }
  return Text(path.substr(0, p));
}

Text ExtensionOf(TextView path) {
  Text name = FileNameOf(path);
  // A leading dot counts like any other: ".config" has the extension "config" and an empty base
  // name.
  size_t dot = name.find_last_of(u'.');
  return dot == Text::npos ? Text() : name.substr(dot + 1);
}

Text BaseNameOf(TextView path) {
  Text name = FileNameOf(path);
  size_t dot = name.find_last_of(u'.');
  return dot == Text::npos ? name : name.substr(0, dot);
}

Text DriveOf(TextView path) { return IsDrivePath(path) ? Text(path.substr(0, 2)) : Text(); }

bool MatchesWildcard(TextView pattern, TextView name) {
  size_t p = 0, n = 0, star = TextView::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || LowerChar(pattern[p]) == LowerChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      // Remembers the latest "*" and lets it take nothing at first; each later mismatch makes it
      // take one more character. With "a*c" and "abcc", the star starts at 1, fails on "b", then
      // on the leftover last "c", and matches once it has taken "bc".
      star = p++;
      mark = n;
    } else if (star != TextView::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

bool HasWildcard(TextView path) { return FileNameOf(path).find_first_of(u"*?") != Text::npos; }

}  // namespace dorvak::runtime

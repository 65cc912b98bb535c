// Parsing and applying Filter and Find criteria.
#include "runtime/adodb/criteria.h"

#include <cmath>

#include "platform/automation/dates.h"
#include "platform/automation/failures.h"
#include "runtime/adodb/odbc.h"

namespace dorvak::runtime::adodb {
namespace {

// Turns criteria text into clauses and tests values against them. Reader moves through the text
// with at_ as its cursor, which its Take helpers advance only on a match, and text that does not
// fit ends in Bad, which raises and does not return. The result is a list of OR groups whose
// clauses are joined by AND, so a row is kept when some group has all its clauses pass Matches.
// Matches settles Null first, then relies on LikeMatch or CompareValues.
[[noreturn]] void Bad(TextView text, const char16_t* why) {
  Raise(ado_errors::kInvalidArgument.number, Text(u"The criteria \"") + Text(text) + u"\" " + why);
}

class Reader {
 public:
  explicit Reader(TextView text) : text_(text) {}

  Criteria Read() {
    // Starting with one empty group means out.back() is valid for the first clause. "a = 1 AND b =
    // 2 OR c = 3" becomes two groups, {a, b} and {c}. Parentheses are stepped over, so the
    // grouping comes from AND and OR alone.
    Criteria out(1);
    for (;;) {
      Blanks();
      while (Take(u"(")) Blanks();
      out.back().push_back(ReadClause());
      Blanks();
      while (Take(u")")) Blanks();
      if (at_ >= text_.size()) break;
      if (TakeWord(u"AND")) continue;
      if (TakeWord(u"OR")) {
        out.emplace_back();
        continue;
      }
      Bad(text_, u"has something after a clause that is neither AND nor OR");
    }
    return out;
  }

 private:
  Clause ReadClause() {
    Clause c;
    Blanks();
    if (Take(u"[")) {
      size_t end = text_.find(u']', at_);
      if (end == TextView::npos) Bad(text_, u"has a [ without its ]");
      c.field = Text(text_.substr(at_, end - at_));
      at_ = end + 1;
    } else {
      size_t start = at_;
      // An unbracketed name stops at a blank or at an operator, so "size>5" needs no spaces, while
      // a name that contains a space has to be written in brackets.
      while (at_ < text_.size() && text_[at_] != u' ' && text_[at_] != u'=' && text_[at_] != u'<' &&
             text_[at_] != u'>') {
        ++at_;
      }
      c.field = Text(text_.substr(start, at_ - start));
    }
    if (c.field.empty()) Bad(text_, u"names no field");
    Blanks();
    // Two-character operators come first: if "<" were tried before "<=", the "=" would be left
    // over and read as the start of the value.
    for (const char16_t* op : {u"<=", u">=", u"<>", u"=", u"<", u">"}) {
      if (Take(op)) {
        c.op = op;
        break;
      }
    }
    if (c.op.empty()) {
      if (!TakeWord(u"LIKE")) Bad(text_, u"has no operator (=, <>, <, >, <=, >=, LIKE)");
      c.op = u"LIKE";
    }
    Blanks();
    c.value = ReadValue();
    return c;
  }

  Variant ReadValue() {
    if (at_ >= text_.size()) Bad(text_, u"ends before its value");
    char16_t q = text_[at_];
    if (q == u'\'' || q == u'"' || q == u'#') {
      ++at_;
      Text v;
      for (;;) {
        if (at_ >= text_.size()) Bad(text_, u"has a value without its closing mark");
        if (text_[at_] == q) {
          // A doubled quote stands for one quote inside the value, so 'it''s' yields it's. Dates
          // have no such escape and end at the next #.
          if (q != u'#' && at_ + 1 < text_.size() && text_[at_ + 1] == q) {
            v += q;
            at_ += 2;
            continue;
          }
          ++at_;
          break;
        }
        v += text_[at_++];
      }
      if (q != u'#') return Variant(v);
      double serial = 0;
      if (!ParseDateText(v, &serial)) Bad(text_, u"has a date that cannot be read");
      return Variant::Date(serial);
    }
    // A bare value also ends at ")", which stays unread for Read to step over.
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] != u' ' && text_[at_] != u')') ++at_;
    Text word(text_.substr(start, at_ - start));
    if (Lower(word) == u"null") return Variant::Null();
    std::string digits = ToUtf8(word);
    char* end = nullptr;
    double d = std::strtod(digits.c_str(), &end);
    // The number must use up the whole word, so "5x" is refused. The empty check is separate
    // because for an empty word strtod stops at its end as well.
    if (digits.empty() || end != digits.c_str() + digits.size()) Bad(text_, u"has a value that is neither quoted nor a number");
    return Variant(d);
  }

  void Blanks() {
    while (at_ < text_.size() && (text_[at_] == u' ' || text_[at_] == u'\t')) ++at_;
  }
  bool Take(TextView s) {
    if (text_.substr(at_, s.size()) != s) return false;
    at_ += s.size();
    return true;
  }
  bool TakeWord(TextView w) {
    if (at_ + w.size() > text_.size() || Lower(text_.substr(at_, w.size())) != Lower(w)) return false;
    // The word has to end here, so that a longer word beginning with OR or AND is not split.
    if (at_ + w.size() < text_.size() && text_[at_ + w.size()] != u' ' && text_[at_ + w.size()] != u'(') return false;
    at_ += w.size();
    return true;
  }

  TextView text_;
  size_t at_ = 0;
};

bool IsNumberLike(const Variant& v) { return v.IsNumeric() || v.type() == VarType::kDate || v.type() == VarType::kBoolean; }

}  // namespace

Criteria ParseCriteria(TextView text) { return Reader(text).Read(); }

int CompareValues(const Variant& a_in, const Variant& b_in) {
  const Variant& a = a_in.Deref();
  const Variant& b = b_in.Deref();
  // Null against 0 gives 0 - 1 = -1, two Nulls give 0, and 0 against Null gives 1.
  if (a.IsNull() || b.IsNull()) return (a.IsNull() ? 0 : 1) - (b.IsNull() ? 0 : 1);
  if (IsNumberLike(a) && IsNumberLike(b)) {
    double x = a.ToDouble(), y = b.ToDouble();
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (IsNumberLike(a) != IsNumberLike(b)) {
    // A number against a text that reads as one compares as numbers.
    const Variant& text = IsNumberLike(a) ? b : a;
    std::string s = ToUtf8(text.ToText());
    char* end = nullptr;
    double t = std::strtod(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size()) {
      double n = (IsNumberLike(a) ? a : b).ToDouble();
      // The operands go back into the caller's order, whichever side was the text, so that the
      // sign stays right: 9 against "10" gives x = 9, y = 10 and -1.
      double x = IsNumberLike(a) ? n : t, y = IsNumberLike(a) ? t : n;
      return x < y ? -1 : x > y ? 1 : 0;
    }
  }
  Text x = Lower(a.ToText()), y = Lower(b.ToText());
  return x.compare(y) < 0 ? -1 : x == y ? 0 : 1;
}

bool LikeMatch(TextView text, TextView pattern) {
  // Iterative matching with one remembered "any run" position.
  size_t t = 0, p = 0, star = TextView::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == u'_' || pattern[p] == u'?' || LowerChar(pattern[p]) == LowerChar(text[t]))) {
      ++t;
      ++p;
    } else if (p < pattern.size() && (pattern[p] == u'*' || pattern[p] == u'%')) {
      star = p++;
      mark = t;
    } else if (star != TextView::npos) {
      // On a mismatch the last run takes in one more character and matching resumes after it. With
      // "aXbXc" and "a*b*c", the first run grows over X until b fits, and the second does the same
      // before c. Remembering the latest run is enough, since an earlier one could gain nothing by
      // growing.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == u'*' || pattern[p] == u'%')) ++p;
  return p == pattern.size();
}

bool Matches(const Clause& c, const Variant& value) {
  const Variant& v = value.Deref();
  // Only = and <> have a meaning against NULL; any other operator matches nothing.
  if (c.value.IsNull()) return c.op == u"=" ? v.IsNull() : c.op == u"<>" ? !v.IsNull() : false;
  // A Null value fails every clause with a non-null operand, even <>, so "name <> 'x'" drops rows
  // without a name.
  if (v.IsNull()) return false;
  if (c.op == u"LIKE") return LikeMatch(v.ToText(), c.value.ToText());
  int r = CompareValues(v, c.value);
  if (c.op == u"=") return r == 0;
  if (c.op == u"<>") return r != 0;
  if (c.op == u"<") return r < 0;
  if (c.op == u">") return r > 0;
  if (c.op == u"<=") return r <= 0;
  // ReadClause stores no operators beyond those tested above and ">=", so this is the ">=" case.
  return r >= 0;
}

}  // namespace dorvak::runtime::adodb

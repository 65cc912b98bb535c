// The tokenizer and the rewriting of call assignments.
#include "host/engines/jscript/call_assign.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace dorvak::host::jscript {

namespace {

// Rewrites assignments to a call as __let calls, working on tokens so that text inside strings,
// comments and regular expressions is not taken for code. Tokenize cuts the script into pieces
// that join back to the same text, blanks included. RewriteCallAssignments looks for a ")"
// followed by "=", walks back to the callee and forward to the end of the statement, and replaces
// that stretch. It then calls itself on the right-hand side and on the rest of the script, each
// time tokenizing afresh.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || (c & 0x80); }
bool IsIdentPart(char c) { return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Serves two questions: whether a slash after the word opens a regular expression, and whether an
// expression may begin after it.
const std::set<std::string>& KeywordsBeforeExpression() {
  static const std::set<std::string> words = {"return", "typeof", "instanceof", "in",   "of",   "new",  "delete",
                                              "void",   "throw",  "case",       "do",   "else", "yield"};
  return words;
}

// These words can stand before a "(" without being the name of something called, so they are
// refused as a callee.
const std::set<std::string>& StatementKeywords() {
  static const std::set<std::string> words = {"if",    "while", "for",    "switch", "catch", "with",
                                              "function", "return", "typeof", "new", "delete", "void"};
  return words;
}

// Punctuators, longest first.
const char* const kPunctuators[] = {">>>=", "===", "!==", "**=", "<<=", ">>=", ">>>", "&&", "||", "==", "!=", "<=",
                                    ">=",   "+=",  "-=",  "*=",  "/=",  "%=",  "&=",  "|=", "^=", "++", "--", "<<",
                                    ">>",   "=>",  "**"};

bool Significant(const Token& t) { return t.kind != Token::kSpace && t.kind != Token::kNewline && t.kind != Token::kComment; }

// A slash after a value divides, as in "b / c"; after an operator, a keyword such as return, or at
// the start of the script it opens a literal. A closing bracket counts as the end of a value.
bool RegexAllowedAfter(const Token* previous) {
  if (previous == nullptr) return true;
  if (previous->kind == Token::kIdentifier) return KeywordsBeforeExpression().count(previous->text) > 0;
  if (previous->kind == Token::kNumber || previous->kind == Token::kString || previous->kind == Token::kRegExp) {
    return false;
  }
  return previous->text != ")" && previous->text != "]" && previous->text != "}";
}

int Newlines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

std::vector<Token> Tokenize(const std::string& code) {
  std::vector<Token> tokens;
  long previous = -1;  // the last significant token
  size_t i = 0;
  auto push = [&](Token::Kind kind, size_t end) {
    tokens.push_back({kind, code.substr(i, end - i)});
    i = end;
  };
  while (i < code.size()) {
    char c = code[i];
    size_t count_before = tokens.size();
    if (c == '\n') {
      push(Token::kNewline, i + 1);
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      size_t j = i;
      while (j < code.size() && (code[j] == ' ' || code[j] == '\t' || code[j] == '\r' || code[j] == '\f' || code[j] == '\v')) ++j;
      push(Token::kSpace, j);
    } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      size_t j = code.find('\n', i);
      // The line break stays out of the comment and becomes its own token, because it may end a
      // right-hand side.
      push(Token::kComment, j == std::string::npos ? code.size() : j);
    } else if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      size_t j = code.find("*/", i + 2);
      push(Token::kComment, j == std::string::npos ? code.size() : j + 2);
    } else if (c == '"' || c == '\'') {
      // A backslash takes the next character with it, so an escaped quote does not close the
      // string. That step can pass the end of the code, hence the limit when the token is pushed.
      size_t j = i + 1;
      while (j < code.size() && code[j] != c && code[j] != '\n') j += code[j] == '\\' ? 2 : 1;
      push(Token::kString, std::min(j + 1, code.size()));
    } else if (c == '/' && RegexAllowedAfter(previous < 0 ? nullptr : &tokens[previous])) {
      size_t j = i + 1;
      // Inside [...] a slash is an ordinary character: /[/]/ is one literal, closed by its last
      // slash.
      bool in_class = false;
      while (j < code.size() && code[j] != '\n' && (in_class || code[j] != '/')) {
        if (code[j] == '\\') ++j;
        else if (code[j] == '[') in_class = true;
        else if (code[j] == ']') in_class = false;
        ++j;
      }
      j = std::min(j + 1, code.size());
      while (j < code.size() && IsIdentPart(code[j])) ++j;  // flags
      push(Token::kRegExp, j);
    } else if (IsIdentStart(c)) {
      size_t j = i;
      while (j < code.size() && IsIdentPart(code[j])) ++j;
      push(Token::kIdentifier, j);
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '.' && i + 1 < code.size() && std::isdigit(static_cast<unsigned char>(code[i + 1])))) {
      // A loose reading is enough: 0x1F and 1.5e3 are one token each, while 1e+5 becomes three
      // that join back unchanged.
      size_t j = i;
      while (j < code.size() && (IsIdentPart(code[j]) || code[j] == '.')) ++j;
      push(Token::kNumber, j);
    } else {
      size_t len = 1;
      // The first match wins, so longer ones must come first. "==", "===" and "=>" have to be
      // whole tokens, or their "=" would look like an assignment.
      for (const char* p : kPunctuators) {
        if (code.compare(i, std::char_traits<char>::length(p), p) == 0) {
          len = std::char_traits<char>::length(p);
          break;
        }
      }
      push(Token::kPunctuator, i + len);
    }
    if (tokens.size() > count_before && Significant(tokens.back())) previous = static_cast<long>(tokens.size()) - 1;
  }
  return tokens;
}

namespace {

bool IsPunct(const Token& t, const char* p) { return t.kind == Token::kPunctuator && t.text == p; }

// Whether the token after a line break continues the expression before it.
bool Continues(const Token& next) {
  // "++" and "--" are absent because after a line break they begin a new statement.
  static const std::set<std::string> binary = {".",  "+",  "-",  "*",  "/",   "%",   "?",  ":",  "&&", "||",
                                               "&",  "|",  "^",  "==", "!=",  "===", "!==", "<",  ">",  "<=",
                                               ">=", "(",  "[",  ",",  "<<",  ">>",  ">>>", "**"};
  if (next.kind == Token::kPunctuator) return binary.count(next.text) > 0;
  return next.kind == Token::kIdentifier && (next.text == "instanceof" || next.text == "in");
}

// An operator at the end of a line, as in "x" +, leaves the expression open, so the line break
// after it ends nothing.
bool EndsExpression(const Token& last) {
  if (last.kind == Token::kPunctuator) return last.text == ")" || last.text == "]" || last.text == "}";
  return true;
}

// Whether the significant token at `k` lets an expression statement begin after it: a
// punctuator that ends or opens a statement, a keyword before an expression, or the ")"
// of if (...), while (...), for (...) or with (...).
bool StartsStatement(const std::vector<Token>& t, const std::vector<size_t>& sig, size_t k) {
  const Token& before = t[sig[k]];
  if (before.kind == Token::kIdentifier) return KeywordsBeforeExpression().count(before.text) > 0;
  if (before.kind != Token::kPunctuator) return false;
  // A "." here means that the chain hangs on something other than a plain name: in f(1).b(2) = v
  // it would start at b and lose f(1), so the code is left as written.
  if (before.text == "." || before.text == "]") return false;
  if (before.text != ")") return true;
  int depth = 0;
  // Walks back from this ")" to its "(" and reads the word before it: in if (ok) S("k") = 1 that
  // word is "if", so S begins a statement.
  for (size_t j = k + 1; j-- > 0;) {
    if (IsPunct(t[sig[j]], ")")) ++depth;
    if (IsPunct(t[sig[j]], "(") && --depth == 0) {
      if (j == 0) return false;
      const std::string& keyword = t[sig[j - 1]].text;
      return keyword == "if" || keyword == "while" || keyword == "for" || keyword == "with";
    }
  }
  return false;
}

std::string Join(const std::vector<Token>& t, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += t[i].text;
  return s;
}

}  // namespace

// Handles the first assignment it finds and returns from inside the loop; the recursive calls deal
// with later ones. Code without any comes back unchanged.
std::string RewriteCallAssignments(const std::string& code) {
  std::vector<Token> t = Tokenize(code);
  std::vector<size_t> sig;  // indexes of significant tokens
  for (size_t i = 0; i < t.size(); ++i) {
    if (Significant(t[i])) sig.push_back(i);
  }
  for (size_t s = 1; s < sig.size(); ++s) {
    if (!IsPunct(t[sig[s]], "=") || !IsPunct(t[sig[s - 1]], ")")) continue;
    // The matching "(".
    int depth = 0;
    size_t open = s - 1;
    bool found = false;
    for (size_t k = s; k-- > 0;) {
      if (IsPunct(t[sig[k]], ")")) ++depth;
      if (IsPunct(t[sig[k]], "(") && --depth == 0) {
        open = k;
        found = true;
        break;
      }
    }
    // With "(" as the first token there is no callee before it, and open - 1 would wrap round.
    if (!found || open == 0) continue;
    // The callee: identifier ( "." identifier )*, or such a call itself called
    // (Response.Cookies("c")("k") = v: the default member of what the call gives).
    size_t chain_end = open - 1;
    // Zero can mean "none", since a closing bracket with a match before it is never the first
    // token.
    size_t called_end = 0;  // the ")" of that inner call, when there is one
    if (IsPunct(t[sig[chain_end]], ")")) {
      int inner = 0;
      bool matched = false;
      // For Response.Cookies("c")("k") this steps over ("c"), leaving chain_end on Cookies. Just
      // one such call is stepped over; if another ")" comes before it, the identifier test below
      // refuses it.
      for (size_t k = chain_end + 1; k-- > 0;) {
        if (IsPunct(t[sig[k]], ")")) ++inner;
        if (IsPunct(t[sig[k]], "(") && --inner == 0) {
          called_end = chain_end;
          // When k is 0 this wraps round, but matched is then false and the value is not used, as
          // with (g)(b) = c.
          chain_end = k - 1;
          matched = k > 0;
          break;
        }
      }
      if (!matched) continue;
    }
    if (t[sig[chain_end]].kind != Token::kIdentifier || StatementKeywords().count(t[sig[chain_end]].text)) continue;
    size_t chain_start = chain_end;
    // Goes back two tokens at a time, a "." and a name: for a.b.c it starts at c and stops at a.
    while (chain_start >= 2 && IsPunct(t[sig[chain_start - 1]], ".") && t[sig[chain_start - 2]].kind == Token::kIdentifier) {
      chain_start -= 2;
    }
    if (chain_start >= 1 && !StartsStatement(t, sig, chain_start - 1)) continue;
    // The right-hand side: to the end of the statement, without the blanks around it.
    size_t rhs_begin = sig[s] + 1;
    while (rhs_begin < t.size() && t[rhs_begin].kind == Token::kSpace) ++rhs_begin;
    size_t rhs_end = t.size();
    int nesting = 0;
    for (size_t i = rhs_begin; i < t.size(); ++i) {
      const Token& tok = t[i];
      if (tok.kind == Token::kPunctuator) {
        if (tok.text == "(" || tok.text == "[" || tok.text == "{") ++nesting;
        if (tok.text == ")" || tok.text == "]" || tok.text == "}") {
          // A closing bracket that was not opened within the value belongs to the code around it,
          // such as the "}" of { S("k") = [1, 2] }.
          if (nesting == 0) {
            rhs_end = i;
            break;
          }
          --nesting;
        }
        if (nesting == 0 && tok.text == ";") {
          rhs_end = i;
          break;
        }
      }
      if (tok.kind == Token::kNewline && nesting == 0) {
        // Follows the spirit of automatic semicolon insertion: the break ends the value if the
        // token before it can end an expression and the one after it cannot go on with it. If
        // nothing stands between "=" and the break, last stays null and the value is sought on the
        // next line.
        const Token* last = nullptr;
        for (size_t k = i; k-- > rhs_begin;) {
          if (Significant(t[k])) {
            last = &t[k];
            break;
          }
        }
        const Token* next = nullptr;
        for (size_t k = i + 1; k < t.size(); ++k) {
          if (Significant(t[k])) {
            next = &t[k];
            break;
          }
        }
        if (last != nullptr && EndsExpression(*last) && (next == nullptr || !Continues(*next))) {
          rhs_end = i;
          break;
        }
      }
    }
    while (rhs_end > rhs_begin && t[rhs_end - 1].kind == Token::kSpace) --rhs_end;
    std::string object;
    std::string name;
    if (called_end != 0) {
      // The whole inner call is the object, and the empty name selects the default member of its
      // result.
      object = Join(t, sig[chain_start], sig[called_end] + 1);
    } else if (chain_start == chain_end) {
      object = t[sig[chain_end]].text;
    } else {
      // Stops before the last ".", so a.b.c(x, y) gives the object a.b and the name c.
      object = Join(t, sig[chain_start], sig[chain_end - 1]);
      name = t[sig[chain_end]].text;
    }
    std::string args = Join(t, sig[open] + 1, sig[s - 1]);
    std::string rhs = RewriteCallAssignments(Join(t, rhs_begin, rhs_end));
    std::string original = Join(t, sig[chain_start], rhs_end);
    std::string replacement = "__let(" + object + ", \"" + name + "\", [" + args + "], " + rhs + ")";
    // Line breaks between the rewritten parts are lost, so they are added after the call to keep
    // later lines at their numbers: S("a"), a break, then = 1 has one break, its replacement none,
    // so one is added.
    replacement += std::string(std::max(0, Newlines(original) - Newlines(replacement)), '\n');
    return Join(t, 0, sig[chain_start]) + replacement + RewriteCallAssignments(Join(t, rhs_end, t.size()));
  }
  return code;
}

}  // namespace dorvak::host::jscript

// The VBScript lexer: one small reader per kind of token, each called where the first
// character says it begins.
#include "host/engines/vbscript/lexer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "platform/automation/dates.h"

namespace dorvak::host::vbscript {

namespace {

// Turns the blocks of a page, or one string of code, into a flat list of tokens that ends with an
// end token. Code() walks one text: it looks at the character under the cursor, and the reader for
// that kind of token pushes the token and moves the cursor past it. The list and the line number
// belong to the caller and carry on from block to block, while the text and the cursor are reset
// by Code(). Malformed text throws a SyntaxError with the current line, so no partial list is
// returned.
bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
// Returns 99 for what is no digit, which is above any base used here, so a single "< base" test
// both checks a digit and ends a loop, also on the '\0' that At() gives past the end.
int DigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Every keyword and context word by its lower-case spelling.
Tok WordOf(const std::string& key) {
  static const std::unordered_map<std::string, Tok> kWords = {
      {"and", Tok::kAnd},         {"byref", Tok::kByRef},     {"byval", Tok::kByVal},     {"call", Tok::kCall},
      {"case", Tok::kCase},       {"class", Tok::kClass},     {"const", Tok::kConst},     {"dim", Tok::kDim},
      {"do", Tok::kDo},           {"each", Tok::kEach},       {"else", Tok::kElse},       {"elseif", Tok::kElseIf},
      {"empty", Tok::kEmpty},     {"end", Tok::kEndWord},     {"eqv", Tok::kEqv},         {"erase", Tok::kErase},
      {"exit", Tok::kExit},       {"false", Tok::kFalse},     {"for", Tok::kFor},         {"function", Tok::kFunction},
      {"goto", Tok::kGoto},       {"if", Tok::kIf},           {"imp", Tok::kImp},         {"in", Tok::kIn},
      {"is", Tok::kIs},           {"let", Tok::kLet},         {"loop", Tok::kLoop},       {"me", Tok::kMe},
      {"mod", Tok::kMod},         {"new", Tok::kNew},         {"next", Tok::kNext},       {"not", Tok::kNot},
      {"nothing", Tok::kNothing}, {"null", Tok::kNull},       {"on", Tok::kOn},           {"option", Tok::kOption},
      {"or", Tok::kOr},           {"preserve", Tok::kPreserve}, {"private", Tok::kPrivate}, {"public", Tok::kPublic},
      {"redim", Tok::kReDim},     {"resume", Tok::kResume},   {"select", Tok::kSelect},   {"set", Tok::kSet},
      {"sub", Tok::kSub},         {"then", Tok::kThen},       {"to", Tok::kTo},           {"true", Tok::kTrue},
      {"until", Tok::kUntil},     {"wend", Tok::kWend},       {"while", Tok::kWhile},     {"with", Tok::kWith},
      {"xor", Tok::kXor},         {"default", Tok::kDefault}, {"error", Tok::kError},     {"explicit", Tok::kExplicit},
      {"get", Tok::kGet},         {"property", Tok::kProperty}, {"step", Tok::kStep},     {"stop", Tok::kStop},
  };
  auto it = kWords.find(key);
  return it == kWords.end() ? Tok::kName : it->second;
}

// An integer written in the page: Integer when it fits, then Long, then Double.
Variant IntegerLiteral(double v) {
  // The sign is a token of its own, so v is never negative here: -32768 arrives as a minus and
  // 32768, which is already a Long.
  if (v >= -32768 && v <= 32767) return Variant::Int16(static_cast<Integer>(v));
  if (v >= -2147483648.0 && v <= 2147483647.0) return Variant(static_cast<Long>(v));
  return Variant(v);
}

class Lexer {
 public:
  explicit Lexer(std::vector<Token>& out) : out_(out) {}

  // code := { blank | newline | comment | continuation | token }
  void Code(const std::string& s, int& line) {
    s_ = &s;
    i_ = 0;
    line_ = &line;
    // The start of a text counts as following a blank, so a ".5" there reads as a number.
    space_ = true;
    while (i_ < s.size()) {
      char c = s[i_];
      if (IsBlank(c)) {
        ++i_;
        space_ = true;
      } else if (c == '\n') {
        // Pushed before the line is counted, so the end-of-line token carries the number of the
        // line it ends.
        Push(Tok::kEol);
        ++line;
        ++i_;
        space_ = true;
      } else if (c == '\'') {
        SkipComment();
      } else if (c == '_' && Continuation()) {
        space_ = true;
      } else {
        One(c);
        // Tests the character the token began with, as the cursor has moved on. A colon starts a
        // new statement, so what follows it counts as spaced.
        space_ = c == ':';
      }
    }
  }

  // The reference returned is good only until the next push, which may move the vector's storage.
  // The word starts equal to the kind; Word() overwrites it for names that are also context words.
  Token& Push(Tok kind, int line, bool space) {
    Token& t = out_.emplace_back();
    t.kind = kind;
    t.word = kind;
    t.line = line;
    t.space_before = space;
    return t;
  }

 private:
  Token& Push(Tok kind) { return Push(kind, *line_, space_); }
  const std::string& s() const { return *s_; }
  char At(size_t i) const { return i < s().size() ? s()[i] : '\0'; }
  [[noreturn]] void Fail(const char* message) const { throw SyntaxError{*line_, message}; }

  void SkipComment() {
    while (i_ < s().size() && s()[i_] != '\n') ++i_;
  }

  // "_" then only blanks to the end of the line joins the next line to this one.
  bool Continuation() {
    size_t j = i_ + 1;
    if (j < s().size() && !IsBlank(s()[j]) && s()[j] != '\n') return false;
    while (j < s().size() && IsBlank(s()[j])) ++j;
    if (j < s().size() && s()[j] != '\n') Fail("Invalid character");
    // Steps over the newline without pushing an end of line, which is what joins the two lines,
    // yet still counts it. At the end of the text there is nothing to join and the underscore is
    // simply dropped.
    if (j < s().size()) ++*line_, ++j;
    i_ = j;
    return true;
  }

  // One token, by its first character.
  void One(char c) {
    if (c == ':') return Push(Tok::kColon), void(++i_);
    if (c == '"') return QuotedText();
    if (c == '#') return DateLiteral();
    if (c == '[') return BracketedName();
    // A dot directly after a name is a member access, so "a.5" gives a name, a dot and a number,
    // while "a .5" gives a name and the number 0.5.
    if (IsDigit(c) || (c == '.' && IsDigit(At(i_ + 1)) && (space_ || out_.empty() || out_.back().kind != Tok::kName))) {
      return Number();
    }
    if (c == '&' && StartsRadix()) return Radix();
    if (IsNameStart(static_cast<unsigned char>(c))) return Word();
    Symbol(c);
  }

  // text := '"' { char | '""' } '"'
  void QuotedText() {
    std::string raw;
    ++i_;
    while (true) {
      if (i_ >= s().size() || s()[i_] == '\n') Fail("Unterminated string constant");
      if (s()[i_] == '"') {
        // On a doubled quote the cursor moves to the second one, which is then stored as text:
        // "a""b" yields a"b.
        if (At(i_ + 1) != '"') break;
        ++i_;
      }
      raw.push_back(s()[i_++]);
    }
    ++i_;
    // The bytes are converted in one go at the end, so a character of several bytes is not split.
    Push(Tok::kString).text = FromUtf8(raw);
  }

  // date := '#' text-of-a-date '#'
  void DateLiteral() {
    size_t end = s().find('#', i_ + 1);
    size_t eol = s().find('\n', i_ + 1);
    // With no newline left, eol is npos, the largest value, so only a newline before the closing
    // "#" fails the test.
    if (end == std::string::npos || end > eol) Fail("Syntax error");
    double serial = 0;
    if (!ParseDateText(FromUtf8(s().substr(i_ + 1, end - i_ - 1)), &serial)) Fail("Syntax error");
    Push(Tok::kDate).value = Variant::Date(serial);
    i_ = end + 1;
  }

  // [any text]: a name, whatever it spells.
  void BracketedName() {
    size_t end = s().find(']', i_ + 1);
    if (end == std::string::npos || s().find('\n', i_ + 1) < end) Fail("Expected ']'");
    std::string word = s().substr(i_ + 1, end - i_ - 1);
    // Both kind and word stay kName, so [end] is not taken for a keyword.
    Token& t = Push(Tok::kName);
    t.text = FromUtf8(word);
    t.key = NameKey(t.text);
    i_ = end + 1;
  }

  // name := letter { letter | digit | "_" }; a keyword when it spells one (after "." it is
  // a member's name, whatever it spells).
  void Word() {
    size_t start = i_;
    while (i_ < s().size() && IsNameChar(static_cast<unsigned char>(s()[i_]))) ++i_;
    std::string word = s().substr(start, i_ - start);
    std::string key = NameKey(FromUtf8(word));
    // After a dot, "rem" is a member's name and must not swallow the rest of the line as a
    // comment.
    bool after_dot = !out_.empty() && out_.back().kind == Tok::kDot;
    if (key == "rem" && !after_dot) return SkipComment();
    Tok w = WordOf(key);
    // A word from the table that is not reserved is pushed as a name but keeps its table entry in
    // word, so both readings stay open.
    Token& t = Push(IsReservedWord(w) ? w : Tok::kName);
    t.word = w;
    t.key = std::move(key);
    t.text = FromUtf8(word);
  }

  // number := digits [ "." digits ] [ "e" [sign] digits ] [ type-character ]
  void Number() {
    size_t start = i_;
    bool fraction = false;
    while (IsDigit(At(i_))) ++i_;
    if (At(i_) == '.') {
      fraction = true;
      ++i_;
      while (IsDigit(At(i_))) ++i_;
    }
    if (At(i_) == 'e' || At(i_) == 'E') {
      // Looks ahead without moving the cursor, because the "e" is an exponent only when digits
      // follow: "1end" gives the number 1 and then the word "end".
      size_t j = i_ + 1;
      if (At(j) == '+' || At(j) == '-') ++j;
      if (IsDigit(At(j))) {
        fraction = true;
        i_ = j;
        while (IsDigit(At(i_))) ++i_;
      }
    }
    double v = std::strtod(s().substr(start, i_ - start).c_str(), nullptr);
    if (std::isinf(v)) Fail("Overflow");
    Token& t = Push(Tok::kNumber);
    t.value = fraction ? Variant(v) : IntegerLiteral(v);
    char type = At(i_);
    if (type == '#' || type == '!' || type == '@' || type == '%' || type == '&') {
      // A type character: "&" makes a Long, the others a Double here; "&H" after a
      // number is a concatenation with a hexadecimal number.
      if (type == '&' && !fraction && v <= 2147483647.0) t.value = Variant(static_cast<Long>(v));
      if (type != '&' || !StartsRadixAt(i_)) ++i_;
    }
  }

  // "&H" needs a hexadecimal digit after it and "&O" an octal one; "&hi" is "&" and "hi".
  bool StartsRadixAt(size_t i) const {
    char c = At(i + 1);
    if (c == 'h' || c == 'H') return DigitValue(At(i + 2)) < 16;
    if (c == 'o' || c == 'O') return DigitValue(At(i + 2)) < 8;
    return DigitValue(c) < 8;
  }
  bool StartsRadix() const { return StartsRadixAt(i_); }

  // radix := "&H" hex-digits ["&"] | "&O" octal-digits ["&"] | "&" octal-digits ["&"].
  // Up to 16 bits is an Integer (&HFFFF is -1) and 32 bits a Long; a trailing "&" reads
  // the digits as 32 bits, which still makes an Integer of what fits one (&H10& is 16, an
  // Integer; &HFFFF& is 65535, a Long).
  void Radix() {
    int base = 8;
    ++i_;
    if (At(i_) == 'h' || At(i_) == 'H') {
      base = 16, ++i_;
    } else if (At(i_) == 'o' || At(i_) == 'O') {
      ++i_;
    }
    uint64_t v = 0;
    // Stops at the first character that is no digit of the base: &O17 is 1 * 8 + 7 = 15, while
    // &O18 ends after the 1 and leaves the 8 to the next token.
    while (DigitValue(At(i_)) < base) {
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(At(i_)));
      // Checked after each digit, so v stays within 32 bits before the next multiplication and
      // cannot wrap; leading zeros do no harm.
      if (v > 0xFFFFFFFFull) Fail("Overflow");
      ++i_;
    }
    bool long_form = At(i_) == '&';
    if (long_form) ++i_;
    Token& t = Push(Tok::kNumber);
    if (long_form) {
      // The 32 bits are read as signed, so &HFFFFFFFF& is -1 and becomes an Integer, while the
      // same digits without the last "&" give a Long of -1.
      Long l = static_cast<Long>(static_cast<uint32_t>(v));
      t.value = l >= -32768 && l <= 32767 ? Variant::Int16(static_cast<Integer>(l)) : Variant(l);
    } else if (v <= 0xFFFF) {
      // Going through 16 unsigned bits makes the top bit the sign: &H8000 is -32768.
      t.value = Variant::Int16(static_cast<Integer>(static_cast<uint16_t>(v)));
    } else {
      t.value = Variant(static_cast<Long>(static_cast<uint32_t>(v)));
    }
  }

  // symbol := one of ( ) , . = < > + - * / \ ^ & <= >= <> and their other spellings
  // =< => ><.
  void Symbol(char c) {
    static const std::pair<const char*, Tok> kTwo[] = {{"<=", Tok::kLe}, {"=<", Tok::kLe}, {">=", Tok::kGe},
                                                      {"=>", Tok::kGe}, {"<>", Tok::kNe}, {"><", Tok::kNe}};
    // Pairs are tried before single characters, otherwise "<=" would split into "<" and "=". With
    // one character left, compare() sees a shorter string and finds no match.
    for (const auto& [text, tok] : kTwo) {
      if (s().compare(i_, 2, text) == 0) {
        Push(tok);
        i_ += 2;
        return;
      }
    }
    static const std::pair<char, Tok> kOne[] = {
        {'(', Tok::kLParen}, {')', Tok::kRParen}, {',', Tok::kComma}, {'.', Tok::kDot},   {'=', Tok::kEq},
        {'<', Tok::kLt},     {'>', Tok::kGt},     {'+', Tok::kPlus},  {'-', Tok::kMinus}, {'*', Tok::kStar},
        {'/', Tok::kSlash},  {'\\', Tok::kBackslash}, {'^', Tok::kCaret}, {'&', Tok::kAmp}};
    for (const auto& [ch, tok] : kOne) {
      if (c == ch) {
        Push(tok);
        ++i_;
        return;
      }
    }
    Fail("Invalid character");
  }

  std::vector<Token>& out_;
  // Borrowed from the caller of Code(), like line_ below; both are null before the first call, so
  // until then only the Push() that takes a line may be used.
  const std::string* s_ = nullptr;
  size_t i_ = 0;
  int* line_ = nullptr;
  bool space_ = true;
};

int Lines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

}  // namespace

std::string NameKey(TextView name) { return ToUtf8(Lower(name)); }

std::vector<Token> Tokenize(const std::vector<Block>& blocks) {
  std::vector<Token> out;
  Lexer lexer(out);
  int line = 1;
  for (const Block& block : blocks) {
    switch (block.kind) {
      case Block::kLiteral: {
        // The end-of-line tokens on both sides make the literal a statement of its own, even when
        // the code before it has no final newline. Several in a row are normal.
        lexer.Push(Tok::kEol, line, true);
        lexer.Push(Tok::kLiteral, line, true).literal = block.literal;
        lexer.Push(Tok::kEol, line, true);
        line += Lines(block.text);
        break;
      }
      // Gives no tokens, but its newlines still count, or the lines of later tokens and errors
      // would be too low.
      case Block::kDirective: line += Lines(block.text); break;
      case Block::kExpression:
        lexer.Push(Tok::kEol, line, true);
        lexer.Push(Tok::kWriteOpen, line, true);
        // Code() sees only this block's text, so a comment in it ends with the block and cannot
        // swallow the closing token.
        lexer.Code(block.text, line);
        lexer.Push(Tok::kWriteClose, line, true);
        lexer.Push(Tok::kEol, line, true);
        break;
      case Block::kCode:
        lexer.Push(Tok::kEol, line, true);
        // Code() advances line itself through the reference; adding Lines() here would count the
        // newlines twice.
        lexer.Code(block.text, line);
        lexer.Push(Tok::kEol, line, true);
        break;
    }
  }
  lexer.Push(Tok::kEnd, line, true);
  return out;
}

// The line is the number of the first line of code, taken by value, so the caller's own count does
// not move. Empty code still gives an end of line and an end token.
std::vector<Token> TokenizeCode(const std::string& code, int line) {
  std::vector<Token> out;
  Lexer lexer(out);
  lexer.Code(code, line);
  lexer.Push(Tok::kEol, line, true);
  lexer.Push(Tok::kEnd, line, true);
  return out;
}

}  // namespace dorvak::host::vbscript

// The VBScript lexer.
#include "host/engines/vbscript/lexer.h"

#include <algorithm>
#include <cmath>

#include "platform/automation/dates.h"

namespace dorvak::host::vbscript {

namespace {

bool IsNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string LowerAscii(const std::string& s) { return NameKey(FromUtf8(s)); }

// An integer written in the page: Integer when it fits, then Long, then Double.
Variant IntegerLiteral(double v) {
  if (v >= -32768 && v <= 32767) return Variant::Int16(static_cast<Integer>(v));
  if (v >= -2147483648.0 && v <= 2147483647.0) return Variant(static_cast<Long>(v));
  return Variant(v);
}

class Lexer {
 public:
  explicit Lexer(std::vector<Token>& out) : out_(out) {}

  void Code(const std::string& s, int& line) {
    size_t i = 0;
    bool space = true;
    while (i < s.size()) {
      char c = s[i];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i;
        space = true;
        continue;
      }
      if (c == '\n') {
        Push(Token::kEol, line, space);
        ++line;
        ++i;
        space = true;
        continue;
      }
      if (c == '\'') {
        while (i < s.size() && s[i] != '\n') ++i;
        continue;
      }
      if (c == '_' && (i + 1 >= s.size() || s[i + 1] == ' ' || s[i + 1] == '\t' || s[i + 1] == '\r' || s[i + 1] == '\n')) {
        // A line continuation: "_" then only blanks to the end of the line.
        size_t j = i + 1;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\r')) ++j;
        if (j < s.size() && s[j] == '\n') {
          ++line;
          i = j + 1;
          space = true;
          continue;
        }
        if (j >= s.size()) {
          i = j;
          continue;
        }
        throw SyntaxError{line, "Invalid character"};
      }
      if (c == ':') {
        Push(Token::kEol, line, space).key = ":";
        ++i;
        space = true;
        continue;
      }
      if (c == '"') {
        Text value;
        std::string raw;
        ++i;
        while (true) {
          if (i >= s.size() || s[i] == '\n') throw SyntaxError{line, "Unterminated string constant"};
          if (s[i] == '"') {
            if (i + 1 < s.size() && s[i + 1] == '"') {
              raw.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          raw.push_back(s[i++]);
        }
        Token& t = Push(Token::kString, line, space);
        t.text = FromUtf8(raw);
        space = false;
        continue;
      }
      if (c == '#') {
        size_t end = s.find('#', i + 1);
        size_t eol = s.find('\n', i + 1);
        if (end == std::string::npos || end > eol) throw SyntaxError{line, "Syntax error"};
        double serial = 0;
        if (!ParseDateText(FromUtf8(s.substr(i + 1, end - i - 1)), &serial)) {
          throw SyntaxError{line, "Syntax error"};
        }
        Token& t = Push(Token::kDate, line, space);
        t.value = Variant::Date(serial);
        i = end + 1;
        space = false;
        continue;
      }
      if (c == '[') {
        size_t end = s.find(']', i + 1);
        if (end == std::string::npos) throw SyntaxError{line, "Expected ']'"};
        Token& t = Push(Token::kName, line, space);
        t.text = FromUtf8(s.substr(i + 1, end - i - 1));
        t.key = LowerAscii(s.substr(i + 1, end - i - 1));
        i = end + 1;
        space = false;
        continue;
      }
      if (IsDigit(c) || (c == '.' && i + 1 < s.size() && IsDigit(s[i + 1]) && (space || out_.empty() || out_.back().kind != Token::kName))) {
        i = Number(s, i, line, space);
        space = false;
        continue;
      }
      if (c == '&' && i + 1 < s.size() && (s[i + 1] == 'h' || s[i + 1] == 'H' || s[i + 1] == 'o' || s[i + 1] == 'O' || IsDigit(s[i + 1]))) {
        i = Radix(s, i, line, space);
        space = false;
        continue;
      }
      if (IsNameStart(static_cast<unsigned char>(c))) {
        size_t start = i;
        while (i < s.size() && IsNameChar(static_cast<unsigned char>(s[i]))) ++i;
        std::string word = s.substr(start, i - start);
        std::string key = LowerAscii(word);
        bool after_dot = !out_.empty() && out_.back().kind == Token::kSymbol && out_.back().key == ".";
        if (key == "rem" && !after_dot) {
          while (i < s.size() && s[i] != '\n') ++i;
          continue;
        }
        Token& t = Push(Token::kName, line, space);
        t.key = std::move(key);
        t.text = FromUtf8(word);
        space = false;
        continue;
      }
      static const char* kTwo[] = {"<=", ">=", "<>"};
      std::string sym(1, c);
      for (const char* two : kTwo) {
        if (s.compare(i, 2, two) == 0) sym = two;
      }
      if (std::string("()=<>+-*/\\^&,.").find(c) == std::string::npos) {
        throw SyntaxError{line, "Invalid character"};
      }
      Token& t = Push(Token::kSymbol, line, space);
      t.key = sym;
      i += sym.size();
      space = false;
    }
  }

  Token& Push(Token::Kind kind, int line, bool space) {
    Token& t = out_.emplace_back();
    t.kind = kind;
    t.line = line;
    t.space_before = space;
    return t;
  }

 private:
  size_t Number(const std::string& s, size_t i, int line, bool space) {
    size_t start = i;
    bool fraction = false;
    while (i < s.size() && IsDigit(s[i])) ++i;
    if (i < s.size() && s[i] == '.' && i + 1 <= s.size()) {
      fraction = true;
      ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      size_t j = i + 1;
      if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
      if (j < s.size() && IsDigit(s[j])) {
        fraction = true;
        i = j;
        while (i < s.size() && IsDigit(s[i])) ++i;
      }
    }
    double v = std::strtod(s.substr(start, i - start).c_str(), nullptr);
    if (std::isinf(v)) throw SyntaxError{line, "Overflow"};
    Token& t = Push(Token::kNumber, line, space);
    t.value = fraction ? Variant(v) : IntegerLiteral(v);
    if (i < s.size() && (s[i] == '#' || s[i] == '!' || s[i] == '@' || s[i] == '%' || s[i] == '&')) {
      // A type character: "&" makes a Long, the others a Double here.
      if (s[i] == '&' && !fraction && v <= 2147483647.0) t.value = Variant(static_cast<Long>(v));
      if (s[i] != '&' || !(i + 1 < s.size() && (s[i + 1] == 'h' || s[i + 1] == 'H'))) ++i;
    }
    return i;
  }

  // &Hff, &O17, &17: 16 bits and less are an Integer (&HFFFF is -1), 32 bits a Long.
  size_t Radix(const std::string& s, size_t i, int line, bool space) {
    int base = 8;
    ++i;
    if (s[i] == 'h' || s[i] == 'H') base = 16, ++i;
    else if (s[i] == 'o' || s[i] == 'O') ++i;
    uint64_t v = 0;
    size_t digits = 0;
    while (i < s.size()) {
      char c = s[i];
      int d = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
      if (d >= base) break;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
      if (v > 0xFFFFFFFFull) throw SyntaxError{line, "Overflow"};
      ++i, ++digits;
    }
    if (digits == 0) throw SyntaxError{line, "Syntax error"};
    bool force_long = i < s.size() && s[i] == '&';
    if (force_long) ++i;
    Token& t = Push(Token::kNumber, line, space);
    if (v <= 0xFFFF && !force_long) {
      t.value = Variant::Int16(static_cast<Integer>(static_cast<uint16_t>(v)));
    } else {
      t.value = Variant(static_cast<Long>(static_cast<uint32_t>(v)));
    }
    return i;
  }

  std::vector<Token>& out_;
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
        lexer.Push(Token::kEol, line, true);
        lexer.Push(Token::kLiteral, line, true).literal = block.literal;
        lexer.Push(Token::kEol, line, true);
        line += Lines(block.text);
        break;
      }
      case Block::kDirective: line += Lines(block.text); break;
      case Block::kExpression:
        lexer.Push(Token::kEol, line, true);
        lexer.Push(Token::kWriteOpen, line, true);
        lexer.Code(block.text, line);
        lexer.Push(Token::kWriteClose, line, true);
        lexer.Push(Token::kEol, line, true);
        break;
      case Block::kCode:
        lexer.Push(Token::kEol, line, true);
        lexer.Code(block.text, line);
        lexer.Push(Token::kEol, line, true);
        break;
    }
  }
  lexer.Push(Token::kEnd, line, true);
  return out;
}

std::vector<Token> TokenizeCode(const std::string& code, int line) {
  std::vector<Token> out;
  Lexer lexer(out);
  lexer.Code(code, line);
  lexer.Push(Token::kEol, line, true);
  lexer.Push(Token::kEnd, line, true);
  return out;
}

}  // namespace dorvak::host::vbscript

// Cutting a page's blocks into VBScript tokens: names (matched without regard to letter
// case), keywords (resolved once, here), numbers, texts, #dates#, symbols and statement
// ends; literal text and <%= %> become tokens of their own, so that a statement may span
// blocks.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_LEXER_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_LEXER_H_

#include <string>
#include <vector>

#include "host/engines/engine.h"
#include "platform/automation/variant.h"

namespace dorvak::host::vbscript {

enum class Tok : uint8_t {
  kEnd,
  kEol,  // a line break
  kColon,
  kName,
  kNumber,
  kString,
  kDate,
  kLiteral,     // a literal block of the template
  kWriteOpen,   // "<%="
  kWriteClose,  // its "%>"
  // Symbols.
  kLParen, kRParen, kComma, kDot, kEq, kNe, kLt, kGt, kLe, kGe,
  kPlus, kMinus, kStar, kSlash, kBackslash, kCaret, kAmp,
  // Reserved words: never a name.
  kAnd, kByRef, kByVal, kCall, kCase, kClass, kConst, kDim, kDo, kEach, kElse, kElseIf, kEmpty, kEndWord,
  kEqv, kErase, kExit, kFalse, kFor, kFunction, kGoto, kIf, kImp, kIn, kIs, kLet, kLoop, kMe, kMod, kNew,
  kNext, kNot, kNothing, kNull, kOn, kOption, kOr, kPreserve, kPrivate, kPublic, kReDim, kResume, kSelect,
  kSet, kSub, kThen, kTo, kTrue, kUntil, kWend, kWhile, kWith, kXor,
  // Words that are keywords in one place and names everywhere else: a token of kind kName
  // whose `word` is one of these.
  kDefault, kError, kExplicit, kGet, kProperty, kStep, kStop,
};

inline constexpr Tok kFirstReserved = Tok::kAnd;
inline constexpr Tok kFirstContextWord = Tok::kDefault;

struct Token {
  Tok kind = Tok::kEnd;
  // A keyword: itself. A name: the context word it spells (kDefault, kStep, ...), or kName;
  // a [bracketed] name is always kName.
  Tok word = Tok::kEnd;
  std::string key;  // a name or keyword in lower case
  Text text;        // a name as written; a text's value
  Variant value;    // a number or a date
  size_t literal = 0;
  int line = 0;     // of the merged template
  bool space_before = false;
};

inline bool IsReservedWord(Tok t) { return t >= kFirstReserved && t < kFirstContextWord; }

// A fault in the code; the line is of the merged template.
struct SyntaxError {
  int line;
  std::string message;
};

// The key a name is looked up by: its lower case, in UTF-8.
std::string NameKey(TextView name);

// Throws SyntaxError.
std::vector<Token> Tokenize(const std::vector<host::Block>& blocks);
// One piece of code on its own (Execute, Eval), its lines counted from `line`.
std::vector<Token> TokenizeCode(const std::string& code, int line);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_LEXER_H_

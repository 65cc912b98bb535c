// Cutting a page's blocks into VBScript tokens: names (matched without regard to letter
// case), numbers, texts, #dates#, symbols and statement ends; literal text and <%= %>
// become tokens of their own, so that a statement may span blocks.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_LEXER_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_LEXER_H_

#include <string>
#include <vector>

#include "host/engines/engine.h"
#include "platform/automation/variant.h"

namespace dorvak::host::vbscript {

struct Token {
  enum Kind : uint8_t {
    kEnd,
    kEol,     // a line break or ":"
    kName,
    kNumber,
    kString,
    kDate,
    kSymbol,
    kLiteral,     // a literal block of the template
    kWriteOpen,   // "<%="
    kWriteClose,  // its "%>"
  } kind = kEnd;
  std::string key;  // a name in lower case; a symbol as written
  Text text;        // a name as written; a text's value
  Variant value;    // a number or a date
  size_t literal = 0;
  int line = 0;     // of the merged template
  bool space_before = false;
};

// A fault in the code; the line is of the merged template.
struct SyntaxError {
  int line;
  std::string message;
};

// The key a name is looked up by: its lower case, in UTF-8.
std::string NameKey(TextView name);

// Throws SyntaxError.
std::vector<Token> Tokenize(const std::vector<Block>& blocks);
// One piece of code on its own (Execute, Eval), its lines counted from `line`.
std::vector<Token> TokenizeCode(const std::string& code, int line);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_LEXER_H_

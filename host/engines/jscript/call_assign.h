// Assignments to a call, as scripts of this kind write them (Session("k") = v,
// obj.Item(1) = v), turned into property puts: __let(obj, "Item", [1], v), with "" for the
// object's default member. Found with a small tokenizer that knows strings, comments and
// regular-expression literals; the line count of the code is kept.
#ifndef DORVAK_HOST_ENGINES_JSCRIPT_CALL_ASSIGN_H_
#define DORVAK_HOST_ENGINES_JSCRIPT_CALL_ASSIGN_H_

#include <string>
#include <vector>

namespace dorvak::host::jscript {

struct Token {
  enum Kind { kIdentifier, kNumber, kString, kRegExp, kPunctuator, kSpace, kNewline, kComment } kind;
  std::string text;
};

std::vector<Token> Tokenize(const std::string& code);
std::string RewriteCallAssignments(const std::string& code);

}  // namespace dorvak::host::jscript

#endif  // DORVAK_HOST_ENGINES_JSCRIPT_CALL_ASSIGN_H_

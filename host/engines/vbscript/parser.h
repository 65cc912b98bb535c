// Parsing VBScript tokens into a script, and settling every name in it.
#ifndef DORVAK_HOST_ENGINES_VBSCRIPT_PARSER_H_
#define DORVAK_HOST_ENGINES_VBSCRIPT_PARSER_H_

#include <memory>
#include <string>
#include <vector>

#include "host/engines/vbscript/ast.h"
#include "host/engines/vbscript/lexer.h"

namespace dorvak::host::vbscript {

// Throws SyntaxError. `page_objects` are the first global names (Response, Request, ...).
std::unique_ptr<Script> ParseScript(const std::vector<Token>& tokens, const std::vector<std::string>& page_objects);

// Code given to Execute and ExecuteGlobal (statements and procedures), or to Eval (one
// expression), while a page runs: names it does not declare itself are looked up by name
// when it runs. Throws SyntaxError.
std::unique_ptr<Script> ParseFragment(const std::vector<Token>& tokens, bool expression);

}  // namespace dorvak::host::vbscript

#endif  // DORVAK_HOST_ENGINES_VBSCRIPT_PARSER_H_

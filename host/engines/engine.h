// The seam between pages and script languages. A page's template is cut into blocks
// (literal text, code, <%= expressions %>); an engine compiles those blocks into a
// program that the page cache keeps and any page thread may run, runs a program against
// the page's objects under its run control, and reports errors in the page's own lines.
#ifndef DORVAK_HOST_ENGINES_ENGINE_H_
#define DORVAK_HOST_ENGINES_ENGINE_H_

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/intrinsics/run_control.h"
#include "platform/automation/dispatch.h"

namespace dorvak::host {

struct SourceLine {
  std::string file;  // relative to the root, as a URL path
  int line;
};

// The category and number of an error that is the host's own (a page it cannot run, a
// limit it keeps) rather than a language's.
inline constexpr char kHostErrorCategory[] = "dorvak-host";
inline constexpr Long kHostErrorNumber = static_cast<Long>(0x80004005u);

// A page that cannot be compiled, or a script that failed, at a line of the page. Whoever
// raises it says what it is; the error page, Server.Execute and the log read these fields
// as they were given. what() is the whole message as the log and a plain answer say it.
struct PageError : std::runtime_error {
  // The host's own error.
  PageError(SourceLine at, const std::string& message)
      : PageError(std::move(at), kHostErrorCategory, kHostErrorNumber, message, message) {}
  // A language's: its category ("VBScript runtime", "JScript compilation"), its number as
  // an HRESULT, its description and the whole message.
  PageError(SourceLine at, std::string of_kind, Long hresult, std::string says, const std::string& message)
      : std::runtime_error(message),
        where(std::move(at)),
        category(std::move(of_kind)),
        number(hresult),
        description(std::move(says)) {}
  SourceLine where;
  std::string category;
  Long number;
  std::string description;
};

// A language's error number as the HRESULT its error page shows: a number of the
// language's own table (1 to 65535) in the 0x800A facility; a number that is an HRESULT
// already (negative, as vbObjectError + n is) as it is; none as the host's.
inline Long LanguageErrorNumber(Long number) {
  if (number < 0) return number;
  if (number == 0) return kHostErrorNumber;
  return static_cast<Long>(0x800A0000u | (static_cast<uint32_t>(number) & 0xFFFFu));
}

struct Block {
  enum Kind { kLiteral, kCode, kExpression, kDirective } kind;
  std::string text;    // as written in the template; a literal's lines count too
  size_t literal = 0;  // kLiteral: which of the page's literal texts
};

struct PageSource {
  std::vector<Block> blocks;
  // <script runat="server"> code in the page's other language: compiled so that its
  // top-level procedures can be called from the page's own code.
  bool module = false;
  std::vector<std::string> globals;  // the names of the objects a run provides, in order
  std::vector<SourceLine> lines;  // line k of the merged template comes from lines[k-1]
  std::string name;               // the page's URL path
};

// What a running program sees: its named objects and where its output goes.
class PageScope {
 public:
  virtual const std::vector<std::pair<std::string, Ref<Dispatch>>>& Globals() = 0;
  virtual void WriteLiteral(size_t index) = 0;
  // <%= value %>; an object writes its default member.
  virtual void WriteValue(const Variant& value) = 0;
  virtual RunControl& control() = 0;
  // The page's locale identifier (Response.LCID, Session.LCID), which the engine's
  // conversions follow and SetLocale changes; null: the page has none.
  virtual Long* locale() { return nullptr; }

 protected:
  ~PageScope() = default;
};

// A program of a page's other language, running beside the page's own code: its
// top-level code has run, and its procedures stay callable through Object() for as long
// as the module lives. The page's own program sees each of them as a global object whose
// default member calls it.
class Module {
 public:
  virtual ~Module() = default;
  virtual Ref<Dispatch> Object() = 0;
  // Calls one of its procedures without arguments, by a name that Exports gave (an event
  // of global.asa); the error that ended it, if any, at its own line.
  virtual std::optional<PageError> Call(const std::string& procedure) = 0;
};

// A compiled page; immutable, shared by every thread that runs it.
class Program {
 public:
  virtual ~Program() = default;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Throws PageError for code that does not compile.
  virtual std::shared_ptr<const Program> Compile(const PageSource& source) const = 0;
  // Runs the program to its end under the scope's run control, which the caller has
  // started; the error that ended it, if any. A run that the run control stopped ends
  // with an error too; the caller tells why from the control.
  virtual std::optional<PageError> Run(const Program& program, PageScope& scope) const = 0;
  // For a program compiled from a module source: the names of its top-level procedures,
  // and the module that runs it (a runtime error of its top-level code is a PageError).
  virtual std::vector<std::string> Exports(const Program& program) const = 0;
  virtual std::unique_ptr<Module> Open(const Program& program, PageScope& scope) const = 0;
};

// The engine for a page's Language directive ("JScript" and its other names); null when
// this host has none for it.
const Engine* EngineFor(std::string_view language);

// Called on a page thread before it waits for its next page: the engines make ready what
// each run of theirs needs fresh.
void PrepareEnginesForNextPage();

}  // namespace dorvak::host

#endif  // DORVAK_HOST_ENGINES_ENGINE_H_

// Parsing templates into a script body.
#include "host/pages/page_template.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>

#include "host/http/exchange.h"
#include "host/http/encoding.h"
#include "host/http/url_path.h"
#include "host/pages/site_index.h"
#include "host/pages/type_libraries.h"

namespace dorvak::host {

namespace {

constexpr size_t kMaxIncludeDepth = 16;

// A language by its canonical name: JScript, JavaScript and ECMAScript are one language,
// and so are VBScript and VBS, so that a page's blocks under either name share one engine.
std::string LanguageKey(const std::string& language) {
  std::string l = AsciiLower(language);
  if (l == "javascript" || l == "ecmascript") return "jscript";
  if (l == "vbs") return "vbscript";
  return l;
}

std::string RelativeName(const std::string& root, const std::string& path) {
  return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

// Text with the origin of each of its lines.
struct Merged {
  std::string text;
  std::vector<SourceLine> lines;

  void Append(std::string_view s, const std::string& file, int line) {
    for (char c : s) {
      if (text.empty() || text.back() == '\n') lines.push_back({file, line});
      text.push_back(c);
      if (c == '\n') ++line;
    }
  }
  SourceLine At(size_t offset) const {
    size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
    return line < lines.size() ? lines[line] : (lines.empty() ? SourceLine{"", 1} : lines.back());
  }
};

// An attribute's value as written in `original`, found by its name in `tag` (the same
// text in lower case): key=value, quoted or not; of a tag and of a <%@ %> directive alike.
std::string TagAttribute(const std::string& tag, const std::string& original, const std::string& key) {
  for (size_t at = tag.find(key); at != std::string::npos; at = tag.find(key, at + 1)) {
    if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    size_t v = at + key.size();
    while (v < tag.size() && std::isspace(static_cast<unsigned char>(tag[v]))) ++v;
    if (v >= tag.size() || tag[v] != '=') continue;
    ++v;
    while (v < tag.size() && std::isspace(static_cast<unsigned char>(tag[v]))) ++v;
    std::string out;
    if (v < tag.size() && (tag[v] == '"' || tag[v] == '\'')) {
      char quote = tag[v];
      size_t end = tag.find(quote, v + 1);
      out = original.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
    } else {
      while (v < tag.size() && !std::isspace(static_cast<unsigned char>(tag[v])) && tag[v] != '/') out.push_back(original[v++]);
    }
    return out;
  }
  return {};
}

class Compiler {
 public:
  Compiler(const std::string& root, int default_code_page, const std::string& default_language)
      : root_(root), code_page_(default_code_page) {
    page_.language = default_language;
  }

  PageTemplate Compile(const std::string& path) {
    Include(path, {RelativeName(root_, path), 1});
    Parse();
    if (byte_order_mark_ && !page_.code_page_given) {
      code_page_ = 65001;
      page_.code_page_given = true;
    }
    page_.code_page = code_page_;
    page_.source.name = RelativeName(root_, path);
    page_.foreign.name = page_.source.name;
    for (std::string& literal : literal_texts_) {
      page_.literals.push_back(EncodeText(FromUtf8(literal), code_page_));
      page_.literal_bytes += page_.literals.back().size();
    }
    return std::move(page_);
  }

 private:
  // Reads one file of the page into the merged text. Include directives count only in
  // its literal text: inside <% %> or a <script runat="server"> block, one is code (a
  // commented-out include, a string that spells one) and stays as written.
  void Include(const std::string& path, const SourceLine& from) {
    if (std::find(chain_.begin(), chain_.end(), path) != chain_.end()) {
      std::string names;
      for (const std::string& f : chain_) names += RelativeName(root_, f) + " -> ";
      throw TemplateError(from, "the includes form a cycle: " + names + RelativeName(root_, path));
    }
    if (chain_.size() > kMaxIncludeDepth) throw TemplateError(from, "includes nest too deep");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw TemplateError(from, "cannot read " + RelativeName(root_, path));
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // A UTF-8 byte-order mark is no text of the page; it says the file is UTF-8.
    if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      content.erase(0, 3);
      byte_order_mark_ = true;
    }
    chain_.push_back(path);
    page_.files.push_back(path);
    std::string name = RelativeName(root_, path);
    std::string dir = path.substr(0, path.rfind('/') + 1);
    const std::string lowered = AsciiLower(content);
    size_t pos = 0;    // merged up to here
    size_t from_at = 0;  // where to look for the next include
    int line = 1;
    while (true) {
      size_t start = NextInclude(lowered, from_at);
      if (start == std::string::npos) break;
      size_t end = content.find("-->", start);
      if (end == std::string::npos) break;
      merged_.Append(std::string_view(content).substr(pos, start - pos), name, line);
      line += static_cast<int>(std::count(content.begin() + static_cast<long>(pos), content.begin() + static_cast<long>(start), '\n'));
      std::string directive = content.substr(start, end - start);
      SourceLine here{name, line};
      merged_.Append("", name, line);
      Include(Resolve(directive, dir, here), here);
      line += static_cast<int>(std::count(directive.begin(), directive.end(), '\n'));
      pos = end + 3;
      from_at = pos;
    }
    merged_.Append(std::string_view(content).substr(pos), name, line);
    chain_.pop_back();
  }

  // Where the next include directive in literal text opens ("<!--", blanks, "#include" in
  // any case), skipping <% %> blocks and <script runat="server"> elements; npos if none.
  // Each kind's next place is looked for again only once it lies behind, so that a page
  // of many blocks is read once.
  static size_t NextInclude(const std::string& lowered, size_t from) {
    constexpr size_t kUnknown = std::string::npos - 1;
    size_t at = from;
    size_t comment = kUnknown, code = kUnknown, script = kUnknown;
    while (at < lowered.size()) {
      if (comment == kUnknown || (comment != std::string::npos && comment < at)) comment = lowered.find("<!--", at);
      if (code == kUnknown || (code != std::string::npos && code < at)) code = lowered.find("<%", at);
      if (script == kUnknown || (script != std::string::npos && script < at)) script = NextServerScriptTag(lowered, at);
      size_t first = std::min({comment, code, script});
      if (first == std::string::npos) return first;
      if (first == code) {
        size_t close = lowered.find("%>", code + 2);
        if (close == std::string::npos) return close;
        at = close + 2;
      } else if (first == script) {
        size_t close = lowered.find("</script", script);
        if (close == std::string::npos) return close;
        at = close + 8;
      } else {
        size_t k = comment + 4;
        while (k < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[k]))) ++k;
        if (lowered.compare(k, 8, "#include") == 0) return comment;
        at = comment + 4;
      }
    }
    return std::string::npos;
  }

  // The next <script ... runat="server"> opening tag at or after `from`.
  static size_t NextServerScriptTag(const std::string& lowered, size_t from) {
    for (size_t at = lowered.find("<script", from); at != std::string::npos; at = lowered.find("<script", at + 7)) {
      size_t tag_end = lowered.find('>', at);
      if (tag_end == std::string::npos) return tag_end;
      std::string tag = lowered.substr(at, tag_end - at);
      if (TagAttribute(tag, tag, "runat") == "server") return at;
    }
    return std::string::npos;
  }

  // file="x" is relative to the including file; virtual="/x" to the root; either quote,
  // blanks around "=". Either must stay inside the root, and each name is matched as on
  // disk first, else without regard to letter case.
  std::string Resolve(const std::string& directive, const std::string& dir, const SourceLine& here) {
    std::string lowered = AsciiLower(directive);
    size_t k = lowered.find("#include") + 8;
    while (k < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[k]))) ++k;
    bool is_virtual = false;
    if (lowered.compare(k, 7, "virtual") == 0) {
      is_virtual = true;
      k += 7;
    } else if (lowered.compare(k, 4, "file") == 0) {
      k += 4;
    } else {
      throw TemplateError(here, "an include names no file (file=\"...\" or virtual=\"...\")");
    }
    while (k < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[k]))) ++k;
    if (k >= lowered.size() || lowered[k] != '=') throw TemplateError(here, "an include names no file");
    ++k;
    while (k < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[k]))) ++k;
    if (k >= directive.size() || (directive[k] != '"' && directive[k] != '\'')) {
      throw TemplateError(here, "an include's file name is not quoted");
    }
    size_t close = directive.find(directive[k], k + 1);
    if (close == std::string::npos) throw TemplateError(here, "an include's file name is not quoted");
    std::string name = directive.substr(k + 1, close - k - 1);
    std::replace(name.begin(), name.end(), '\\', '/');
    std::string base = is_virtual || (!name.empty() && name[0] == '/') ? std::string("/") : RelativeName(root_, dir);
    bool leaves = false;
    std::vector<std::string> parts = PathSegments(base + "/" + name, &leaves);
    if (leaves) throw TemplateError(here, "the include file " + name + " lies outside the site");
    SiteIndex::Found found = SiteIndex::Of(root_).Find(parts);
    if (found.kind == SiteIndex::kNone) throw TemplateError(here, "the include file " + name + " does not exist");
    if (found.kind == SiteIndex::kOutside) throw TemplateError(here, "the include file " + name + " lies outside the site");
    if (found.kind != SiteIndex::kFile) throw TemplateError(here, "the include file " + name + " is not a file");
    return found.real;
  }

  void Directive(const std::string& body, size_t offset) {
    std::string lowered = AsciiLower(body);
    std::string language = TagAttribute(lowered, body, "language");
    if (!language.empty()) {
      page_.language = language;
      page_.language_line = merged_.At(offset);
    }
    std::string code_page = TagAttribute(lowered, body, "codepage");
    if (!code_page.empty()) {
      int cp = 0;
      auto [end, error] = std::from_chars(code_page.data(), code_page.data() + code_page.size(), cp);
      if (error != std::errc() || end != code_page.data() + code_page.size() || !IsPageCodePage(cp)) {
        throw TemplateError(merged_.At(offset), "code page " + code_page + " is not supported");
      }
      code_page_ = cp;
      page_.code_page_given = true;
    }
    std::string session_state = AsciiLower(TagAttribute(lowered, body, "enablesessionstate"));
    if (session_state == "false" || session_state == "0") {
      page_.session_state = false;
    } else if (!session_state.empty() && session_state != "true" && session_state != "1") {
      throw TemplateError(merged_.At(offset), "EnableSessionState is True or False, not " + session_state);
    }
  }

  void Add(Block::Kind kind, std::string text, size_t literal = 0) {
    page_.source.blocks.push_back({kind, std::move(text), literal});
  }

  // A <script runat="server"> element at or after `from`: where it opens, where its
  // opening tag ends and where its closing tag ends; npos when there is none.
  struct ServerScript {
    size_t open = std::string::npos, body = 0, end = 0;
    std::string language;
  };
  ServerScript NextServerScript(const std::string& lowered, size_t from) const {
    ServerScript s;
    for (size_t at = lowered.find("<script", from); at != std::string::npos; at = lowered.find("<script", at + 7)) {
      size_t tag_end = lowered.find('>', at);
      if (tag_end == std::string::npos) break;
      std::string tag = lowered.substr(at, tag_end - at);
      if (TagAttribute(tag, tag, "runat") != "server") continue;
      size_t close = lowered.find("</script", tag_end);
      size_t close_end = close == std::string::npos ? close : lowered.find('>', close);
      if (close_end == std::string::npos) throw TemplateError(merged_.At(at), "a <script runat=\"server\"> block is not closed");
      s.open = at;
      s.body = tag_end + 1;
      s.end = close_end + 1;
      s.language = TagAttribute(tag, merged_.text.substr(at, tag_end - at), "language");
      return s;
    }
    return s;
  }

  // A block in the page's other language goes to its own source, after newlines that keep
  // its lines those of the merged template.
  void AddForeign(const ServerScript& script, const std::string& code) {
    if (page_.foreign_language.empty()) {
      page_.foreign_language = script.language;
    } else if (LanguageKey(page_.foreign_language) != LanguageKey(script.language)) {
      throw TemplateError(merged_.At(script.open), "a page's <script runat=\"server\"> blocks are in at most one language "
                                                   "besides the page's own");
    }
    const std::string& text = merged_.text;
    std::string gap(static_cast<size_t>(std::count(text.begin() + static_cast<long>(foreign_counted_),
                                                   text.begin() + static_cast<long>(script.body), '\n')),
                    '\n');
    page_.foreign.blocks.push_back({Block::kDirective, gap, 0});
    page_.foreign.blocks.push_back({Block::kCode, code, 0});
    foreign_counted_ = script.body + code.size();
  }

  void AddText(std::string literal) {
    if (literal.empty()) return;
    Add(Block::kLiteral, literal, literal_texts_.size());
    literal_texts_.push_back(std::move(literal));
  }

  // The next "<object" at or after `from`, remembered: every literal of a page asks, and a
  // search to the end for each would read a page of many blocks once per block.
  size_t NextObjectTag(const std::string& lowered, size_t from) {
    if (!object_known_ || (next_object_ != std::string::npos && next_object_ < from)) {
      next_object_ = lowered.find("<object", from);
      object_known_ = true;
    }
    return next_object_;
  }

  // Literal text from `from` to `to`, but for <object runat="server"> tags, which become
  // objects of the page (their lines still count).
  void AddLiteral(size_t from, size_t to, const std::string& lowered) {
    const std::string& text = merged_.text;
    size_t pos = from;
    size_t at = NextObjectTag(lowered, pos);
    while (at != std::string::npos && at < to) {
      size_t tag_end = lowered.find('>', at);
      if (tag_end == std::string::npos || tag_end >= to) break;
      std::string tag = lowered.substr(at, tag_end - at);
      if (TagAttribute(tag, tag, "runat") != "server") {
        at = NextObjectTag(lowered, at + 7);
        continue;
      }
      std::string original = text.substr(at, tag_end - at);
      ObjectTag object{TagAttribute(tag, original, "id"), TagAttribute(tag, original, "progid"),
                       TagAttribute(tag, tag, "scope"), merged_.At(at)};
      if (object.scope.empty()) object.scope = "page";
      if (object.id.empty() || object.prog_id.empty()) {
        throw TemplateError(object.where, "an <object runat=\"server\"> needs an id and a progid");
      }
      if (object.scope != "page" && object.scope != "session" && object.scope != "application") {
        throw TemplateError(object.where, "an <object runat=\"server\"> has the scope Page, Session or Application");
      }
      for (char c : object.id) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') {
          throw TemplateError(object.where, "an <object runat=\"server\"> id is a name of letters, digits and \"_\"");
        }
      }
      page_.objects.push_back(std::move(object));
      // Through its closing tag, when one follows.
      size_t end = tag_end + 1;
      size_t close = lowered.find("</object", end);
      if (close != std::string::npos && close < to &&
          lowered.find_first_not_of(" \t\r\n", end) == close) {
        size_t close_end = lowered.find('>', close);
        if (close_end != std::string::npos && close_end < to) end = close_end + 1;
      }
      AddText(text.substr(pos, at - pos));
      Add(Block::kDirective, text.substr(at, end - at));
      pos = end;
      at = NextObjectTag(lowered, pos);
    }
    AddText(text.substr(pos, to - pos));
  }

  void Parse() {
    const std::string& text = merged_.text;
    const std::string lowered = AsciiLower(text);
    ServerScript script = NextServerScript(lowered, 0);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t open = text.find("<%", pos);
      if (script.open != std::string::npos && script.open < pos) script = NextServerScript(lowered, pos);
      bool is_script = script.open != std::string::npos && (open == std::string::npos || script.open < open);
      if (is_script) open = script.open;
      AddLiteral(pos, open == std::string::npos ? text.size() : open, lowered);
      if (open == std::string::npos) break;
      if (is_script) {
        // Code of the page's language, as a <% %> block would hold it; the opening tag's
        // lines are kept so that lines still count right.
        std::string tag_lines(static_cast<size_t>(std::count(text.begin() + static_cast<long>(script.open),
                                                             text.begin() + static_cast<long>(script.body), '\n')),
                              '\n');
        std::string code = text.substr(script.body, lowered.find("</script", script.body) - script.body);
        if (!script.language.empty() && LanguageKey(script.language) != LanguageKey(page_.language)) {
          AddForeign(script, code);
          // The code's lines are the other program's; here they only count.
          Add(Block::kDirective, tag_lines + code);
        } else {
          Add(Block::kCode, tag_lines + code);
        }
        size_t closing = lowered.find("</script", script.body);
        std::string close_tag = text.substr(closing, script.end - closing);
        if (close_tag.find('\n') != std::string::npos) Add(Block::kDirective, close_tag);
        pos = script.end;
        continue;
      }
      size_t close = text.find("%>", open + 2);
      if (close == std::string::npos) throw TemplateError(merged_.At(open), "a <% block is not closed with %>");
      std::string body = text.substr(open + 2, close - open - 2);
      if (!body.empty() && body[0] == '@') {
        Directive(body.substr(1), open);
        Add(Block::kDirective, body);
      } else if (!body.empty() && body[0] == '=') {
        Add(Block::kExpression, body.substr(1));
      } else {
        Add(Block::kCode, body);
      }
      pos = close + 2;
    }
    page_.source.lines = merged_.lines;
    if (!page_.foreign.blocks.empty()) {
      page_.foreign.lines = merged_.lines;
      page_.foreign.module = true;
    }
  }

  std::string root_;
  int code_page_;
  Merged merged_;
  std::vector<std::string> literal_texts_;
  size_t foreign_counted_ = 0;  // how far the other language's lines are counted
  std::vector<std::string> chain_;  // the file being read and those that include it
  bool byte_order_mark_ = false;    // one of the page's files begins with one
  size_t next_object_ = 0;          // NextObjectTag's last answer
  bool object_known_ = false;
  PageTemplate page_;
};

}  // namespace

PageTemplate CompileTemplate(const std::string& root, const std::string& path, int default_code_page,
                             const std::string& default_language) {
  return ImportTypeLibraries(Compiler(root, default_code_page, default_language).Compile(path));
}

}  // namespace dorvak::host

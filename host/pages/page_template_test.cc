// Templates: literals, blocks and includes keep their lines; includes stay in the site.
#include "host/pages/page_template.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "host/engines/jscript/jscript_engine.h"
#include "tests/fixtures/temp_dir.h"

namespace dorvak::host {
namespace {

using testing::TempDir;

// One page takes both paths through the merge, its own lines and an included file's, so each later
// check can tie a merged line back to its origin.
TEST(PageTemplateTest, LinesLiteralsAndIncludes) {
  TempDir site;
  site.Write("lib.inc", "<% function two() { return 2; } %>\n");
  site.Write("page.asp", "<%@ Language=\"JScript\" CodePage=65001 %>\nA\n<!--#include file=\"lib.inc\" -->\n"
                         "<% var x = two() %>\n<%= x %>\nZ");
  // 936 is only the default code page; the directive's 65001 replaces it.
  PageTemplate page = CompileTemplate(site.path(), site / "page.asp", 936);
  EXPECT_EQ(page.code_page, 65001);
  EXPECT_EQ(page.files.size(), 2u);
  ASSERT_GE(page.source.lines.size(), 6u);
  EXPECT_EQ(page.source.lines[2].file, "/lib.inc");
  EXPECT_EQ(page.source.lines[4].file, "/page.asp");
  EXPECT_EQ(page.source.lines[4].line, 4);
  EXPECT_EQ(page.language, "JScript");
  // The JScript body has as many lines as the merged template.
  std::string script = jscript::BuildScript(page.source);
  // The last line, "Z", has no newline, so seven lines hold six newlines, hence the + 1.
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n') + 1, static_cast<long>(page.source.lines.size()));
  EXPECT_NE(script.find(" var x = two() ;"), std::string::npos) << script;
  EXPECT_NE(script.find("__out( x );"), std::string::npos) << script;
  EXPECT_EQ(page.literals.back(), "\nZ");
}

TEST(PageTemplateTest, Refusals) {
  TempDir site;
  std::filesystem::create_directory(site / "in");
  site.Write("outside.inc", "x");
  site.Write("in/escape.asp", "<!--#include file=\"../../../etc/passwd\" -->");
  site.Write("in/vb.asp", "\n<%@ Language=VBScript %>");
  site.Write("in/open.asp", "a\n<% x = 1");
  std::filesystem::create_directory(site / "in/folder");
  site.Write("in/folder.asp", "a\n<!--#include file=\"folder\" -->");
  // Names start with "in/" but the root is that folder, so errors report "/open.asp".
  auto message = [&](const std::string& name) {
    try {
      CompileTemplate(site / "in", site / name, 936);
    } catch (const TemplateError& e) {
      return e.where.file + ":" + std::to_string(e.where.line) + " " + e.what();
    }
    return std::string("compiled");
  };
  EXPECT_NE(message("in/escape.asp").find("outside the site"), std::string::npos) << message("in/escape.asp");
  EXPECT_EQ(message("in/vb.asp"), "compiled");
  PageTemplate vb = CompileTemplate(site / "in", site / "in/vb.asp", 936);
  EXPECT_EQ(vb.language, "VBScript");
  // VBScript is also the default and the line defaults to 1; 2 shows that the directive was read.
  EXPECT_EQ(vb.language_line.line, 2);
  // The line is where the block opens, not where the text ends.
  EXPECT_EQ(message("in/open.asp"), "/open.asp:2 a <% block is not closed with %>");
  EXPECT_EQ(message("in/folder.asp"), "/folder.asp:2 the include file folder is not a file");
}

}  // namespace
}  // namespace dorvak::host

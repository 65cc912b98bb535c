// dorvak-host over real HTTP and through --run: the intrinsics, the component in a page,
// static files, and what a page's failures look like.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "tests/fixtures/host_process.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/host/shared_host.h"

namespace dorvak::testing {
namespace {

// A file name as a URL path segment: every byte but letters, digits and "-._~" as %XX.
std::string PathSegment(const std::string& name) {
  std::string out;
  // Room for "%", two hex digits and the closing zero.
  char hex[4];
  // Unsigned, because isalnum is undefined for negative values other than EOF, and a signed 0xE6
  // would be printed as FFFFFFE6 and cut off instead of giving "%E6".
  for (unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Adds no pages: its tests use those that TestSite brings with it.
class HostTest : public SharedHostTest<HostTest> {};

TEST_F(HostTest, EveryIntrinsic) {
  // Written out by hand so that every header is known. Content-Length must match the form exactly:
  // "a=1&b=" is 6 bytes, the three escapes 9 and the plus sign 1, which makes the 16 that the page
  // reports as its total.
  std::string request =
      "POST /intrinsics.asp?q=z&r=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nUser-Agent: tester/1\r\n"
      "Cookie: c=cv\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 16\r\n\r\n"
      "a=1&b=%E4%B8%AD+";
  HttpReply r = Request(port(), {request});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Header("X-Test"), "yes");
  EXPECT_NE(r.Header("Set-Cookie").find("HttpOnly; SameSite=Lax"), std::string::npos);
  // In the form line, the first of the two spaces before "missing" is the decoded "+" that ended
  // b; the second belongs to the page's own text.
  const char* const lines[] = {
      "method=POST", "q=z count=2", "form=1,\xE4\xB8\xAD  missing=[]", "cookie=cv", "total=16",
      "script=/intrinsics.asp", "agent=tester/1", "default=z", "item=1,z,0", "html=&lt;&amp;&gt;", "url=a+b%26%C3%A9",
      "timeout=120", "session=5,undefined count=1", "names=q|r", "literal=\xE4\xB8\xAD",
  };
  // Each line is sought with its line break, so "total=16" would not match "total=160".
  for (const char* line : lines) EXPECT_NE(r.body.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << r.body;
  EXPECT_NE(r.body.find("map=" + site_->root() + "/x/y.txt\n"), std::string::npos) << r.body;
}

TEST_F(HostTest, BinaryReadAndBinaryWrite) {
  // The length is given because the text starts with a zero byte, where a plain C string would
  // end. The space after \xFF also ends that escape, which would otherwise swallow the "b" as a
  // hex digit.
  std::string bytes("\x00\x01\xFF binary \r\n", 13);
  HttpReply r = Post(port(), "/echo.asp", bytes, "application/octet-stream");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, bytes);
  EXPECT_EQ(Post(port(), "/form-after-read.asp", "a=1", "application/x-www-form-urlencoded").body,
            "refused: Request.Form cannot be used after Request.BinaryRead on one request");
}

TEST_F(HostTest, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
  std::string body = MultipartBody("AB").Field("note", "continued").Build();
  std::string head = "POST /upload.asp HTTP/1.1\r\nHost: x\r\nConnection: close\r\nExpect: 100-continue\r\n"
                     "Content-Type: " + MultipartType("AB") + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n";
  // A client that waits for "100 Continue" before it sends the body.
  std::string raw = RawExchange(port(), head, body);
  // rfind with position 0 tests for a prefix: the interim answer must come first, with the final
  // status line directly after it.
  EXPECT_EQ(raw.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", 0), 0u) << raw;
  EXPECT_NE(raw.find("form note=continued"), std::string::npos) << raw;
}

TEST_F(HostTest, EndRedirectStatusAndClear) {
  HttpReply end = Get(port(), "/end.asp");
  EXPECT_EQ(end.status, 200);
  EXPECT_EQ(end.body, "before");
  HttpReply redirect = Get(port(), "/redirect.asp");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/elsewhere.asp?x=1");
  EXPECT_EQ(redirect.body, "");
  HttpReply status = Get(port(), "/status.asp");
  EXPECT_EQ(status.status, 404);
  // A page that sets 404 itself keeps its own body; the host puts no error page in its place.
  EXPECT_EQ(status.body, "missing");
  EXPECT_EQ(status.Header("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(HostTest, UploadPageSavesFilesByteForByte) {
  std::string binary;
  // Gives a fixed mix of byte values, zero included: i = 1 gives 989, whose low byte is 0xDD. The
  // largest product, about 554 million, still fits an int.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) >> 3));
  MultipartBody body("----dorvak1");
  // The first name is a full Windows path, of which only "first.txt" may reach the report and the
  // upload folder. Its content has a line break like those around multipart boundaries, and all 11
  // bytes must survive.
  body.Field("note", "hello").File("one", "C:\\Users\\me\\first.txt", "first\r\nfile").File("two", "second.bin", binary);
  HttpReply r = Post(port(), "/upload.asp", body.Build(), MultipartType("----dorvak1"));
  ASSERT_EQ(r.status, 200) << r.body << host_->Log();
  // Progress counts the whole multipart body, boundaries and part headers included, not just the
  // files' bytes.
  EXPECT_NE(r.body.find("read=true [] progress=" + std::to_string(body.Build().size())), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("form note=hello\n"), std::string::npos);
  EXPECT_NE(r.body.find("file first.txt 11 txt true 0\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("file second.bin 70000 bin true 0\n"), std::string::npos) << r.body;
  EXPECT_EQ(site_->dir().Read("upload/first.txt"), "first\r\nfile");
  EXPECT_EQ(site_->dir().Read("upload/second.bin"), binary);
}

TEST_F(HostTest, TheSamePageThroughRun) {
  MultipartBody body("XY");
  body.Field("note", "by run").File("f", "run.txt", "run bytes");
  site_->dir().Write("body.bin", body.Build());
  // No content type is passed, so the boundary "XY" has to be found from the body file itself.
  // Errors are joined to the output so that a failed run explains itself.
  std::string command = std::string(DORVAK_HOST) + " --root " + site_->root() + " --state-dir " + site_->state() +
                        " --run /upload.asp --body " + (site_->dir() / "body.bin") + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The pipe has been read to its end by now, so the process is not left blocked on a write. Zero
  // means it exited normally with status 0.
  EXPECT_EQ(pclose(pipe), 0) << out;
  EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
  EXPECT_NE(out.find("form note=by run\n"), std::string::npos) << out;
  EXPECT_NE(out.find("file run.txt 9 txt true 0\n"), std::string::npos) << out;
  EXPECT_EQ(site_->dir().Read("upload/run.txt"), "run bytes");
}

TEST_F(HostTest, ScriptFailures) {
  HttpReply error = Get(port(), "/error.asp");
  EXPECT_EQ(error.status, 500);
  // The quotes appear as &#39; because the script's message is escaped for HTML before it goes
  // into the error page.
  EXPECT_NE(error.body.find("/error.asp, line 3: ReferenceError: identifier &#39;undefinedThing&#39; undefined"),
            std::string::npos)
      << error.body;
  HttpReply unknown = Get(port(), "/unknown.asp");
  EXPECT_EQ(unknown.status, 500);
  // The message names the state directory in use, so the expected text is built from this site's
  // path.
  EXPECT_NE(unknown.body.find("No.Such.Class (no class is registered under that name in " + site_->state() +
                              "/classes; register its library with: dorvak-regsvr --state-dir " + site_->state() +
                              " LIBRARY)"),
            std::string::npos)
      << unknown.body;
  HttpReply other = Get(port(), "/other-language.asp");
  EXPECT_EQ(other.status, 500);
  EXPECT_NE(other.body.find("VBScript or JScript; the page asks for Python"), std::string::npos) << other.body;
  EXPECT_EQ(Get(port(), "/catch.asp").body, "13 Type mismatch");
  EXPECT_EQ(Get(port(), "/call-assign.asp").body, "3,xy");
  EXPECT_EQ(Get(port(), "/static.txt").status, 200);  // the host lives on
}

TEST_F(HostTest, ObjectsGetOnEndPageWhenThePageFailsOrEnds) {
  // Progress belongs to the session that stored it. Without this cookie the polls below would read
  // "100,1,2" even if the placeholder were still there, and would prove nothing.
  std::string cookie = CookieOf(Get(port(), "/session-set.asp"));
  EXPECT_EQ(Get(port(), "/fail-after-id.asp?id=f1", cookie).status, 500);
  // This one ends early without failing, hence 200: cleanup must not depend on an error.
  EXPECT_EQ(Get(port(), "/fail-after-id.asp?id=f2&how=end", cookie).status, 200);
  // The placeholder that ID stored is gone: OnEndPage removed it.
  EXPECT_EQ(Get(port(), "/progress.asp?id=f1", cookie).body, "100,1,2");
  EXPECT_EQ(Get(port(), "/progress.asp?id=f2", cookie).body, "100,1,2");
}

TEST_F(HostTest, FilesAndRefusals) {
  HttpReply file = Get(port(), "/static.txt");
  EXPECT_EQ(file.body, "plain file\n");
  EXPECT_EQ(Get(port(), "/settings.inc").status, 404);  // never served as source
  EXPECT_EQ(Get(port(), "/upload/").status, 403);       // no listings
  HttpReply upload = Get(port(), "/UPLOAD/evil.asp");    // never run, whatever the case
  EXPECT_EQ(upload.status, 200);
  // The page's source comes back as plain bytes; had it run, the body would be "ran".
  EXPECT_EQ(upload.body, "<% Response.Write(\"ran\") %>");
  EXPECT_NE(upload.Header("Content-Disposition").find("attachment"), std::string::npos);
  EXPECT_EQ(upload.Header("X-Content-Type-Options"), "nosniff");
  // "%75" is "u" and "/./" drops out, so this is the upload folder again: the rule has to look at
  // the decoded, tidied path.
  EXPECT_EQ(Get(port(), "/%75pload/./evil.asp").Header("X-Content-Type-Options"), "nosniff");
  // A download's name: RFC 5987 (a space is %20, not "+"), and a plain ASCII fallback.
  const std::pair<const char*, const char*> names[] = {
      {"big 20MB (1).zip", "filename=\"big 20MB (1).zip\"; filename*=UTF-8''big%2020MB%20%281%29.zip"},
      {"\xE6\x8A\xA5\xE5\x91\x8A \xE6\x9C\x80\xE7\xBB\x88\xE7\x89\x88.txt",
       "filename=\"__ ___.txt\"; filename*=UTF-8''%E6%8A%A5%E5%91%8A%20%E6%9C%80%E7%BB%88%E7%89%88.txt"},
      {"a+b&c \"q\".txt", "filename=\"a+b&c _q_.txt\"; filename*=UTF-8''a+b&c%20%22q%22.txt"},
  };
  // The fallback puts one "_" for each character outside ASCII, not for each byte: two Chinese
  // characters of six bytes become "__". Double quotes become "_" as well, since they would end
  // the quoted name.
  for (const auto& [name, disposition] : names) {
    site_->Page(std::string("upload/") + name, "download");
    // The encoded path sends "+" as %2B, so the request does not depend on how a bare plus is
    // read.
    HttpReply download = Get(port(), "/upload/" + PathSegment(name));
    EXPECT_EQ(download.Header("Content-Disposition"), std::string("attachment; ") + disposition) << name;
  }
  // A name that begins with "." in the upload folder (a save's temporary file) is never
  // handed out, in any spelling of the folder.
  for (const char* path : {"/upload/.dorvak-0123456789abcdef.part", "/Upload/%2edorvak-0123456789abcdef.part"}) {
    EXPECT_EQ(Get(port(), path).status, 404) << path;
  }
  // The rule on leading dots is for the upload folder only; elsewhere such a file is served.
  EXPECT_EQ(Get(port(), "/.dot.txt").status, 200);
  EXPECT_NE(Get(port(), "/../../etc/passwd").status, 200);
}

TEST_F(HostTest, SessionsAcrossRequests) {
  HttpReply set = Get(port(), "/session-set.asp");
  std::string cookie = CookieOf(set);
  ASSERT_EQ(cookie.rfind("DORVAKSESSION=", 0), 0u);
  // The name with its "=" takes 14 characters and the identifier 32.
  EXPECT_EQ(cookie.size(), std::string("DORVAKSESSION=").size() + 32);
  EXPECT_EQ(Get(port(), "/session-get.asp", cookie).body, "[kept]");
  // A session the host already knows gets no second cookie.
  EXPECT_EQ(Get(port(), "/session-get.asp", cookie).Header("Set-Cookie"), "");
  // An identifier the client invents is not adopted.
  HttpReply invented = Get(port(), "/session-get.asp", "DORVAKSESSION=0123456789abcdef0123456789abcdef");
  EXPECT_EQ(invented.body, "[undefined]");
  EXPECT_NE(CookieOf(invented), "DORVAKSESSION=0123456789abcdef0123456789abcdef");
  EXPECT_NE(Get(port(), "/session-object.asp").body.find("an object cannot be stored in the session"),
            std::string::npos);
  // Offset 14 skips "DORVAKSESSION=", so the search also finds an identifier logged without the
  // cookie's name.
  EXPECT_EQ(host_->Log().find(cookie.substr(14)), std::string::npos);  // identifiers never logged
}

}  // namespace
}  // namespace dorvak::testing

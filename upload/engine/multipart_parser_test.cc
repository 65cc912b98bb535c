// The multipart parser: the worked example byte for byte, a table of bodies for the edge
// cases, and the text helpers.
#include "upload/engine/multipart_parser.h"

#include <gtest/gtest.h>

#include <span>

#include "platform/codepage/codepage.h"
#include "tests/fixtures/multipart_body.h"
#include "tests/fixtures/upload_page.h"

namespace dorvak::upload {
namespace {

using testing::MultipartBody;
using testing::UploadPage;

std::string WorkedExample() {
  return "--AB\r\n"
         "Content-Disposition: form-data; name=\"t\"\r\n\r\n"
         "hi\r\n"
         "--AB\r\n"
         "Content-Disposition: form-data; name=\"f\"; filename=\"C:\\x\\a.txt\"\r\n"
         "Content-Type: text/plain\r\n\r\n"
         "XYZ\r\n"
         "--AB--\r\n";
}

TEST(MultipartParserTest, WorkedExample) {
  ASSERT_EQ(WorkedExample().size(), 166u);
  UploadPage page(WorkedExample());
  page.up->put_AllowExtName(u"txt");
  ASSERT_EQ(page.up->ReadDatas(), kTrue);
  EXPECT_EQ(page.up->get_ErrDescription(), u"");
  ASSERT_EQ(page.up->Datas().size(), 167u);
  EXPECT_EQ(page.up->Datas()[166], 0);

  ASSERT_EQ(page.forms()->get_Count(), 1);
  Ref<_Form> t = page.forms()->get_Item(&*std::make_unique<Variant>(Long{1}));
  EXPECT_EQ(t->get_sName(), u"t");
  EXPECT_EQ(t->get_Value(), u"hi");

  ASSERT_EQ(page.files()->get_Count(), 1);
  Ref<File> f(static_cast<File*>(page.file(u"f").get()));
  EXPECT_EQ(f->get_FileName(), u"a.txt");
  EXPECT_EQ(f->get_ExtName(), u"txt");
  EXPECT_EQ(f->get_FileSize(), 3);
  EXPECT_EQ(f->Data().ToBytes().view(), "XYZ\r");
  EXPECT_EQ(f->SizeAllowed(), kTrue);
  EXPECT_EQ(f->ExtAllowed(), kTrue);
  EXPECT_EQ(f->BasePath(), u"C:\\site\\");
  // The data is a slice of the body, not a copy, and outlives the page's buffer.
  EXPECT_EQ(f->Data().ToBytes().data(), page.up->Datas().data() + 153);
  page.up->OnEndPage();
  EXPECT_EQ(f->Data().ToBytes().view(), "XYZ\r");
  EXPECT_EQ(t->get_Value(), u"hi");
}

struct BodyCase {
  const char* what;
  std::string body;
  const char16_t* fields;  // "name=value;" for each Form in order
  const char16_t* files;   // "FileName|ExtName|size;" for each File in order
  const char16_t* error;   // ErrDescription after ReadDatas
};

Text Describe(UploadPage& page) {
  Text out;
  Ref<_Forms> forms = page.forms();
  for (Long i = 1; i <= forms->get_Count(); ++i) {
    Variant at(i);
    Ref<_Form> f = forms->get_Item(&at);
    out += f->get_sName() + u"=" + f->get_Value() + u";";
  }
  out += u"|";
  Ref<_Files> files = page.files();
  for (Long i = 1; i <= files->get_Count(); ++i) {
    Variant at(i);
    Ref<_File> f = files->get_Item(&at);
    out += f->get_FileName() + u"|" + f->get_ExtName() + u"|" + DecimalText(f->get_FileSize()) + u";";
  }
  return out;
}

// Each body through ReadDatas: the record it leaves and the Forms and Files it makes.
void ExpectBodies(std::span<const BodyCase> cases) {
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.what);
    UploadPage page(c.body);
    EXPECT_EQ(page.up->ReadDatas(), kTrue);
    // Read before Describe, whose lookups arm and so clear the record.
    EXPECT_EQ(page.up->get_ErrDescription(), c.error);
    EXPECT_EQ(Describe(page), Text(c.fields) + u"|" + c.files);
  }
}

TEST(MultipartParserTest, BodyTable) {
  const std::string hdr = "Content-Disposition: form-data; name=\"";
  const BodyCase cases[] = {
      {"no CR LF at all", "--AB no line break", u"", u"", u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"empty body", "", u"", u"", u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"body starting with CR LF", "\r\n--AB\r\n" + hdr + "a\"\r\n\r\nx\r\n--AB--\r\n", u"", u"", u""},
      {"delimiter only once", "--AB\r\n" + hdr + "a\"\r\n\r\nx\r\n", u"", u"", u""},
      {"no closing delimiter loses the last part",
       MultipartBody("AB").Field("a", "1").Field("b", "2").BuildUnclosed(), u"a=1;", u"", u""},
      {"delimiter bytes inside a file cut it",
       MultipartBody("AB").File("f", "x.bin", "12--AB34").Build(), u"", u"x.bin|bin|0;", u""},
      {"a part without the name marker is skipped",
       "--AB\r\nContent-Disposition: form-data; Name=\"a\"\r\n\r\nx\r\n--AB\r\n" + hdr + "b\"\r\n\r\ny\r\n--AB--",
       u"b=y;", u"", u""},
      {"a part without a blank line is skipped", "--AB\r\n" + hdr + "a\"\r\nx\r\n--AB--", u"", u"", u""},
      {"missing closing quote of the name", "--AB\r\n" + hdr + "a\r\n\r\nx\r\n--AB--", u"", u"",
       u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"missing closing quote of the path keeps the items before",
       MultipartBody("AB").Field("a", "1").BuildUnclosed() + "--AB\r\n" + hdr + "f\"; filename=\"x.txt\r\n\r\nz\r\n--AB--",
       u"a=1;", u"", u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"file-name marker before the name marker",
       "--AB\r\nContent-Disposition: form-data; filename=\"p.txt\"; name=\"f\"\r\n\r\nzz\r\n--AB--", u"",
       u"p.txt|txt|2;", u""},
      {"empty file input", MultipartBody("AB").File("f", "", "").Build(), u"", u"||0;", u""},
      {"the extension comes from the file name, not the path",
       MultipartBody("AB").File("f", "C:\\d.x\\README", "1").Build(), u"", u"README|README|1;", u""},
      {"empty field and a value holding a blank line",
       MultipartBody("AB").Field("e", "").Field("v", "a\r\n\r\nb").Build(), u"e=;v=a\r\n\r\nb;", u"", u""},
      {"an empty name is added without a key", MultipartBody("AB").Field("", "x").Build(), u"=x;", u"", u""},
      {"two fields with one name both stay", MultipartBody("AB").Field("c", "1").Field("c", "2").Build(),
       u"c=1;c=2;", u"", u""},
      {"a preamble line becomes the delimiter", "preamble\r\n" + MultipartBody("AB").Field("a", "1").Build(), u"",
       u"", u""},
      {"adjacent delimiters give a negative part length", "--AB\r\n--AB--AB", u"", u"",
       u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"a name that begins with its closing quote is empty, the rest ignored",
       "--AB\r\n" + hdr + "\"b\"\r\n\r\nx\r\n--AB--", u"=x;", u"", u""},
      {"a value that begins with a quote keeps it", MultipartBody("AB").Field("q", "\"v\"").Build(), u"q=\"v\";",
       u"", u""},
  };
  ExpectBodies(cases);
}

// Sets the process's code page for a test, and puts back the one before.
class ScopedCodePage {
 public:
  explicit ScopedCodePage(int code_page) : before_(codepage::AnsiCodePage()) {
    EXPECT_TRUE(codepage::SetAnsiCodePage(code_page));
  }
  ~ScopedCodePage() { codepage::SetAnsiCodePage(before_); }

 private:
  int before_;
};

// A header of ASCII alone is read over its bytes and any other over its decoded text; both
// find the first of each marker anywhere in the header, letter case counting, and read up
// to the next quote. Each header runs both ways: as it is, and with a line holding a
// double-byte character after it.
TEST(MultipartParserTest, HeaderMarkersReadAlikeOverBytesAndText) {
  struct Case {
    const char* what;
    std::string header;  // the lines before the blank line
    const char16_t* fields;
    const char16_t* files;
    const char16_t* error;
  };
  const std::string cd = "Content-Disposition: form-data; ";
  const Case cases[] = {
      {"plain", cd + "name=\"a\"", u"a=v;", u"", u""},
      {"an equals sign without a quote before the marker", cd + "x=1; name=\"a\"", u"a=v;", u"", u""},
      {"the marker inside a longer word", cd + "xname=\"a\"", u"a=v;", u"", u""},
      {"an equals sign inside the name", cd + "name=\"a=b\"", u"a=b=v;", u"", u""},
      {"an empty name", cd + "name=\"\"", u"=v;", u"", u""},
      {"the first of two name markers", cd + "name=\"a\"\r\nX-Other: name=\"b\"", u"a=v;", u"", u""},
      {"the marker at the header's first byte", "name=\"a\"", u"a=v;", u"", u""},
      {"an equals sign first", "=name=\"a\"", u"a=v;", u"", u""},
      {"a file-name marker with a capital is no file", cd + "name=\"n\"; Filename=\"x.txt\"", u"n=v;", u"", u""},
      {"an unquoted file name is no file", cd + "name=\"n\"; filename=x.txt", u"n=v;", u"", u""},
      {"an empty file name", cd + "name=\"n\"; filename=\"\"", u"", u"||1;", u""},
      {"an equals sign in the file name", cd + "name=\"n\"; filename=\"a=b.txt\"", u"", u"a=b.txt|txt|1;", u""},
      {"the file-name marker first gives the name too", "filename=\"f.txt\"", u"", u"f.txt|txt|1;", u""},
      {"no quote after the equals sign is no marker", cd + "name=a", u"", u"", u""},
      {"no closing quote of the name", cd + "name=\"a", u"", u"", u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"no closing quote of the file name", cd + "name=\"n\"; filename=\"a", u"", u"",
       u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"no name marker", cd + "Name=\"a\"", u"", u"", u""},
  };
  ScopedCodePage gbk(936);
  for (const bool decoded : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (decoded ? ", decoded" : ""));
      const std::string header = c.header + (decoded ? "\r\nX-Pad: \xB0\xA1" : "");
      UploadPage page("--AB\r\n" + header + "\r\n\r\nv\r\n--AB--\r\n");
      EXPECT_EQ(page.up->ReadDatas(), kTrue);
      EXPECT_EQ(page.up->get_ErrDescription(), c.error);
      // A file's data is "v" and the CR, its size one less.
      EXPECT_EQ(Describe(page), Text(c.fields) + u"|" + c.files);
    }
  }
}

// A byte above 127 takes the next as its pair in a double-byte page, whatever that is.
TEST(MultipartParserTest, LeadBytesTakeTheirTrailInADoubleBytePage) {
  ScopedCodePage gbk(936);
  const std::string hdr = "Content-Disposition: form-data; name=\"";
  const BodyCase cases[] = {
      {"a lead byte before the closing quote swallows it",
       "--AB\r\n" + hdr + "a\xB0\"\r\n\r\nx\r\n--AB--", u"", u"",
       u"ReadForm: Err 5 Invalid procedure call or argument"},
      {"a lead byte before the quote runs to the next quote",
       "--AB\r\n" + hdr + "\xB0\"x\"\r\n\r\nv\r\n--AB--", u"?x=v;", u"", u""},
  };
  ExpectBodies(cases);
}

TEST(MultipartParserTest, LeadBytePairsDecodeInTheCodePage) {
  ScopedCodePage gbk(936);
  // D6 D0 is one character in CP936; the last byte of a value is the CR and never decoded.
  UploadPage page(MultipartBody("AB").Field("n", "\xD6\xD0").File("f", "\xD6\xD0.txt", "x").Build());
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  EXPECT_EQ(page.value(u"n"), u"\u4E2D");
  EXPECT_EQ(page.file(u"f")->get_FileName(), u"\u4E2D.txt");
}

// With the host's code page 65001 the same bytes are UTF-8: names and values keep every
// character, a cut sequence at the end of a value is U+FFFD, and the last byte (the CR)
// is still never decoded. The same body under 936 decodes by pairs, as before.
TEST(MultipartParserTest, Utf8NamesAndValuesUnderCodePage65001) {
  const std::string resume = "R\xC3\xA9sum\xC3\xA9 \xC3\x9Cn\xC3\xAF\x63\xC3\xB6\x64\xC3\xA9.png";
  const std::string photo = "photo \xF0\x9F\x98\x80 caf\xC3\xA9.txt";
  const std::string report = "\xE6\x8A\xA5\xE5\x91\x8A \xE6\x9C\x80\xE7\xBB\x88\xE7\x89\x88.txt";
  const std::string body = MultipartBody("AB")
                               .Field("note", "\xE2\x9C\x93")
                               .Field("cut", "ok\xE2\x9C")
                               .File("a", resume, "1")
                               .File("b", photo, "2")
                               .File("c", report, "3")
                               .Build();
  {
    ScopedCodePage utf8(65001);
    UploadPage page(body);
    EXPECT_EQ(page.up->ReadDatas(), kTrue);
    EXPECT_EQ(page.value(u"note"), u"\u2713");
    EXPECT_EQ(page.value(u"cut"), u"ok\uFFFD\uFFFD");
    EXPECT_EQ(page.file(u"a")->get_FileName(), u"R\u00E9sum\u00E9 \u00DCn\u00EFc\u00F6d\u00E9.png");
    EXPECT_EQ(page.file(u"b")->get_FileName(), u"photo \U0001F600 caf\u00E9.txt");
    EXPECT_EQ(page.file(u"b")->get_ExtName(), u"txt");
    EXPECT_EQ(page.file(u"c")->get_FileName(), u"\u62A5\u544A \u6700\u7EC8\u7248.txt");
  }
  ScopedCodePage gbk(936);
  UploadPage page(body);
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  EXPECT_NE(page.value(u"note"), u"\u2713");
  EXPECT_NE(page.file(u"c")->get_FileName(), u"\u62A5\u544A \u6700\u7EC8\u7248.txt");
}

TEST(MultipartParserTest, LongValuesConvert) {
  // Counted in 32 bits: a text area of 40 KB and everything after it survive.
  std::string big(40000, 'a');
  big[39999] = '\xD6';  // a lead byte at the value's last byte takes the CR as its trail
  UploadPage page(MultipartBody("AB").Field("big", big).File("f", "after.txt", "ok").Build());
  EXPECT_EQ(page.up->ReadDatas(), kTrue);
  EXPECT_EQ(page.up->get_ErrDescription(), u"");
  EXPECT_EQ(page.value(u"big").size(), 40000u);
  EXPECT_EQ(page.files()->get_Count(), 1);
}

TEST(MultipartParserTest, SizeVerdict) {
  struct Case {
    Long max;
    Boolean allowed;
  };
  const Case cases[] = {{0, kTrue}, {4, kTrue}, {3, kFalse}, {2, kFalse}, {-1, kFalse}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    UploadPage page(MultipartBody("AB").File("f", "a.txt", "XYZ").Build());
    page.up->put_FileMaxSize(c.max);
    page.up->ReadDatas();
    EXPECT_EQ(static_cast<File*>(page.file(u"f").get())->SizeAllowed(), c.allowed);
  }
}

// The next delimiter is looked for close by first and with memmem beyond: values whose
// ends put it on either side of where one search gives way to the other, or right at the
// end of the body, are all found whole. So is a blank line that ends a long header.
TEST(MultipartParserTest, DelimitersAndBlankLinesAtAnyDistance) {
  for (size_t length = 400; length < 540; ++length) {
    const std::string value(length, 'v');
    const std::string body = MultipartBody().Field("a", value).Field("b", "x").Build();
    UploadPage page(body);
    ASSERT_EQ(page.up->ReadDatas(), kTrue);
    EXPECT_EQ(page.value(u"a"), FromUtf8(value)) << length;
    EXPECT_EQ(page.value(u"b"), u"x") << length;
    // The closing delimiter as the very last bytes, with no line break after it.
    const std::string unclosed = MultipartBody().Field("a", value).BuildUnclosed() + "--" + MultipartBody().boundary();
    UploadPage last(unclosed);
    ASSERT_EQ(last.up->ReadDatas(), kTrue);
    EXPECT_EQ(last.value(u"a"), FromUtf8(value)) << length;
  }
  // The last: a delimiter right after the blank line's LF puts the blank line at the very
  // end of its part.
  for (size_t padding = 440; padding < 540; ++padding) {
    for (const auto& [tail, value] : {std::pair{"value\r\n", u"value"}, {"\r\n", u""}, {"\n", u""}}) {
      const std::string body = "--AB\r\nContent-Disposition: form-data; name=\"n\"\r\nX-Pad: " +
                               std::string(padding, 'p') + "\r\n\r\n" + tail + "--AB--\r\n";
      UploadPage page(body);
      ASSERT_EQ(page.up->ReadDatas(), kTrue);
      EXPECT_EQ(page.value(u"n"), value) << padding << " " << tail;
    }
  }
}

// Near misses of the delimiter (one byte changed anywhere between its first and its last)
// stay inside a file, and a near miss just before the real delimiter does not hide it.
TEST(MultipartParserTest, NearMissesOfTheDelimiter) {
  const std::string delimiter = "--" + MultipartBody().boundary();
  for (size_t i = 1; i + 1 < delimiter.size(); ++i) {
    std::string miss = delimiter;
    miss[i] ^= 0x20;
    const std::string content = "ab" + miss + "cd";
    UploadPage page(MultipartBody().File("f", "x.bin", content).Field("after", "y").Build());
    ASSERT_EQ(page.up->ReadDatas(), kTrue);
    ASSERT_EQ(page.files()->get_Count(), 1) << i;
    EXPECT_EQ(page.file(Long{1})->get_FileSize(), static_cast<Long>(content.size())) << i;
    EXPECT_EQ(page.value(u"after"), u"y") << i;
  }
  // Values ending in the delimiter's first byte: with the delimiter's last byte as many
  // bytes on, each is a candidate that fails, at every place in a block of 16 before the
  // delimiter that follows it.
  for (size_t length = 0; length < 32; ++length) {
    const std::string value = std::string(length, 'v') + "-";
    UploadPage page(MultipartBody("AAAAAAAAAA").Field("a", value).Field("b", "x").Build());
    ASSERT_EQ(page.up->ReadDatas(), kTrue);
    EXPECT_EQ(page.value(u"a"), FromUtf8(value)) << length;
    EXPECT_EQ(page.value(u"b"), u"x") << length;
  }
}

TEST(MultipartParserTest, FileNameAndExtension) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
    const char16_t* ext;
  };
  const Case cases[] = {
      {u"C:\\dir\\a.b.TXT", u"a.b.TXT", u"TXT"}, {u"../up/pic.jpg", u"pic.jpg", u"jpg"},
      {u"README", u"README", u"README"},         {u"a.", u"a.", u""},
      {u"  spaced.png  ", u"spaced.png", u"png"}, {u"a/b\\c.d", u"c.d", u"d"},
      {u"photo. jpg", u"photo. jpg", u"jpg"},
      {u"", u"", u""},
  };
  for (const Case& c : cases) {
    Text name = UpLoad::GetFileName(c.path);
    EXPECT_EQ(name, c.name) << ToUtf8(c.path);
    EXPECT_EQ(UpLoad::GetExtName(name), c.ext) << ToUtf8(c.path);
  }
}

TEST(MultipartParserTest, AllowList) {
  struct Case {
    const char16_t* list;
    const char16_t* ext;
    Boolean allowed;
  };
  const Case cases[] = {
      {u"", u"exe", kTrue},       {u"   ", u"exe", kTrue},      {u"JPG,gif", u"jpg", kTrue},
      {u"jpg,gif", u"GIF", kTrue}, {u"jpg, gif", u"gif", kFalse}, {u"jpg,", u"", kTrue},
      {u"jpg", u"", kFalse},       {u".jpg", u"jpg", kFalse},     {u"jpg,,png", u"", kTrue},
  };
  Ref<UpLoad> up = MakeRef<UpLoad>();
  for (const Case& c : cases) {
    up->put_AllowExtName(c.list);
    EXPECT_EQ(up->IsAllowedExt(c.ext), c.allowed) << ToUtf8(c.list) << " / " << ToUtf8(c.ext);
  }
}

TEST(MultipartParserTest, BytesToText) {
  Ref<UpLoad> up = MakeRef<UpLoad>();
  EXPECT_EQ(up->BytesToText(ByteString::Copy("A\r")), u"A");
  EXPECT_EQ(up->BytesToText(ByteString::Copy("A")), u"");
  EXPECT_EQ(up->BytesToText(ByteString()), u"");
  ScopedCodePage gbk(936);
  EXPECT_EQ(up->BytesToText(ByteString::Copy("\xD6\xD0\r")), u"\u4E2D");
  EXPECT_EQ(up->BytesToText(ByteString::Copy("\xD6\r")).size(), 1u);
  EXPECT_EQ(up->BytesToText(ByteString::Copy("\x80\x41\r")), u"?");  // CP936 makes two of it
}

TEST(MultipartParserTest, Primitives) {
  using namespace multipart;
  ByteString s = ByteString::Copy("abcabc");
  EXPECT_EQ(Find(1, s, "bc"), 2);
  EXPECT_EQ(Find(3, s, "bc"), 5);
  EXPECT_EQ(Find(7, s, "a"), 0);
  EXPECT_EQ(Find(1, ByteString(), "a"), 0);
  EXPECT_THROW(Find(0, s, "a"), Failure);
  EXPECT_EQ(Slice(s, 5, 10).view(), "bc");
  EXPECT_EQ(Slice(s, 9, 1).view(), "");
  EXPECT_THROW(Slice(s, 1, -1), Failure);
  EXPECT_EQ(Slice(TextView(u"abc"), 2), u"bc");
  EXPECT_EQ(FindLast(u"a.b.c", u'.'), 4);
}

}  // namespace
}  // namespace dorvak::upload

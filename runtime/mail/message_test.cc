// The message without a server: header words, refused line breaks, and what Send needs
// before it connects.
#include "runtime/mail/message.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/automation/dispatch.h"
#include "runtime/settings.h"
#include "tests/fixtures/temp_dir.h"

namespace dorvak::runtime {
namespace {

// Checks the mail message from the outside, with no mail server. Header encoding is called
// directly; the other tests create CDO.Message by name and work it through property and method
// calls, with Failing turning a refusal into a number to compare. The Send tests write the
// configuration's fields first, then follow Send through its refusals or let it write into a
// temporary folder.
TEST(EncodeHeaderTextTest, AsciiStaysAndTheRestBecomesWholeCharacterWords) {
  EXPECT_EQ(EncodeHeaderText("Plain subject"), "Plain subject");
  EXPECT_EQ(EncodeHeaderText("caf\xC3\xA9"), "=?UTF-8?B?Y2Fmw6k=?=");
  // 44 ASCII bytes and then a two-byte character: the word ends before it.
  std::string long_text(44, 'a');
  // One word for all 46 bytes would need 64 base64 characters, and with the 12 around them that is
  // 76, over the 75 that RFC 2047 allows. The first 44 bytes need 60, which makes 72.
  long_text += "\xC3\xA9";
  EXPECT_EQ(EncodeHeaderText(long_text),
            "=?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=?= =?UTF-8?B?w6k=?=");
}

// Gives the number of the Failure that body throws, or 0 when it returns normally, so a match with
// a non-zero number also proves that something was thrown. Other exceptions pass through to the
// test framework.
Long Failing(const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const Failure& f) {
    return f.Number;
  }
}

TEST(MessageTest, HeadersWithLineBreaksAreRefusedAndKeepTheirValue) {
  Ref<Dispatch> m = CreateBuiltin(u"CDO.Message");
  for (const char16_t* name : {u"From", u"To", u"CC", u"BCC", u"Subject", u"ReplyTo", u"Sender"}) {
    // The good value goes in first, so that the check after the loop can tell a clean refusal from
    // a put that failed but still overwrote the value.
    PutProperty(m.get(), name, Variant(u"kept@example.com"));
    // A break in a header value would start a new header, here an extra Bcc, so CRLF, a lone LF
    // and a lone CR are each tried.
    for (const char16_t* bad : {u"a\r\nBcc: x@example.com", u"a\nb", u"a\rb"}) {
      EXPECT_EQ(Failing([&] { PutProperty(m.get(), name, Variant(bad)); }), 5) << ToUtf8(name);
    }
    EXPECT_EQ(GetProperty(m.get(), name).ToText(), u"kept@example.com") << ToUtf8(name);
  }
  // Bodies may hold line breaks.
  PutProperty(m.get(), u"TextBody", Variant(u"one\r\ntwo"));
  EXPECT_EQ(GetProperty(m.get(), u"TextBody").ToText(), u"one\r\ntwo");
}

TEST(MessageTest, SendTellsWhatIsMissing) {
  Configure(Settings());
  Ref<Dispatch> m = CreateBuiltin(u"CDO.Message");
  auto send = [&] { return Failing([&] { CallMethod(m.get(), u"Send"); }); };
  // No server configured anywhere.
  EXPECT_EQ(send(), static_cast<Long>(0x80040220));
  Ref<Dispatch> fields = GetProperty(GetProperty(m.get(), u"Configuration").ToDispatch().get(), u"Fields").ToDispatch();
  const Text schema = u"http://schemas.microsoft.com/cdo/configuration/";
  Variant using_port[2] = {Variant(schema + u"sendusing"), Variant(Long{2})};
  InvokeOrThrow(fields.get(), kDispIdValue, kDispatchPropertyPut, using_port);
  Variant server[2] = {Variant(schema + u"SMTPServer"), Variant(u"127.0.0.1")};
  InvokeOrThrow(fields.get(), kDispIdValue, kDispatchPropertyPut, server);
  EXPECT_EQ(GetProperty(fields.get(), u"Count").ToLong(), 2);
  // With the server known, Send goes on to the next gap, the sender, and once From is set it
  // reports the missing recipients. The order of these steps is the order of Send's checks.
  EXPECT_EQ(send(), static_cast<Long>(0x8004020D));
  PutProperty(m.get(), u"From", Variant(u"a@example.com"));
  EXPECT_EQ(send(), static_cast<Long>(0x8004020C));
  EXPECT_EQ(Failing([&] {
              Variant path[1] = {Variant(u"/no/such/file.txt")};
              CallMethod(m.get(), u"AddAttachment", path);
            }),
            static_cast<Long>(0x80070002));
  // A configuration object of another kind is refused.
  EXPECT_EQ(Failing([&] { PutProperty(m.get(), u"Configuration", Variant(CreateBuiltin(u"CDO.Message"))); }), 13);
}

// sendusing 1: the message libcurl would send, as a file of the pickup folder with its
// envelope first.
TEST(MessageTest, PickupFolderGetsTheWholeMessage) {
  Configure(Settings());
  dorvak::testing::TempDir dir;
  dir.Write("report.txt", "Report line 1\nsecond\n");
  Ref<Dispatch> m = CreateBuiltin(u"CDO.Message");
  Ref<Dispatch> fields = GetProperty(GetProperty(m.get(), u"Configuration").ToDispatch().get(), u"Fields").ToDispatch();
  const Text schema = u"http://schemas.microsoft.com/cdo/configuration/";
  auto set = [&](const Text& name, Variant value) {
    Variant args[2] = {Variant(schema + name), std::move(value)};
    InvokeOrThrow(fields.get(), kDispIdValue, kDispatchPropertyPut, args);
  };
  set(u"sendusing", Variant(Long{1}));
  set(u"smtpserverpickupdirectory", Variant(FromUtf8(dir / "missing")));
  PutProperty(m.get(), u"From", Variant(u"Site <site@example.com>"));
  PutProperty(m.get(), u"To", Variant(u"owner@example.com"));
  PutProperty(m.get(), u"BCC", Variant(u"hidden@example.com"));
  PutProperty(m.get(), u"Subject", Variant(u"Picked up"));
  PutProperty(m.get(), u"TextBody", Variant(u"First line\r\n.a line that starts with a dot"));
  Variant path[1] = {Variant(FromUtf8(dir / "report.txt"))};
  CallMethod(m.get(), u"AddAttachment", path);
  // The folder does not exist yet, which gives 76, path not found. The same message is sent again
  // below, so a failed Send must leave it usable.
  EXPECT_EQ(Failing([&] { CallMethod(m.get(), u"Send"); }), 76);
  std::filesystem::create_directory(dir / "pickup");
  set(u"smtpserverpickupdirectory", Variant(FromUtf8(dir / "pickup")));
  try {
    CallMethod(m.get(), u"Send");
  } catch (const Failure& f) {
    FAIL() << f.Number << " " << ToUtf8(f.Description);
  }
  ASSERT_EQ(dir.EntryCount("pickup"), 1u);
  std::string file;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "pickup")) file = dir.Read("pickup/" + entry.path().filename().string());
  // rfind limited to position 0 tests how the file begins. The envelope has the bare address of
  // From, without the name, and lists the BCC recipient like the other one.
  EXPECT_EQ(file.rfind("x-sender: site@example.com\r\nx-receiver: owner@example.com\r\nx-receiver: hidden@example.com\r\n", 0), 0u) << file;
  for (const char* wanted : {"From: Site <site@example.com>\r\n", "To: owner@example.com\r\n", "Subject: Picked up\r\n",
                             "First line\r\n.a line that starts with a dot", "filename=\"report.txt\"",
                             "UmVwb3J0IGxpbmUgMQpzZWNvbmQK"}) {
    EXPECT_NE(file.find(wanted), std::string::npos) << wanted << "\n" << file;
  }
  EXPECT_EQ(file.find("Bcc"), std::string::npos) << file;
  // SMTP doubles a dot that starts a line; the file must have the single dot back.
  EXPECT_EQ(file.find("\r\n..a line"), std::string::npos) << file;
}

}  // namespace
}  // namespace dorvak::runtime

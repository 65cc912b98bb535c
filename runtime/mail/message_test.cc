// The message without a server: header words, refused line breaks, and what Send needs
// before it connects.
#include "runtime/mail/message.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/automation/dispatch.h"
#include "runtime/settings.h"

namespace dorvak::runtime {
namespace {

TEST(EncodeHeaderTextTest, AsciiStaysAndTheRestBecomesWholeCharacterWords) {
  EXPECT_EQ(EncodeHeaderText("Plain subject"), "Plain subject");
  EXPECT_EQ(EncodeHeaderText("caf\xC3\xA9"), "=?UTF-8?B?Y2Fmw6k=?=");
  // 44 ASCII bytes and then a two-byte character: the word ends before it.
  std::string long_text(44, 'a');
  long_text += "\xC3\xA9";
  EXPECT_EQ(EncodeHeaderText(long_text),
            "=?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=?= =?UTF-8?B?w6k=?=");
}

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
    PutProperty(m.get(), name, Variant(u"kept@example.com"));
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

}  // namespace
}  // namespace dorvak::runtime

// The message, its configuration and the configuration's fields. Send builds the MIME
// tree with libcurl (text and HTML as alternatives, attachments beside them) and hands it
// to libcurl's SMTP. Every header a page sets is refused when it holds a line break, so
// that no input can add a header or a recipient; the password goes to libcurl alone and is
// never written anywhere.
#include "runtime/mail/message.h"

#include <curl/curl.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "platform/automation/object.h"
#include "platform/filesystem/filesystem.h"
#include "runtime/http/outbound.h"
#include "runtime/http/transfer.h"
#include "runtime/mail/pickup.h"
#include "runtime/settings.h"

namespace dorvak::runtime {
namespace {

using K = MemberKind;
using V = VarType;
using Args = std::span<Variant>;

// Config puts this before the short names that Send asks for. Since Fields ignores case, a page
// may write the full name in any case.
constexpr char16_t kSchema[] = u"http://schemas.microsoft.com/cdo/configuration/";

// The failures of the classic mail objects.
inline constexpr FailureCode kNoRecipient{static_cast<Long>(0x8004020C),
                                          u"At least one recipient is required, but none were found"};
inline constexpr FailureCode kNoSender{static_cast<Long>(0x8004020D),
                                       u"At least one of the From or Sender fields is required, and neither was found"};
// Raised only when libcurl's error text names the RCPT command; see RaiseSend.
inline constexpr FailureCode kRejected{static_cast<Long>(0x8004020F), u"The server rejected one or more recipient addresses"};
inline constexpr FailureCode kNotSent{static_cast<Long>(0x80040211), u"The message could not be sent to the SMTP server"};
inline constexpr FailureCode kNoConnect{static_cast<Long>(0x80040213), u"The transport failed to connect to the server"};
inline constexpr FailureCode kSendUsing{static_cast<Long>(0x80040220), u"The \"SendUsing\" configuration value is invalid"};
// Shares its number with kSendUsing and kNoNtlm, so a page that tests only the number cannot tell
// the three apart; the text can.
inline constexpr FailureCode kNoServer{static_cast<Long>(0x80040220),
                                       u"The SMTP server name is required, and was not found in the configuration "
                                       u"source (nor given to the host with --smtp-server)"};
inline constexpr FailureCode kNoPickup{static_cast<Long>(0x80040222),
                                       u"The pickup directory path is required and was not specified"};
inline constexpr FailureCode kNoNtlm{static_cast<Long>(0x80040220), u"smtpauthenticate 2 (NTLM) is not available; use 1"};
// Covers a local file that is absent or cannot be opened, and also an HTTP answer outside 200 to
// 299.
inline constexpr FailureCode kAttachmentMissing{static_cast<Long>(0x80070002), u"The system cannot find the file specified"};
inline constexpr FailureCode kLineBreak{5, u"Invalid procedure call or argument: a header value may not hold a line break"};

// The values of the sendusing field that Send accepts, followed by those of smtpauthenticate that
// it acts on. Any other smtpauthenticate value means no login.
constexpr int kSendUsingPickup = 1;
constexpr int kSendUsingPort = 2;
constexpr int kAuthBasic = 1;
constexpr int kAuthNtlm = 2;

// A zero character counts as well, because header lines reach libcurl as C strings and would end
// there.
bool HasLineBreak(const Text& t) { return t.find_first_of(u"\r\n", 0) != Text::npos || t.find(u'\0') != Text::npos; }

// One deleter for the three kinds of libcurl object that Send owns; the pointer's type picks the
// overload.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

using FieldsInterface = DispatchInterface<Guid{0x6a1c0e30, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x20}}>;
using FieldInterface = DispatchInterface<Guid{0x6a1c0e31, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x21}}>;
using ConfigurationInterface = DispatchInterface<Guid{0x6a1c0e32, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x22}}>;
using MessageInterface = DispatchInterface<Guid{0x6a1c0e33, 0x3d2b, 0x4f61, {0x8e, 0x52, 0x1b, 0x7c, 0x90, 0x44, 0x2a, 0x23}}>;

// The fields, by name without regard to case.
class Fields final : public DispatchImpl<Fields, FieldsInterface> {
 public:
  static const TypeInfo& Type();
  // Because the key is lower-cased, setting a name again in another case replaces both the
  // spelling and the value, and Count stays the same.
  std::map<Text, std::pair<Text, Variant>> values;  // lower-cased name: (name, value)

  // An unknown name gives an Empty Variant and adds no entry; Send reads Empty as "not set".
  Variant Value(TextView name) const {
    auto hit = values.find(Lower(name));
    return hit == values.end() ? Variant() : hit->second.second;
  }
  // Deref stores the value itself, so that the entry does not hang on a variable of the page.
  void Set(const Text& name, const Variant& value) { values[Lower(name)] = {name, value.Deref()}; }
  // A configuration field by its short name (after the schema's address).
  Variant Config(TextView short_name) const { return Value(Text(kSchema) + Text(short_name)); }
};

// A view of one entry, holding the name but not the value. Two Field objects for one name
// therefore see each other's changes, and reading a name that was never set creates nothing.
class Field final : public DispatchImpl<Field, FieldInterface> {
 public:
  static const TypeInfo& Type();
  Field(Ref<Fields> owner, Text name) : owner_(std::move(owner)), name_(std::move(name)) {}
  Variant Get() const { return owner_->Value(name_); }
  void Put(const Variant& v) { owner_->Set(name_, v); }
  const Text& name() const { return name_; }

 private:
  // Keeps the collection alive while a page still holds the field, even when the configuration is
  // gone.
  Ref<Fields> owner_;
  Text name_;
};

class Configuration final : public DispatchImpl<Configuration, ConfigurationInterface> {
 public:
  static const TypeInfo& Type();
  // Created with the configuration and handed out by reference. Messages that share the
  // configuration share these values, and a change counts for each Send that follows it.
  Ref<Fields> fields = MakeRef<Fields>();
};

// One attachment with its content already loaded, so that changes to the source after
// AddAttachment do not reach the mail.
struct Attachment {
  std::string name;
  std::string type;
  std::string bytes;
};

// Chooses the type by the text after the last dot: "Report.PDF" becomes "pdf" and gives
// application/pdf. A name without a dot or with an extension outside the table gets the general
// binary type.
std::string MediaType(const std::string& name) {
  static const std::map<std::string, std::string> kTypes = {
      {"txt", "text/plain"},      {"htm", "text/html"},       {"html", "text/html"},      {"csv", "text/csv"},
      {"xml", "text/xml"},        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"png", "image/png"},
      {"gif", "image/gif"},       {"pdf", "application/pdf"}, {"zip", "application/zip"}, {"json", "application/json"},
      {"doc", "application/msword"}, {"xls", "application/vnd.ms-excel"},
  };
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = name.substr(dot + 1);
    // Lowers ASCII letters only, independent of the locale; the table's keys are in lower case.
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (auto hit = kTypes.find(ext); hit != kTypes.end()) return hit->second;
  }
  return "application/octet-stream";
}

// The addresses of a list as pages write it ("A <a@x>, b@y; c@z"): separated by commas
// or semicolons outside quotes and angle brackets.
std::vector<std::string> SplitAddresses(const std::string& list) {
  // For example, "\"Doe, J\" <j@x>; b@y" gives two entries, since the comma lies inside quotes. A
  // quote or angle bracket that is never closed makes the rest of the list a single entry.
  std::vector<std::string> out;
  std::string current;
  bool quoted = false;
  int angle = 0;
  // Trims blanks and drops entries that hold nothing else, so "a@x;;" gives one entry and an empty
  // list gives none. Send relies on that to notice a missing sender or recipient.
  auto flush = [&] {
    size_t a = current.find_first_not_of(" \t"), b = current.find_last_not_of(" \t");
    if (a != std::string::npos) out.push_back(current.substr(a, b - a + 1));
    current.clear();
  };
  for (char c : list) {
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    // A stray '>' must not take the depth below zero, or no later separator would split the list.
    if (!quoted && c == '>' && angle > 0) --angle;
    if (!quoted && angle == 0 && (c == ',' || c == ';')) {
      flush();
    } else {
      current.push_back(c);
    }
  }
  // The last entry has no separator after it.
  flush();
  return out;
}

// The bare address of one entry: what the angle brackets hold, or the whole.
std::string AddrSpec(const std::string& entry) {
  // Searches from the end, so that a '<' inside the display name does not matter. In "A <a@x>" the
  // brackets are at 2 and 6, which leaves the three characters "a@x".
  size_t open = entry.rfind('<'), close = entry.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open) return entry.substr(open + 1, close - open - 1);
  return entry;
}

// One entry as it goes into a header: a display name outside ASCII as encoded words.
std::string HeaderAddress(const std::string& entry) {
  size_t open = entry.rfind('<');
  // Without a display name there is nothing to encode.
  if (open == std::string::npos || open == 0) return entry;
  std::string name = entry.substr(0, open);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  // The quotes are syntax and not part of the name; inside an encoded word they would be shown to
  // the reader.
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x80;
  // Returns the entry as written and not the stripped name, because an ASCII name may need its
  // quotes, for example around a comma.
  if (ascii) return entry;
  return EncodeHeaderText(name) + " " + entry.substr(open);
}

// Writes the list with commas whatever the page used, since a header does not accept the semicolon
// as a separator: "a@x; b@y" becomes "a@x, b@y".
std::string HeaderAddresses(const std::string& list) {
  std::string out;
  for (const std::string& entry : SplitAddresses(list)) {
    if (!out.empty()) out += ", ";
    out += HeaderAddress(entry);
  }
  return out;
}

// Packs three bytes into 24 bits and writes them as four digits of 6 bits: "Man" becomes "TWFu".
// Empty input gives an empty string.
std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter: a byte above 0x7F in a signed char would otherwise spread its
    // sign over the higher bits.
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  // One byte left gives two digits and two signs of padding: "M" becomes "TQ==". Two bytes left
  // give three digits and one: "Ma" becomes "TWE=".
  if (i + 1 == bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], '='};
  }
  return out;
}

// Takes a ":port" off "host:port" or "[v6]:port" (into `port` when given).
void SplitPort(std::string* host, Long* port) {
  // "mail:2525" becomes "mail" and 2525, and "[::1]:25" becomes "[::1]" and 25. "[::1]" has its
  // last colon inside the brackets, and a bare "::1" has more than one, so both stay whole.
  size_t colon = host->rfind(':');
  bool bracketed = !host->empty() && host->front() == '[';
  if (colon == std::string::npos || (bracketed && colon < host->find(']')) || (!bracketed && host->find(':') != colon)) return;
  // Text that is not a number gives 0, which Send takes as "no port" and replaces with 25.
  if (port != nullptr) *port = std::atoi(host->c_str() + colon + 1);
  host->resize(colon);
}

// Send asks this when it decides whether a login may go without TLS. The comparison is exact, so
// "LOCALHOST" does not match and TLS is then required.
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// The date of a message header (RFC 5322), in UTC.
std::string MailDate() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // Own tables rather than strftime's names, which follow the locale; mail headers need the
  // English ones.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// Makes the id from 96 random bits, written as 24 hex digits, and the sender's domain: "A <a@x>"
// gives an id that ends in "@x>". Without an '@', or with nothing after it, the domain is
// "localhost".
std::string MessageId(const std::string& from) {
  std::random_device random;
  char unique[40];
  std::snprintf(unique, sizeof unique, "%08x%08x%08x", random(), random(), random());
  std::string domain = "localhost";
  std::string addr = AddrSpec(from);
  if (size_t at = addr.rfind('@'); at != std::string::npos && at + 1 < addr.size()) domain = addr.substr(at + 1);
  return "<" + std::string(unique) + "@" + domain + ">";
}

// Collects what the page sets until Send puts it together. Send changes neither the headers, the
// bodies nor the attachments, so a second call sends the same content again under a new date and
// id.
class Message final : public DispatchImpl<Message, MessageInterface> {
 public:
  static const TypeInfo& Type();

  // The header fields a page sets, in the order they are written.
  enum Header { kFrom, kTo, kCc, kBcc, kSubject, kReplyTo, kSender, kHeaderCount };
  Text headers[kHeaderCount];
  // Set directly, without the test in SetHeader, since line breaks are normal in a body.
  Text text_body, html_body;
  Ref<Configuration> configuration;

  // Raises before it stores, so a refused value leaves the old one in place. Send builds its
  // header lines without testing again, so page values must not reach `headers` by another way.
  void SetHeader(Header h, const Text& value) {
    if (HasLineBreak(value)) Raise(kLineBreak);
    headers[h] = value;
  }

  // Creates the configuration at first use. Send and the Configuration property both come through
  // here, so neither meets a null one, and a page can set fields without making a configuration of
  // its own.
  Ref<Configuration> Config() {
    if (!configuration) configuration = MakeRef<Configuration>();
    return configuration;
  }

  // Loads the content at once, over HTTP or from disk, so failures show up here and not in Send.
  // The attachment is added as the last step; a failure before that leaves the message as it was.
  void AddAttachment(const Text& where, const Variant& user, const Variant& password) {
    std::string url = ToUtf8(where);
    Attachment a;
    std::string host;
    if (HttpUrlHost(url, &host)) {
      HttpExchange exchange;
      exchange.url = url;
      // Left out or Empty means no login; exchange.user then stays empty and Perform sets no
      // credentials.
      if (!user.IsMissing() && !user.Deref().IsEmpty()) exchange.user = ToUtf8(user.Deref().ToText());
      if (!password.IsMissing() && !password.Deref().IsEmpty()) exchange.password = ToUtf8(password.Deref().ToText());
      HttpAnswer answer = Perform(exchange);
      // Perform returns an answer of any status, so without this test the page of a 404 would be
      // attached as the file.
      if (answer.status < 200 || answer.status > 299) Raise(kAttachmentMissing);
      a.bytes = std::move(answer.body);
      // The query goes first because it may hold slashes: "/a/b.pdf?p=x/y" must give "b.pdf" and
      // not "y". A path that ends in a slash leaves an empty name, which is replaced below.
      std::string path = url.substr(0, url.find_first_of("?#"));
      a.name = path.substr(path.rfind('/') + 1);
      for (const auto& [name, value] : answer.headers) {
        // Drops parameters: "text/html; charset=utf-8" gives "text/html".
        if (curl_strequal(name.c_str(), "Content-Type")) a.type = value.substr(0, value.find(';'));
      }
    } else {
      Text path_text = url.rfind("file://", 0) == 0 ? FromUtf8(url.substr(7)) : where;
      std::optional<std::string> path = fs::ToPosix(path_text);
      if (path) *path = OnDisk(*path);
      if (!path || !fs::Exists(FromUtf8(*path), fs::Kind::kFile)) Raise(kAttachmentMissing);
      // Must test the path as OnDisk gave it, since that is the one opened next.
      if (!MayTouchFile(*path)) Raise(failures::kPermissionDenied);
      std::ifstream in(*path, std::ios::binary);
      if (!in) Raise(kAttachmentMissing);
      a.bytes.assign(std::istreambuf_iterator<char>(in), {});
      if (in.bad()) Raise(failures::kDeviceIo);
      // Without a slash, rfind gives npos, and npos + 1 wraps to 0, which takes the whole path.
      a.name = path->substr(path->rfind('/') + 1);
    }
    if (a.name.empty()) a.name = "attachment";
    // The name goes into a quoted parameter of the part's header, where a quote would end it and a
    // line break would begin another line.
    if (a.name.find_first_of("\r\n\"", 0) != std::string::npos) Raise(kLineBreak);
    // A file from disk has no type yet and gets it from its name. So does a download without a
    // usable Content-Type; here a line break leads to the replacement and not to a failure.
    if (a.type.empty() || a.type.find_first_of("\r\n", 0) != std::string::npos) a.type = MediaType(a.name);
    attachments_.push_back(std::move(a));
  }

  void Send();

 private:
  std::vector<Attachment> attachments_;
};

// Picks the failure number for Send. A refused address comes first, whatever libcurl's code.
// Failures to resolve or connect and timeouts share kNoConnect, so a timeout after the connection
// was made is reported that way too.
[[noreturn]] void RaiseSend(CURLcode code, const char* detail, bool refused) {
  if (refused) Raise(http_failures::kRefused);
  const FailureCode* f = &kNotSent;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
      f = &kNoConnect;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      // A rejected recipient has no code of its own here; it is told from other send and receive
      // errors by the command named in libcurl's text.
      if (detail != nullptr && std::string(detail).find("RCPT") != std::string::npos) f = &kRejected;
      break;
    default: break;
  }
  Text text = f->text;
  if (detail != nullptr && *detail != '\0') text += u". The transport error was: " + FromUtf8(detail);
  Raise(f->number, std::move(text));
}

// Works in a fixed order: settings and addresses are checked before a handle exists, then come
// options, envelope, headers and MIME tree, and then the transfer. With a pickup folder, the file
// is written only after the transfer has succeeded.
void Message::Send() {
  const Fields& fields = *Config()->fields;
  // Owns the settings for the whole call, so that `settings` stays valid even if the current ones
  // are replaced meanwhile.
  const std::shared_ptr<const Settings> held = Current();
  const Settings& settings = *held;
  // Empty and Null both count as "not set"; anything else is converted, so a page may give a port
  // as text.
  auto field_text = [&](TextView name) {
    Variant v = fields.Config(name);
    return v.IsEmpty() || v.IsNull() ? std::string() : ToUtf8(v.ToText());
  };
  auto field_long = [&](TextView name, Long fallback) {
    Variant v = fields.Config(name);
    return v.IsEmpty() || v.IsNull() ? fallback : v.ToLong();
  };

  std::string server = field_text(u"smtpserver");
  Long port = field_long(u"smtpserverport", 0);
  // Without sendusing, a server name from either source implies sending by port. With neither, the
  // 0 fails the next test, so a page that configured nothing gets kSendUsing; kNoServer is for a
  // page that asked for sending by port.
  Long send_using = field_long(u"sendusing", server.empty() && settings.smtp_server.empty() ? 0 : kSendUsingPort);
  if (send_using != kSendUsingPort && send_using != kSendUsingPickup) Raise(kSendUsing);
  const bool pickup = send_using == kSendUsingPickup;
  std::string folder = field_text(u"smtpserverpickupdirectory");
  std::optional<std::string> folder_path;
  if (pickup) {
    if (folder.empty()) Raise(kNoPickup);
    folder_path = fs::ToPosix(FromUtf8(folder));
    if (!folder_path || !fs::Exists(FromUtf8(folder), fs::Kind::kDirectory)) Raise(failures::kPathNotFound);
    // Asks about a file in the folder and not the folder itself, because a file in it is what will
    // be written.
    if (!MayTouchFile(*folder_path + "/x")) Raise(failures::kPermissionDenied);
  }
  if (pickup) {
    // No server: nothing to find.
  } else if (server.empty()) {
    server = settings.smtp_server;
    if (server.empty()) Raise(kNoServer);
    // Only the host's own setting may carry a port, and the page's smtpserverport wins over it.
    // With "mail:2525" and a field of 587 the port stays 587, but the suffix must still come off
    // the name.
    SplitPort(&server, port == 0 ? &port : nullptr);
  }
  // The name is pasted into a URL below, where '/' would begin a path and '@' would end a user
  // part.
  if (!pickup && server.find_first_of("/@ \r\n", 0) != std::string::npos) Raise(kNoServer);
  bool use_ssl = fields.Config(u"smtpusessl").IsEmpty() ? false : fields.Config(u"smtpusessl").ToBoolean() != 0;
  if (port == 0) port = 25;
  Long authenticate = field_long(u"smtpauthenticate", 0);
  // Raised here so that the message does not go out without the login the page asked for.
  if (authenticate == kAuthNtlm) Raise(kNoNtlm);
  std::string user = field_text(u"sendusername"), password = field_text(u"sendpassword");
  Long timeout = field_long(u"smtpconnectiontimeout", 30);

  // Sender stands in for a missing From, in the envelope and in the From header alike.
  std::string from = ToUtf8(headers[kFrom].empty() ? headers[kSender] : headers[kFrom]);
  if (SplitAddresses(from).empty()) Raise(kNoSender);
  std::vector<std::string> recipients;
  for (Header h : {kTo, kCc, kBcc}) {
    // The envelope takes bare addresses without display names. Duplicates are kept, so an address
    // in both To and Cc is named twice.
    for (const std::string& entry : SplitAddresses(ToUtf8(headers[h]))) recipients.push_back(AddrSpec(entry));
  }
  if (recipients.empty()) Raise(kNoRecipient);

  // Declared before the handle, so that it outlives it.
  std::optional<PickupResponder> responder;
  if (pickup) responder.emplace();
  std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
  if (!curl) Raise(failures::kOutOfMemory);
  CURL* c = curl.get();
  // Brings both spellings of a v6 address to one form: "[::1]" and "::1" give a `server` of "::1",
  // which IsLoopback compares, and a `bracketed` of "[::1]", which the URL needs to keep the port
  // apart.
  if (!server.empty() && server.front() == '[' && server.back() == ']') server = server.substr(1, server.size() - 2);
  std::string bracketed = server.find(':') != std::string::npos ? "[" + server + "]" : server;
  // Port 465 speaks TLS from the start; any other port with smtpusessl must upgrade with
  // STARTTLS, and a password never goes over plain text except to this machine.
  bool implicit_tls = use_ssl && port == 465;
  std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + bracketed + ":" + std::to_string(port);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Basic authentication without a user name means no login.
  bool authenticating = authenticate == kAuthBasic && !user.empty();
  if (!implicit_tls) {
    bool require_tls = use_ssl || (authenticating && !IsLoopback(server));
    // CURLUSESSL_ALL makes the transfer fail when the server offers no STARTTLS, rather than go on
    // in plain text. A login to "mail" needs it even without smtpusessl; a login to "localhost"
    // does not.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(require_tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
  }
  if (authenticating) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout > 0 ? timeout : 30));
  // Limits the whole exchange, 90 seconds beyond the connection's share: 120 with the default of
  // 30. A zero or negative field also counts as 30.
  curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>((timeout > 0 ? timeout : 30) + 90));
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  OutboundCheck check(bracketed);
  if (pickup) {
    // A pickup folder needs neither TLS nor a login. This must come after the options above,
    // because the last value set is the one that counts.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    curl_easy_setopt(c, CURLOPT_USERNAME, nullptr);
    curl_easy_setopt(c, CURLOPT_PASSWORD, nullptr);
    responder->Attach(c);
  } else {
    check.Guard(c);
  }

  // The envelope has room for one sender, so the first address of a From list is taken; the check
  // above made sure there is one.
  std::string envelope_from = "<" + AddrSpec(SplitAddresses(from).front()) + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, envelope_from.c_str());
  std::unique_ptr<curl_slist, CurlFree> rcpt;
  // Serves both lists below. Appending to a list that is not empty returns its old first node, so
  // it has to be released before the reset, which would otherwise free it.
  auto append = [](std::unique_ptr<curl_slist, CurlFree>& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) Raise(failures::kOutOfMemory);
    (void)list.release();
    list.reset(grown);
  };
  for (const std::string& r : recipients) append(rcpt, "<" + r + ">");
  // libcurl does not copy the list; `rcpt`, like `head` further down, must live until the transfer
  // is over.
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());

  std::unique_ptr<curl_slist, CurlFree> head;
  append(head, "Date: " + MailDate());
  append(head, "From: " + HeaderAddresses(from));
  // Only when both are set: without a From, the Sender value already stands in the From line.
  if (!headers[kSender].empty() && !headers[kFrom].empty()) append(head, "Sender: " + HeaderAddresses(ToUtf8(headers[kSender])));
  if (!headers[kReplyTo].empty()) append(head, "Reply-To: " + HeaderAddresses(ToUtf8(headers[kReplyTo])));
  if (!headers[kTo].empty()) append(head, "To: " + HeaderAddresses(ToUtf8(headers[kTo])));
  if (!headers[kCc].empty()) append(head, "Cc: " + HeaderAddresses(ToUtf8(headers[kCc])));
  // Written even when the subject is empty.
  append(head, "Subject: " + EncodeHeaderText(ToUtf8(headers[kSubject])));
  append(head, "Message-ID: " + MessageId(from));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, head.get());

  std::unique_ptr<curl_mime, CurlFree> mime(curl_mime_init(c));
  if (!mime) Raise(failures::kOutOfMemory);
  std::string text = ToUtf8(text_body), html = ToUtf8(html_body);
  // Adds one body part. curl_mime_data copies the bytes, and quoted-printable keeps the lines
  // short and in ASCII whatever the page wrote.
  auto text_part = [](curl_mime* into, const std::string& data, const char* type) {
    curl_mimepart* part = curl_mime_addpart(into);
    curl_mime_data(part, data.data(), data.size());
    curl_mime_type(part, type);
    curl_mime_encoder(part, "quoted-printable");
  };
  if (!html.empty() && !text.empty()) {
    curl_mime* alternative = curl_mime_init(c);
    // The order matters: readers of multipart/alternative take the last form they can show, so
    // HTML has to follow the plain text.
    text_part(alternative, text, "text/plain; charset=utf-8");
    text_part(alternative, html, "text/html; charset=utf-8");
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_subparts(part, alternative);  // the part owns it from here
    // Without this the nested part would be labelled multipart/mixed, and a reader would show both
    // forms one after the other.
    curl_mime_type(part, "multipart/alternative");
  } else if (!html.empty()) {
    text_part(mime.get(), html, "text/html; charset=utf-8");
  } else {
    // Also taken when both bodies are empty, so the message has a text part in any case.
    text_part(mime.get(), text, "text/plain; charset=utf-8");
  }
  for (const Attachment& a : attachments_) {
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data(part, a.bytes.data(), a.bytes.size());
    // The file name also makes libcurl mark the part as an attachment.
    curl_mime_filename(part, a.name.c_str());
    curl_mime_type(part, a.type.c_str());
    curl_mime_encoder(part, "base64");
  }
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) RaiseSend(code, error, check.refused());
  if (!pickup) return;
  // Closes the handle first, so that libcurl is done with the responder before Finish is asked for
  // its verdict. `c` must not be used from here on.
  curl.reset();
  if (!responder->Finish()) Raise(kNotSent);
  // The envelope leads the file, as pickup folders expect: BCC recipients are in no header.
  std::string file = "x-sender: " + responder->sender() + "\r\n";
  for (const std::string& r : responder->recipients()) file += "x-receiver: " + r + "\r\n";
  file += responder->message();
  std::random_device random;
  char name[40];
  // A random name of 16 hex digits, so that messages written to one folder at the same time do not
  // meet.
  std::snprintf(name, sizeof name, "%08x%08x.eml", random(), random());
  Text target = FromUtf8(folder) + u"\\" + FromUtf8(name);
  // Any result but kWritten ends the call as kFileExists; no second name is tried.
  if (fs::WriteFile(target, reinterpret_cast<const uint8_t*>(file.data()), file.size(), false) != fs::WriteResult::kWritten) {
    Raise(failures::kFileExists);
  }
}

// Unchecked casts: each member table below must be used only with the class whose type it
// describes.
Message* Msg(Dispatch* s) { return static_cast<Message*>(s); }
Fields* FieldsOf(Dispatch* s) { return static_cast<Fields*>(s); }
Field* FieldOf(Dispatch* s) { return static_cast<Field*>(s); }
Configuration* ConfigOf(Dispatch* s) { return static_cast<Configuration*>(s); }

constexpr ParamInfo kTextParam[] = {{u"value", V::kString}};
constexpr ParamInfo kAnyParam[] = {{u"value", V::kVariant}};
constexpr ParamInfo kNameParam[] = {{u"name", V::kString}};
constexpr ParamInfo kNameValue[] = {{u"name", V::kString}, {u"value", V::kVariant}};
constexpr ParamInfo kObjectParam[] = {{u"value", V::kObject}};
// UserName and Password may be left out; AddAttachment tests for that.
constexpr ParamInfo kAttachmentParams[] = {
    {u"URL", V::kString}, {u"UserName", V::kVariant, false, true}, {u"Password", V::kVariant, false, true}};

// Value has the id of the default member, so a page can assign to the field object itself.
constexpr MemberInfo kFieldMembers[] = {
    {u"Value", kDispIdValue, K::kGet, {}, V::kVariant, {}, 1, false, [](Dispatch* s, Args, Variant* r) { *r = FieldOf(s)->Get(); }},
    {u"Value", kDispIdValue, K::kLet, kAnyParam, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { FieldOf(s)->Put(a[0]); }},
    {u"Name", 1, K::kGet, {}, V::kString, {}, 3, false, [](Dispatch* s, Args, Variant* r) { *r = FieldOf(s)->name(); }},
};

const TypeInfo& Field::Type() {
  static const TypeInfo info{u"Field", FieldInterface::kIid, kFieldMembers};
  return info;
}

// Reading Item makes a new Field that holds a reference to this collection and stores nothing, so
// Count grows only when a value is set. Assigning through Item goes straight to Set.
constexpr MemberInfo kFieldsMembers[] = {
    {u"Item", kDispIdValue, K::kGet, kNameParam, V::kObject, {}, 1, false,
     [](Dispatch* s, Args a, Variant* r) {
       *r = ObjectResult(MakeRef<Field>(Ref<Fields>(FieldsOf(s)), a[0].text_value()));
     }},
    {u"Item", kDispIdValue, K::kLet, kNameValue, V::kEmpty, {}, 2, false,
     [](Dispatch* s, Args a, Variant*) { FieldsOf(s)->Set(a[0].text_value(), a[1]); }},
    {u"Count", 1, K::kGet, {}, V::kLong, {}, 3, false,
     [](Dispatch* s, Args, Variant* r) { *r = static_cast<Long>(FieldsOf(s)->values.size()); }},
    // The fields take effect when the message is sent; Update and Resync keep them as set.
    {u"Update", 2, K::kMethod, {}, V::kEmpty, {}, 4, false, [](Dispatch*, Args, Variant*) {}},
    {u"Resync", 3, K::kMethod, {}, V::kEmpty, {}, 5, false, [](Dispatch*, Args, Variant*) {}},
};

const TypeInfo& Fields::Type() {
  static const TypeInfo info{u"Fields", FieldsInterface::kIid, kFieldsMembers};
  return info;
}

constexpr MemberInfo kConfigurationMembers[] = {
    {u"Fields", 1, K::kGet, {}, V::kObject, {}, 1, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(ConfigOf(s)->fields); }},
};

const TypeInfo& Configuration::Type() {
  // There is one such object, and its address serves as the class's identity: the Configuration
  // property of a message compares against it.
  static const TypeInfo info{u"IConfiguration", ConfigurationInterface::kIid, kConfigurationMembers};
  return info;
}

// The header is a template argument because the table needs a plain function pointer, and a lambda
// that captured the header could not become one.
template <Message::Header H>
constexpr MemberInfo HeaderGet(const char16_t* name, DispId id, uint16_t slot) {
  return {name, id, K::kGet, {}, V::kString, {}, slot, false, [](Dispatch* s, Args, Variant* r) { *r = Msg(s)->headers[H]; }};
}
// Goes through SetHeader and not to the array, so that the line break test applies to each header
// property.
template <Message::Header H>
constexpr MemberInfo HeaderLet(const char16_t* name, DispId id, uint16_t slot) {
  return {name, id, K::kLet, kTextParam, V::kEmpty, {}, slot, false,
          [](Dispatch* s, Args a, Variant*) { Msg(s)->SetHeader(H, a[0].text_value()); }};
}

// Reading and assigning a property share an id but have separate slots: From has id 1 with slots 1
// and 2. The slots run on without a gap from 1 to 22.
constexpr MemberInfo kMessageMembers[] = {
    HeaderGet<Message::kFrom>(u"From", 1, 1),
    HeaderLet<Message::kFrom>(u"From", 1, 2),
    HeaderGet<Message::kTo>(u"To", 2, 3),
    HeaderLet<Message::kTo>(u"To", 2, 4),
    HeaderGet<Message::kCc>(u"CC", 3, 5),
    HeaderLet<Message::kCc>(u"CC", 3, 6),
    HeaderGet<Message::kBcc>(u"BCC", 4, 7),
    HeaderLet<Message::kBcc>(u"BCC", 4, 8),
    HeaderGet<Message::kSubject>(u"Subject", 5, 9),
    HeaderLet<Message::kSubject>(u"Subject", 5, 10),
    HeaderGet<Message::kReplyTo>(u"ReplyTo", 6, 11),
    HeaderLet<Message::kReplyTo>(u"ReplyTo", 6, 12),
    HeaderGet<Message::kSender>(u"Sender", 7, 13),
    HeaderLet<Message::kSender>(u"Sender", 7, 14),
    {u"TextBody", 8, K::kGet, {}, V::kString, {}, 15, false, [](Dispatch* s, Args, Variant* r) { *r = Msg(s)->text_body; }},
    {u"TextBody", 8, K::kLet, kTextParam, V::kEmpty, {}, 16, false,
     [](Dispatch* s, Args a, Variant*) { Msg(s)->text_body = a[0].text_value(); }},
    {u"HTMLBody", 9, K::kGet, {}, V::kString, {}, 17, false, [](Dispatch* s, Args, Variant* r) { *r = Msg(s)->html_body; }},
    {u"HTMLBody", 9, K::kLet, kTextParam, V::kEmpty, {}, 18, false,
     [](Dispatch* s, Args a, Variant*) { Msg(s)->html_body = a[0].text_value(); }},
    {u"Configuration", 10, K::kGet, {}, V::kObject, {}, 19, false,
     [](Dispatch* s, Args, Variant* r) { *r = ObjectResult(Msg(s)->Config()); }},
    {u"Configuration", 10, K::kLet, kObjectParam, V::kEmpty, {}, 20, false,
     [](Dispatch* s, Args a, Variant*) {
       Ref<Dispatch> given = a[0].ToDispatch();
       if (!given) Raise(failures::kObjectRequired);
       const TypeInfo* type = nullptr;
       // The cast below is valid only for our own Configuration, so any other object, even one
       // with the same members, is a type mismatch.
       if (!Succeeded(given->GetTypeInfo(0, &type)) || type != &Configuration::Type()) Raise(failures::kTypeMismatch);
       // Shares the object rather than copying it: fields the page changes afterwards still count
       // when Send reads them.
       Msg(s)->configuration = Ref<Configuration>(static_cast<Configuration*>(given.get()));
     }},
    {u"AddAttachment", 11, K::kMethod, kAttachmentParams, V::kEmpty, {}, 21, false,
     [](Dispatch* s, Args a, Variant*) { Msg(s)->AddAttachment(a[0].text_value(), a[1], a[2]); }},
    {u"Send", 12, K::kMethod, {}, V::kEmpty, {}, 22, false, [](Dispatch* s, Args, Variant*) { Msg(s)->Send(); }},
};

const TypeInfo& Message::Type() {
  static const TypeInfo info{u"IMessage", MessageInterface::kIid, kMessageMembers};
  return info;
}

Ref<Dispatch> MakeMessage() { return Ref<Dispatch>(MakeRef<Message>()); }
Ref<Dispatch> MakeConfiguration() { return Ref<Dispatch>(MakeRef<Configuration>()); }

// The names with and without a version lead to the same factory, so a page gets the same class
// from either.
constexpr BuiltinClass kClasses[] = {
    {u"CDO.Message", &MakeMessage},
    {u"CDO.Message.1", &MakeMessage},
    {u"CDO.Configuration", &MakeConfiguration},
    {u"CDO.Configuration.1", &MakeConfiguration},
};

}  // namespace

std::span<const BuiltinClass> MailClasses() { return kClasses; }

// Used for the subject and for display names. Plain ASCII comes back unchanged, and the rest
// becomes base64 encoded words. With 10 characters before and 2 after the 60 digits, a word has at
// most 72, within the 75 that RFC 2047 allows.
std::string EncodeHeaderText(std::string_view utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) return std::string(utf8);
  // Words of at most 45 bytes (60 in base64), cut between characters.
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    // Takes up to 45 bytes and then steps back while the next byte continues a character. For
    // thirty two-byte letters (60 bytes), byte 45 is a second half, so the first word ends at 44
    // and the second holds the other 16.
    size_t end = std::min(utf8.size(), at + 45);
    while (end < utf8.size() && end > at && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    // Readers drop the blank between two encoded words, so the text joins up again without a gap.
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?B?" + Base64(utf8.substr(at, end - at)) + "?=";
    at = end;
  }
  return out;
}

}  // namespace dorvak::runtime

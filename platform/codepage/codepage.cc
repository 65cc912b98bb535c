// Code-page tables and conversions over glibc iconv.
#include "platform/codepage/codepage.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace dorvak::codepage {

namespace {

// Converts between UTF-16 text and code-page bytes, and looks up single characters for two-byte
// sequences. The string conversions copy pure ASCII directly and send the rest through iconv
// handles cached per thread. PairChar instead reads a table built once per page and shared by all
// threads. SetAnsiCodePage selects the process-wide page that PairChar uses and that the
// conversions use when given page 0. What cannot be converted becomes a question mark.
constexpr char16_t kQuestion = u'?';
// 128 lead bytes, 0x80 to 0xFF, times 256 trail bytes; an entry sits at (lead - 0x80) * 256 +
// trail.
constexpr size_t kPairCount = 128 * 256;
using PairTable = std::array<char16_t, kPairCount>;

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1));

bool IsDoubleByte(int code_page) {
  return code_page == 936 || code_page == 950 || code_page == 949 || code_page == 932;
}

// Tries every lead and trail pair through iconv. Pages that are not double-byte, or that iconv
// cannot open, get a table of question marks, so callers need no null check.
std::unique_ptr<PairTable> BuildPairTable(int code_page) {
  auto table = std::make_unique<PairTable>();
  table->fill(kQuestion);
  if (!IsDoubleByte(code_page)) return table;
  iconv_t cd = iconv_open("UTF-16LE", IconvName(code_page));
  if (cd == kNoHandle) return table;
  for (size_t lead = 0x80; lead <= 0xFF; ++lead) {
    for (size_t trail = 0; trail <= 0xFF; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[8];
      char* in_p = in;
      char* out_p = out;
      size_t in_left = 2;
      size_t out_left = sizeof out;
      // Resets the shift state, so that a pair that failed or was left incomplete cannot affect
      // the next one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      size_t r = iconv(cd, &in_p, &in_left, &out_p, &out_left);
      // Exactly one 16-bit character from both bytes; anything else is "?".
      if (r != static_cast<size_t>(-1) && in_left == 0 && out_p - out == 2) {
        auto lo = static_cast<unsigned char>(out[0]);
        auto hi = static_cast<unsigned char>(out[1]);
        (*table)[(lead - 0x80) * 256 + trail] = static_cast<char16_t>(lo | (hi << 8));
      }
    }
  }
  iconv_close(cd);
  return table;
}

struct Tables {
  std::mutex mutex;
  std::map<int, std::unique_ptr<PairTable>> built;
};

Tables& AllTables() {
  static Tables tables;
  return tables;
}

// The lock is held while a table is built, so two threads never build the same page twice. Entries
// are not removed or replaced, which keeps the returned pointer valid after the lock is released.
const PairTable* TableFor(int code_page) {
  Tables& t = AllTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto& slot = t.built[code_page];
  if (!slot) slot = BuildPairTable(code_page);
  return slot.get();
}

std::atomic<int> current_page{kDefaultCodePage};
// Null until a page is set or PairChar first needs a table; CurrentTable then fills it in.
std::atomic<const PairTable*> current_table{nullptr};

const PairTable& CurrentTable() {
  // The acquire load pairs with the release stores, so a thread that sees the pointer also sees
  // the finished table.
  const PairTable* t = current_table.load(std::memory_order_acquire);
  if (t == nullptr) {
    t = TableFor(current_page.load());
    current_table.store(t, std::memory_order_release);
  }
  return *t;
}

// iconv handles are not thread-safe: each thread keeps its own, opened once.
class ThreadConverters {
 public:
  ~ThreadConverters() {
    for (auto& [key, cd] : handles_) iconv_close(cd);
  }
  iconv_t Get(int code_page, bool to_ansi) {
    // Direction is part of the key because an iconv handle converts one way only.
    auto key = std::make_pair(code_page, to_ansi);
    auto hit = handles_.find(key);
    if (hit != handles_.end()) return hit->second;
    const char* name = IconvName(code_page);
    iconv_t cd = name == nullptr ? kNoHandle : to_ansi ? iconv_open(name, "UTF-16LE") : iconv_open("UTF-16LE", name);
    // Failures are not cached, so a page that could not be opened is tried again on the next call.
    if (cd != kNoHandle) handles_.emplace(key, cd);
    return cd;
  }

 private:
  std::map<std::pair<int, bool>, iconv_t> handles_;
};

iconv_t Converter(int code_page, bool to_ansi) {
  thread_local ThreadConverters converters;
  // Page 0 is resolved on each call, so a change of the current page reaches threads that already
  // hold handles.
  return converters.Get(code_page == 0 ? current_page.load() : code_page, to_ansi);
}

// Converts with iconv; at an invalid or unconvertible unit of `unit` bytes (or a pair of
// surrogates) writes `bad` and skips it.
std::string Convert(iconv_t cd, const char* in, size_t in_size, size_t unit, std::string_view bad) {
  std::string out;
  out.resize(in_size * 2 + 16);
  char* in_p = const_cast<char*>(in);
  size_t in_left = in_size;
  char* out_p = out.data();
  size_t out_left = out.size();
  // Resizing may move the buffer, so the write pointer is rebuilt from its offset.
  auto grow = [&] {
    size_t used = out_p - out.data();
    out.resize(out.size() * 2 + 16);
    out_p = out.data() + used;
    out_left = out.size() - used;
  };
  // The handle is reused across calls and may still carry state from the previous string.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  while (in_left > 0) {
    if (iconv(cd, &in_p, &in_left, &out_p, &out_left) != static_cast<size_t>(-1)) break;
    // iconv has already advanced both pointers past what it converted, so after growing, the loop
    // resumes where it stopped.
    if (errno == E2BIG) {
      grow();
      continue;
    }
    size_t skip = unit;
    // A surrogate pair is skipped whole: D83D DE00, one character, yields one replacement and not
    // two.
    if (unit == 2 && in_left >= 4) {
      auto u = static_cast<unsigned char>(in_p[0]) | (static_cast<unsigned char>(in_p[1]) << 8);
      auto v = static_cast<unsigned char>(in_p[2]) | (static_cast<unsigned char>(in_p[3]) << 8);
      if (u >= 0xD800 && u <= 0xDBFF && v >= 0xDC00 && v <= 0xDFFF) skip = 4;
    }
    // A cut final unit may be shorter than `unit`; without the clamp in_left would wrap below
    // zero.
    if (skip > in_left) skip = in_left;
    while (out_left < bad.size()) grow();
    std::copy(bad.begin(), bad.end(), out_p);
    out_p += bad.size();
    out_left -= bad.size();
    in_p += skip;
    in_left -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(out_p - out.data());
  return out;
}

}  // namespace

// Also serves as the list of accepted pages: a null name makes SetAnsiCodePage refuse the page and
// leaves the converters without a handle.
const char* IconvName(int code_page) {
  switch (code_page) {
    case 936: return "CP936";
    case 950: return "CP950";
    case 949: return "CP949";
    case 932: return "CP932";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 1253: return "CP1253";
    case 1254: return "CP1254";
    case 1255: return "CP1255";
    case 1256: return "CP1256";
    case 1257: return "CP1257";
    case 1258: return "CP1258";
    case 65001: return "UTF-8";
    default: return nullptr;
  }
}

bool SetAnsiCodePage(int code_page) {
  if (IconvName(code_page) == nullptr) return false;
  // The table is ready before either global changes, and a refused page leaves both as they were.
  const PairTable* table = TableFor(code_page);
  current_page.store(code_page);
  current_table.store(table, std::memory_order_release);
  return true;
}

int AnsiCodePage() { return current_page.load(); }

char16_t PairChar(uint8_t lead, uint8_t trail) {
  // Lead bytes below 0x80 have no row and would give a negative index. For 0x81 0x40 the index is
  // 1 * 256 + 64 = 320.
  if (lead < 0x80) return kQuestion;
  return CurrentTable()[(lead - 0x80) * 256 + trail];
}

std::string TextToAnsi(TextView text, int code_page) {
  // Every accepted page keeps ASCII as it is.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) {
    return std::string(text.begin(), text.end());
  }
  iconv_t cd = Converter(code_page, true);
  if (cd == kNoHandle) return std::string(text.size(), '?');
  // Sizes are in bytes here, two per UTF-16 unit, and a failure skips whole units to stay aligned.
  return Convert(cd, reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, "?");
}

Text AnsiToText(std::string_view bytes, int code_page) {
  if (std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
    return Text(bytes.begin(), bytes.end());
  }
  iconv_t cd = Converter(code_page, false);
  if (cd == kNoHandle) return Text(bytes.size(), kQuestion);
  // The replacement is a question mark in UTF-16LE; its length is given because the zero byte
  // would otherwise end the string.
  std::string utf16 = Convert(cd, bytes.data(), bytes.size(), 1, std::string_view("?\0", 2));
  Text out(utf16.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    // Joining the bytes by hand gives the right value whatever the machine's byte order.
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * i]) |
                                   (static_cast<unsigned char>(utf16[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace dorvak::codepage

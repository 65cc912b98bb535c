// Date serials, calendar parts and the date texts of the runtime's locale.
#include "platform/automation/dates.h"

#include <cmath>
#include <ctime>
#include <string>
#include <vector>

namespace dorvak {

namespace {

// Converts between day serials and calendar parts, writes serials as English text and reads such
// text back. The text writers go through PartsOf, which splits a serial and hands its day to
// CivilFromDays. ParseDateText runs the other way: Tokenize reduces the text to numbers,
// separators and names, the numbers are split into a date and a time, and CombineSerial joins the
// two results. The full-name tables serve both directions; they are indexed from zero, while
// callers count months and weekdays from one.
constexpr const char16_t* kMonths[] = {u"January", u"February", u"March",     u"April",   u"May",      u"June",
                                       u"July",    u"August",   u"September", u"October", u"November", u"December"};
constexpr const char16_t* kMonthsShort[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr const char16_t* kDays[] = {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday",
                                     u"Saturday"};
constexpr const char16_t* kDaysShort[] = {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};

// Days from 1970-01-01 of a proleptic Gregorian date (after H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count with the year before, so a leap day falls at the end of the counted
  // year and needs no special case.
  y -= m <= 2;
  // Integer division truncates toward zero, so a negative year is shifted by 399 first to round
  // down; yoe then stays within 0 to 399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // Days since 1 March, where five months in a row hold 153 days. For 1 January the month index is
  // 10, and (153 * 10 + 2) / 5 gives 306.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, on the same March-based years. Day 0 becomes 719468: era 4, day of
// era 135080, year of era 369, day of year 306, month index 10. That is 1 January, and the counted
// year 1969 goes up by one to 1970.
void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far, so that the division by 365 does not run into the next
  // year near a year's end.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

constexpr int64_t kEpochOffset = 25569;  // 1970-01-01 as a serial

Text Number(int n, int width = 1) {
  std::u16string s;
  std::string digits = std::to_string(n);
  while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
  for (char c : digits) s.push_back(static_cast<char16_t>(c));
  return s;
}

}  // namespace

double SerialOfDay(int year, int month, int day) {
  int64_t y = year + (month - 1) / 12;
  int64_t m = (month - 1) % 12;
  // The remainder keeps the sign of its left side: month 0 gives -1, which becomes index 11,
  // December of the year before.
  if (m < 0) m += 12, --y;
  // The day is added to the count for the first of the month, so it may be any number: day 0 lands
  // on the last day of the month before.
  return static_cast<double>(DaysFromCivil(y, m + 1, 1) + kEpochOffset + day - 1);
}

double SerialOfTime(int hour, int minute, int second) {
  return (static_cast<double>(hour) * 3600 + minute * 60 + second) / 86400.0;
}

double CombineSerial(double day, double time) {
  // Before day zero the time still counts forward: -1 at 6 AM is -1.25.
  return day < 0 ? day - time : day + time;
}

DateParts PartsOf(double serial) {
  DateParts p;
  double day = std::trunc(serial);
  // The absolute value makes the time count forward on negative days too: -1.25 is day -1 at 6 AM.
  double fraction = std::fabs(serial - day);
  // Rounds to the nearest second, because most times have no exact binary fraction and truncating
  // could show one second too few.
  int64_t seconds = std::llround(fraction * 86400.0);
  if (seconds >= 86400) {
    seconds -= 86400;
    day += serial < 0 ? -1 : 1;
  }
  CivilFromDays(static_cast<int64_t>(day) - kEpochOffset, &p.year, &p.month, &p.day);
  p.hour = static_cast<int>(seconds / 3600);
  p.minute = static_cast<int>(seconds / 60 % 60);
  p.second = static_cast<int>(seconds % 60);
  // Day 0 gives a remainder of -1, lifted to 6 below, so its weekday is 7, a Saturday.
  int64_t w = (static_cast<int64_t>(day) - 1) % 7;  // day 1 (31 Dec 1899) was a Sunday
  if (w < 0) w += 7;
  p.weekday = static_cast<int>(w) + 1;
  return p;
}

// The upper bound is 1 January 10000 and is excluded, so every time of day on 31 December 9999
// still passes.
bool SerialInRange(double serial) { return serial >= -657434.0 && serial < 2958466.0; }

Text ShortDateText(double serial) {
  DateParts p = PartsOf(serial);
  return Number(p.month) + u"/" + Number(p.day) + u"/" + Number(p.year);
}

Text LongDateText(double serial) {
  DateParts p = PartsOf(serial);
  return Text(kDays[p.weekday - 1]) + u", " + kMonths[p.month - 1] + u" " + Number(p.day) + u", " + Number(p.year);
}

Text LongTimeText(double serial) {
  DateParts p = PartsOf(serial);
  // Hours 0 and 12 both show as 12; the suffix tells them apart.
  int h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
  return Number(h12) + u":" + Number(p.minute, 2) + u":" + Number(p.second, 2) + (p.hour < 12 ? u" AM" : u" PM");
}

Text ShortTimeText(double serial) {
  DateParts p = PartsOf(serial);
  return Number(p.hour, 2) + u":" + Number(p.minute, 2);
}

Text DateText(double serial) {
  double day = std::trunc(serial);
  bool has_time = serial != day;
  if (!has_time) return ShortDateText(serial);
  if (day == 0) return LongTimeText(serial);
  return ShortDateText(serial) + u" " + LongTimeText(serial);
}

namespace {

struct DateTokens {
  std::vector<int> numbers;
  std::vector<char16_t> separators;  // after each number
  int month_name = 0;
  size_t month_name_at = 0;  // how many numbers came before it
  int meridiem = 0;          // 1 AM, 2 PM
  bool ok = true;
};

int MonthOfName(const Text& word) {
  Text lower = Lower(word);
  for (int m = 0; m < 12; ++m) {
    Text full = Lower(kMonths[m]);
    // Accepts any beginning of a name from three letters on, so "dec", "sept" and "december" all
    // match. Three letters are enough to keep March from May and June from July.
    if (lower.size() >= 3 && full.compare(0, lower.size(), lower) == 0) return m + 1;
  }
  return 0;
}

bool IsWeekdayName(const Text& word) {
  Text lower = Lower(word);
  for (const char16_t* d : kDays) {
    Text full = Lower(d);
    if (lower.size() >= 3 && full.compare(0, lower.size(), lower) == 0) return true;
  }
  return false;
}

DateTokens Tokenize(TextView text) {
  DateTokens t;
  size_t i = 0;
  while (i < text.size()) {
    char16_t c = text[i];
    if (c >= u'0' && c <= u'9') {
      int64_t n = 0;
      size_t start = i;
      while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        if (n <= 99999) n = n * 10 + (text[i] - u'0');  // more digits than a date has: refused below
        ++i;
      }
      // The length is checked besides the value, so "00012" is refused as well.
      if (i - start > 4 || n > 9999) t.ok = false;
      t.numbers.push_back(static_cast<int>(n));
      // The separator is only noted, not consumed; the outer loop then skips or refuses it.
      t.separators.push_back(i < text.size() ? text[i] : u'\0');
    } else if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')) {
      Text word;
      while (i < text.size() && ((text[i] >= u'A' && text[i] <= u'Z') || (text[i] >= u'a' && text[i] <= u'z'))) {
        word.push_back(text[i++]);
      }
      Text lower = Lower(word);
      if (lower == u"am" || lower == u"a") {
        t.meridiem = 1;
      } else if (lower == u"pm" || lower == u"p") {
        t.meridiem = 2;
      } else if (int m = MonthOfName(word); m != 0 && t.month_name == 0) {
        // Only the first month name is taken. A second one falls through to the weekday test and
        // makes the text invalid.
        t.month_name = m;
        t.month_name_at = t.numbers.size();
      } else if (!IsWeekdayName(word)) {
        t.ok = false;
      }
    } else if (c == u' ' || c == u',' || c == u'/' || c == u'-' || c == u':' || c == u'.' || c == u'\t') {
      ++i;
    } else {
      t.ok = false;
      ++i;
    }
  }
  return t;
}

}  // namespace

bool ParseDateText(TextView text, double* serial) {
  DateTokens t = Tokenize(text);
  if (!t.ok || (t.numbers.empty() && t.month_name == 0)) return false;
  // Numbers followed by ':' start the time of day.
  size_t time_at = t.numbers.size();
  // The first number before a ':' is the hour. In "12/21/2026 17:39" that is index 3, leaving
  // three numbers for the date and two for the time.
  for (size_t k = 0; k < t.numbers.size(); ++k) {
    if (t.separators[k] == u':') {
      time_at = k;
      break;
    }
  }
  // Without a ':' only a lone number can be an hour. "12/21/2026 5 PM" leaves four numbers for the
  // date and is refused.
  if (time_at == t.numbers.size() && t.meridiem != 0 && !t.numbers.empty() && t.month_name == 0 &&
      t.numbers.size() == 1) {
    time_at = 0;  // "5 PM"
  }
  std::vector<int> date(t.numbers.begin(), t.numbers.begin() + static_cast<long>(time_at));
  std::vector<int> time(t.numbers.begin() + static_cast<long>(time_at), t.numbers.end());
  double day = 0;
  bool has_date = false;
  if (t.month_name != 0) {
    if (date.size() == 2) {
      // "December 21, 2026" or "21 December 2026"
      day = SerialOfDay(date[1] < 100 ? 2000 + date[1] : date[1], t.month_name, date[0]);
    } else if (date.size() == 1) {
      day = SerialOfDay(PartsOf(NowSerial()).year, t.month_name, date[0]);
    } else {
      return false;
    }
    int d = date[0];
    if (d < 1 || d > 31) return false;
    has_date = true;
  } else if (date.size() == 3) {
    int y, m, d;
    // A first number above 31 can be neither month nor day, so it must be a year.
    if (date[0] > 31) {
      y = date[0], m = date[1], d = date[2];  // 2026-12-21
    } else {
      m = date[0], d = date[1], y = date[2];  // 12/21/2026
      // Month first is the rule, but 21/12/2026 can only be day first, so the two are swapped.
      if (m > 12 && d <= 12) std::swap(m, d);
    }
    // Two-digit years pivot at 30: 29 is 2029 and 30 is 1930.
    if (y < 100) y += y < 30 ? 2000 : 1900;
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    day = SerialOfDay(y, m, d);
    // SerialOfDay carries surplus days over, so 2/30/2026 comes back as 2 March; the changed day
    // exposes a date that does not exist.
    if (PartsOf(day).day != d) return false;
    has_date = true;
  } else if (date.size() == 2) {
    int m = date[0], d = date[1];
    if (m > 12 && d <= 12) std::swap(m, d);
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    day = SerialOfDay(PartsOf(NowSerial()).year, m, d);
    has_date = true;
  } else if (!date.empty()) {
    return false;
  }
  double tod = 0;
  if (!time.empty()) {
    if (time.size() > 3) return false;
    int h = time[0], mi = time.size() > 1 ? time[1] : 0, s = time.size() > 2 ? time[2] : 0;
    if (t.meridiem != 0) {
      if (h < 1 || h > 12) return false;
      // The remainder maps 12 to 0 first, so 12 AM is hour 0, 12 PM is 12 and 5 PM is 17.
      h = h % 12 + (t.meridiem == 2 ? 12 : 0);
    }
    if (h > 23 || mi > 59 || s > 59) return false;
    tod = SerialOfTime(h, mi, s);
  } else if (t.meridiem != 0) {
    return false;
  }
  if (!has_date && time.empty()) return false;
  *serial = CombineSerial(day, tod);
  // The serial is already stored when the range check fails, so callers must go by the return
  // value.
  return SerialInRange(*serial);
}

const char16_t* MonthName(int month, bool abbreviate) {
  if (month < 1 || month > 12) return u"";
  return abbreviate ? kMonthsShort[month - 1] : kMonths[month - 1];
}

const char16_t* WeekdayName(int weekday, bool abbreviate) {
  if (weekday < 1 || weekday > 7) return u"";
  return abbreviate ? kDaysShort[weekday - 1] : kDays[weekday - 1];
}

double NowSerial() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm local;
  localtime_r(&ts.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from zero, hence the two corrections.
  double day = SerialOfDay(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return day + SerialOfTime(local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace dorvak

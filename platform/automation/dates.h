// Dates as the automation runtime keeps them: a double counting days since 30 December
// 1899, the time of day as the fraction (for days before that one, the fraction still
// counts forward from midnight). Conversions to and from calendar parts, and the text
// forms of the English (United States) locale that the runtime uses for dates.
#ifndef DORVAK_PLATFORM_AUTOMATION_DATES_H_
#define DORVAK_PLATFORM_AUTOMATION_DATES_H_

#include "platform/automation/text.h"

namespace dorvak {

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0;
  int weekday = 7;  // 1 = Sunday
};

// Month and day may lie outside their ranges and carry over (month 13 is January of the
// next year, day 0 the last day of the month before).
double SerialOfDay(int year, int month, int day);
double SerialOfTime(int hour, int minute, int second);
// The serial for a day and a time of day.
double CombineSerial(double day, double time);
DateParts PartsOf(double serial);
// Whether a serial lies inside the range of years 100 to 9999.
bool SerialInRange(double serial);

// "12/21/2026 5:39:44 PM"; the date alone at midnight, the time alone on day zero.
Text DateText(double serial);
Text ShortDateText(double serial);  // "12/21/2026"
Text LongDateText(double serial);   // "Monday, December 21, 2026"
Text LongTimeText(double serial);   // "5:39:44 PM"
Text ShortTimeText(double serial);  // "17:39"

// Reads a date, a time or both: "12/21/2026", "2026-12-21", "December 21, 2026",
// "21 Dec 2026", "5:39 PM", "17:39:44", "12/21/2026 17:39". False when the text is none.
bool ParseDateText(TextView text, double* serial);

const char16_t* MonthName(int month, bool abbreviate);
const char16_t* WeekdayName(int weekday, bool abbreviate);  // 1 = Sunday

// The local time now, as a serial.
double NowSerial();

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_DATES_H_

// Reading columns and binding parameters.
#include "runtime/adodb/values.h"

#include <cmath>
#include <cstring>

#include "platform/automation/dates.h"
#include "platform/automation/dispatch.h"

namespace dorvak::runtime::adodb {
namespace {

// Carries data between an ODBC statement and Variants in both directions. DescribeColumns gives
// each result column an ADO type number, chosen by AdoTypeOf, and that number later decides which
// C type ReadValue asks SQLGetData for. On the way in, Bindings::Bind passes a value through
// CoerceTo, stores it in a heap buffer and gives the driver that buffer's address. Output reads
// the same buffer back once the statement has run, so a Bindings has to outlive the execution.
constexpr char16_t kReading[] = u"reading a field";
constexpr char16_t kBinding[] = u"binding a parameter";

// The result steers ReadValue later. Date and time types are listed under both their ODBC 2 and
// ODBC 3 codes, and an unlisted type becomes kVarWChar, so it is fetched as text.
Long AdoTypeOf(SQLSMALLINT sql_type, const Text& type_name, SQLSMALLINT scale) {
  switch (sql_type) {
    case SQL_CHAR: return ado_type::kChar;
    case SQL_VARCHAR: return ado_type::kVarChar;
    case SQL_LONGVARCHAR: return ado_type::kLongVarChar;
    case SQL_WCHAR: return ado_type::kWChar;
    case SQL_WVARCHAR: return ado_type::kVarWChar;
    case SQL_WLONGVARCHAR: return ado_type::kLongVarWChar;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      // SQL Server's money types come as decimals of scale 4.
      if (Lower(type_name).find(u"money") != Text::npos && scale == 4) return ado_type::kCurrency;
      return ado_type::kNumeric;
    case SQL_SMALLINT: return ado_type::kSmallInt;
    case SQL_INTEGER: return ado_type::kInteger;
    case SQL_REAL: return ado_type::kSingle;
    case SQL_FLOAT:
    case SQL_DOUBLE: return ado_type::kDouble;
    case SQL_BIT: return ado_type::kBoolean;
    case SQL_TINYINT: return ado_type::kUnsignedTinyInt;
    case SQL_BIGINT: return ado_type::kBigInt;
    case SQL_BINARY: return ado_type::kBinary;
    case SQL_VARBINARY: return ado_type::kVarBinary;
    case SQL_LONGVARBINARY: return ado_type::kLongVarBinary;
    case SQL_TYPE_DATE:
    case SQL_DATE: return ado_type::kDBDate;
    case SQL_TYPE_TIME:
    case SQL_TIME: return ado_type::kDBTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP: return ado_type::kDBTimeStamp;
    case SQL_GUID: return ado_type::kGuid;
    default: return ado_type::kVarWChar;
  }
}

bool IsIntegerType(Long t) {
  return t == ado_type::kSmallInt || t == ado_type::kInteger || t == ado_type::kTinyInt ||
         t == ado_type::kUnsignedTinyInt || t == ado_type::kUnsignedSmallInt || t == ado_type::kUnsignedInt ||
         t == ado_type::kBigInt || t == ado_type::kUnsignedBigInt;
}
bool IsRealType(Long t) {
  return t == ado_type::kSingle || t == ado_type::kDouble || t == ado_type::kDecimal || t == ado_type::kNumeric;
}
bool IsDateType(Long t) {
  return t == ado_type::kDate || t == ado_type::kDBDate || t == ado_type::kDBTime || t == ado_type::kDBTimeStamp;
}
bool IsBinaryType(Long t) {
  return t == ado_type::kBinary || t == ado_type::kVarBinary || t == ado_type::kLongVarBinary;
}

Text ColumnText(SQLHSTMT stmt, SQLUSMALLINT index, SQLUSMALLINT field) {
  SQLWCHAR buffer[256];
  SQLSMALLINT length = 0;
  if (!Ok(SQLColAttributeW(stmt, index, field, buffer, sizeof buffer, &length, nullptr))) return {};
  // The driver reports the length in bytes, and reports the full length even if it cut the text,
  // hence the halving and the cap of 255, which leaves out the terminator. A length of 24 gives 12
  // characters; 600 gives 300, cut to 255.
  size_t chars = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / 2, 255);
  return Text(reinterpret_cast<const char16_t*>(buffer), chars);
}

// Reads a text or binary column in pieces; false for Null.
template <class Unit>
bool ReadPieces(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT c_type, std::basic_string<Unit>* out,
                Session& session, ErrorList* errors) {
  // SQLGetData ends each text piece with a null character, so one unit of a text buffer holds no
  // data; binary pieces have no terminator.
  constexpr size_t kTerminator = std::is_same_v<Unit, char16_t> ? 1 : 0;
  Unit first[512];
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(stmt, index, c_type, first, sizeof first, &indicator);
  if (rc == SQL_NO_DATA) return true;
  if (!Ok(rc)) session.Fail(SQL_HANDLE_STMT, stmt, kReading, errors);
  // Has to come before the size test: SQL_NULL_DATA is negative and would turn into a huge size_t
  // there.
  if (indicator == SQL_NULL_DATA) return false;
  constexpr size_t kFirstUnits = 512 - kTerminator;
  // The indicator counts the bytes that were left before this call. For text the first buffer
  // holds 511 units, so up to 1022 bytes are complete here; a longer value, or one of unstated
  // length, goes on to the loop.
  if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) <= kFirstUnits * sizeof(Unit)) {
    out->assign(first, static_cast<size_t>(indicator) / sizeof(Unit));
    return true;
  }
  out->assign(first, kFirstUnits);
  for (;;) {
    // The rest in one piece when the driver says how much there is.
    size_t want = indicator != SQL_NO_TOTAL ? static_cast<size_t>(indicator) / sizeof(Unit) - kFirstUnits + kTerminator
                                            : size_t{1} << 16;
    // The computed size suits only the first round, while the indicator still tells the whole
    // length. For 2000 characters it is 4000 bytes, so want is 2000 - 511 + 1 = 1490, and the
    // remaining 1489 units fit beside the terminator. Later rounds see a smaller indicator and
    // read 65536 units instead.
    if (indicator != SQL_NO_TOTAL && out->size() > kFirstUnits) want = size_t{1} << 16;
    size_t at = out->size();
    out->resize(at + want);
    rc = SQLGetData(stmt, index, c_type, out->data() + at, static_cast<SQLLEN>(want * sizeof(Unit)), &indicator);
    if (rc == SQL_NO_DATA) {
      out->resize(at);
      return true;
    }
    if (!Ok(rc)) session.Fail(SQL_HANDLE_STMT, stmt, kReading, errors);
    size_t room = want - kTerminator;
    if (indicator != SQL_NO_TOTAL && static_cast<size_t>(indicator) <= room * sizeof(Unit)) {
      out->resize(at + static_cast<size_t>(indicator) / sizeof(Unit));
      return true;
    }
    // The piece was full, so only its terminator is dropped and the next piece starts in that
    // place.
    out->resize(at + room);
  }
}

// ODBC counts the fraction in billionths of a second, so 500000000 adds 0.5 / 86400 of a day.
double SerialOf(const SQL_TIMESTAMP_STRUCT& t) {
  double day = SerialOfDay(t.year, t.month, t.day);
  double time = SerialOfTime(t.hour, t.minute, t.second) + t.fraction / 1e9 / 86400.0;
  return CombineSerial(day, time);
}

// The fraction keeps the zero set by t{}, so a bound stamp holds whole seconds, in step with the
// zero decimal digits that Bind declares.
SQL_TIMESTAMP_STRUCT StampOf(double serial) {
  DateParts p = PartsOf(serial);
  SQL_TIMESTAMP_STRUCT t{};
  t.year = static_cast<SQLSMALLINT>(p.year);
  t.month = static_cast<SQLUSMALLINT>(p.month);
  t.day = static_cast<SQLUSMALLINT>(p.day);
  t.hour = static_cast<SQLUSMALLINT>(p.hour);
  t.minute = static_cast<SQLUSMALLINT>(p.minute);
  t.second = static_cast<SQLUSMALLINT>(p.second);
  return t;
}

// Picks the Variant type from the column type and the range of the value. 200 from a
// kUnsignedTinyInt column is a Byte, 70000 is a Long, and 3000000000, being above INT32_MAX, is a
// Double.
Variant WholeVariant(int64_t v, Long type) {
  if (type == ado_type::kSmallInt && v >= INT16_MIN && v <= INT16_MAX) return Variant::Int16(static_cast<Integer>(v));
  if (type == ado_type::kUnsignedTinyInt && v >= 0 && v <= 255) return Variant::Byte(static_cast<uint8_t>(v));
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant(static_cast<Long>(v));
  return Variant(static_cast<double>(v));
}

}  // namespace

std::vector<Column> DescribeColumns(SQLHSTMT stmt, Session& session, ErrorList* errors) {
  SQLSMALLINT count = 0;
  if (!Ok(SQLNumResultCols(stmt, &count))) session.Fail(SQL_HANDLE_STMT, stmt, u"reading the columns", errors);
  std::vector<Column> columns(static_cast<size_t>(count));
  for (SQLSMALLINT i = 1; i <= count; ++i) {
    Column& c = columns[static_cast<size_t>(i - 1)];
    SQLWCHAR name[256];
    SQLSMALLINT name_length = 0, sql_type = 0, scale = 0, nullable = 0;
    SQLULEN size = 0;
    SQLUSMALLINT at = static_cast<SQLUSMALLINT>(i);
    if (!Ok(SQLDescribeColW(stmt, at, name, 256, &name_length, &sql_type, &size, &scale, &nullable))) {
      session.Fail(SQL_HANDLE_STMT, stmt, u"reading the columns", errors);
    }
    c.name.assign(reinterpret_cast<const char16_t*>(name), static_cast<size_t>(std::min<SQLSMALLINT>(name_length, 255)));
    c.sql_type = sql_type;
    c.type = AdoTypeOf(sql_type, ColumnText(stmt, at, SQL_DESC_TYPE_NAME), scale);
    c.scale = scale;
    c.precision = static_cast<Long>(std::min<SQLULEN>(size, 255));
    c.defined_size = static_cast<Long>(std::min<SQLULEN>(size, INT32_MAX));
    c.nullable = nullable != SQL_NO_NULLS;
    c.is_long = sql_type == SQL_LONGVARCHAR || sql_type == SQL_WLONGVARCHAR || sql_type == SQL_LONGVARBINARY;
    SQLLEN unique = 0;
    if (Ok(SQLColAttributeW(stmt, at, SQL_DESC_AUTO_UNIQUE_VALUE, nullptr, 0, nullptr, &unique))) {
      c.auto_increment = unique == SQL_TRUE;
    }
    c.base_table = ColumnText(stmt, at, SQL_DESC_BASE_TABLE_NAME);
    c.base_column = ColumnText(stmt, at, SQL_DESC_BASE_COLUMN_NAME);
    // A computed column has no base column to report, so the result's own name stands in.
    if (c.base_column.empty()) c.base_column = c.name;
  }
  return columns;
}

// The ADO type picks the C type and the driver converts to it. A type that matches none of the
// tests, such as kGuid or the character types, is read as text at the end.
Variant ReadValue(SQLHSTMT stmt, SQLUSMALLINT index, const Column& column, Session& session, ErrorList* errors) {
  SQLLEN indicator = 0;
  auto get = [&](SQLSMALLINT c_type, void* target, SQLLEN size) {
    if (!Ok(SQLGetData(stmt, index, c_type, target, size, &indicator))) session.Fail(SQL_HANDLE_STMT, stmt, kReading, errors);
    return indicator != SQL_NULL_DATA;
  };
  const Long type = column.type;
  if (type == ado_type::kBoolean) {
    unsigned char bit = 0;
    return get(SQL_C_BIT, &bit, 1) ? Variant::Bool(bit != 0) : Variant::Null();
  }
  if (IsIntegerType(type)) {
    int64_t v = 0;
    return get(SQL_C_SBIGINT, &v, sizeof v) ? WholeVariant(v, type) : Variant::Null();
  }
  if (IsRealType(type) || type == ado_type::kCurrency) {
    double v = 0;
    if (!get(SQL_C_DOUBLE, &v, sizeof v)) return Variant::Null();
    if (type == ado_type::kSingle) return Variant::Single(static_cast<float>(v));
    if (type == ado_type::kCurrency) return Variant::Currency(v);
    return Variant(v);
  }
  // Tested before IsDateType, which also covers kDBTime. A bare time becomes a serial with no day
  // part, so 18:00 is 0.75.
  if (type == ado_type::kDBTime) {
    SQL_TIME_STRUCT t{};
    if (!get(SQL_C_TYPE_TIME, &t, sizeof t)) return Variant::Null();
    return Variant::Date(SerialOfTime(t.hour, t.minute, t.second));
  }
  if (IsDateType(type)) {
    SQL_TIMESTAMP_STRUCT t{};
    return get(SQL_C_TYPE_TIMESTAMP, &t, sizeof t) ? Variant::Date(SerialOf(t)) : Variant::Null();
  }
  if (IsBinaryType(type)) {
    std::basic_string<uint8_t> bytes;
    if (!ReadPieces(stmt, index, SQL_C_BINARY, &bytes, session, errors)) return Variant::Null();
    return Variant(ByteString::Copy(bytes.data(), bytes.size()));
  }
  Text text;
  if (!ReadPieces(stmt, index, SQL_C_WCHAR, &text, session, errors)) return Variant::Null();
  return Variant(std::move(text));
}

// Bind sends input values through here first, so its branches can rely on a Variant that fits the
// type. Absent values return before the type is looked at, so Null is accepted for any type.
Variant CoerceTo(const Variant& given, Long type) {
  Variant value = given.Deref();
  // An object stands for its default value. This comes before the Null test because that value may
  // itself be Null or Empty.
  if (value.IsObject()) value = DefaultValue(value.dispatch_value());
  if (value.IsNull() || value.IsEmpty() || value.IsMissing()) return Variant::Null();
  if (type == ado_type::kEmpty || type == ado_type::kVariant) return value;
  if (type == ado_type::kBoolean) return Variant::Bool(value.ToBoolean() != 0);
  if (IsIntegerType(type)) {
    if (type == ado_type::kSmallInt) return Variant::Int16(value.ToInteger());
    if (type == ado_type::kBigInt || type == ado_type::kUnsignedInt || type == ado_type::kUnsignedBigInt) {
      // These types can exceed a Long, so the value goes through a Double: 2.5 rounds to 2, 3.5 to
      // 4, and 3000000000 stays a Double.
      double d = RoundHalfEven(value.ToDouble());
      if (d >= INT32_MIN && d <= INT32_MAX) return Variant(static_cast<Long>(d));
      return Variant(d);
    }
    return Variant(value.ToLong());
  }
  if (type == ado_type::kCurrency) return Variant::Currency(value.ToDouble());
  if (type == ado_type::kSingle) return Variant::Single(static_cast<float>(value.ToDouble()));
  if (IsRealType(type)) return Variant(value.ToDouble());
  if (IsDateType(type)) {
    if (value.type() == VarType::kDate) return value;
    if (value.IsText()) {
      double serial = 0;
      if (!ParseDateText(value.text_value(), &serial)) Raise(failures::kTypeMismatch);
      return Variant::Date(serial);
    }
    return Variant::Date(value.ToDouble());
  }
  if (IsBinaryType(type)) return Variant(value.ToBytes());
  return Variant(value.ToText());
}

void Bindings::Bind(SQLHSTMT stmt, SQLUSMALLINT index, const Variant& given, Long type, Long size,
                    Direction direction, Session& session, ErrorList* errors) {
  // A pure output has nothing to send, so the given value is ignored and the parameter starts as
  // Null.
  Variant value = direction == kOutput || direction == kReturnValue ? Variant::Null() : CoerceTo(given, type);
  // Without a declared type the value picks one; Null, as in a pure output, falls to the default
  // and is bound as kVarWChar.
  if (type == ado_type::kEmpty || type == ado_type::kVariant) {
    switch (value.type()) {
      case VarType::kBoolean: type = ado_type::kBoolean; break;
      case VarType::kByte:
      case VarType::kInteger:
      case VarType::kLong: type = ado_type::kInteger; break;
      case VarType::kSingle:
      case VarType::kDouble: type = ado_type::kDouble; break;
      case VarType::kCurrency: type = ado_type::kCurrency; break;
      case VarType::kDate: type = ado_type::kDBTimeStamp; break;
      case VarType::kByteArray: type = ado_type::kLongVarBinary; break;
      default: type = ado_type::kVarWChar; break;
    }
  }
  // The driver keeps the addresses given to SQLBindParameter and reads them when the statement
  // runs. Each Buffer has its own heap block, so those addresses stay valid when buffers_ grows.
  auto buffer = std::make_unique<Buffer>();
  Buffer& b = *buffer;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  SQLULEN column_size = 0;
  SQLSMALLINT digits = 0;
  SQLPOINTER target = nullptr;
  SQLLEN target_size = 0;
  const bool null = value.IsNull();
  if (type == ado_type::kBoolean) {
    b.c_type = SQL_C_BIT;
    sql_type = SQL_BIT;
    column_size = 1;
    if (!null) b.bit = value.ToBoolean() != 0 ? 1 : 0;
    target = &b.bit;
  } else if (IsIntegerType(type)) {
    b.c_type = SQL_C_SBIGINT;
    sql_type = type == ado_type::kBigInt ? SQL_BIGINT : type == ado_type::kSmallInt ? SQL_SMALLINT : SQL_INTEGER;
    column_size = 19;
    if (!null) b.whole = static_cast<int64_t>(RoundHalfEven(value.ToDouble()));
    target = &b.whole;
  } else if (IsRealType(type) || type == ado_type::kCurrency) {
    b.c_type = SQL_C_DOUBLE;
    sql_type = SQL_DOUBLE;
    column_size = 15;
    if (!null) b.real = value.ToDouble();
    target = &b.real;
  } else if (IsDateType(type)) {
    b.c_type = SQL_C_TYPE_TIMESTAMP;
    sql_type = SQL_TYPE_TIMESTAMP;
    column_size = 19;
    if (!null) b.stamp = StampOf(value.double_value());
    target = &b.stamp;
  } else if (IsBinaryType(type)) {
    b.c_type = SQL_C_BINARY;
    if (!null) b.bytes = value.ToBytes();
    // Takes the longer of the value and the declared size, so the copy into out below fits, and at
    // least 1, so an empty or Null value does not declare a column of size zero.
    size_t n = std::max<size_t>({b.bytes.size(), static_cast<size_t>(std::max<Long>(size, 0)), 1});
    sql_type = type == ado_type::kLongVarBinary || n > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
    column_size = n;
    if (direction == kInput) {
      target = const_cast<uint8_t*>(b.bytes.data());
      target_size = static_cast<SQLLEN>(b.bytes.size());
      b.indicator = target_size;
    } else {
      b.out.assign(n, 0);
      std::memcpy(b.out.data(), b.bytes.data(), b.bytes.size());
      target = b.out.data();
      target_size = static_cast<SQLLEN>(n);
      b.indicator = static_cast<SQLLEN>(b.bytes.size());
    }
  } else {
    b.c_type = SQL_C_WCHAR;
    if (!null) b.text = value.ToText();
    // n and column_size count characters, while target_size and the indicator count bytes. An
    // input "abc" with size 0 gives n = 3 and 6 bytes; an output with size 10 gets a buffer of (10
    // + 1) * 2 = 22 bytes, the extra pair for the driver's terminator.
    size_t n = std::max<size_t>({b.text.size(), static_cast<size_t>(std::max<Long>(size, 0)), 1});
    sql_type = type == ado_type::kLongVarWChar || type == ado_type::kLongVarChar || n > 4000 ? SQL_WLONGVARCHAR
                                                                                              : SQL_WVARCHAR;
    column_size = n;
    if (direction == kInput) {
      target = b.text.data();
      target_size = static_cast<SQLLEN>(b.text.size() * 2);
      b.indicator = target_size;
    } else {
      b.out.assign((n + 1) * 2, 0);
      std::memcpy(b.out.data(), b.text.data(), b.text.size() * 2);
      target = b.out.data();
      target_size = static_cast<SQLLEN>(b.out.size());
      b.indicator = static_cast<SQLLEN>(b.text.size() * 2);
    }
  }
  // Comes after the branches because some of them set the indicator to a length, and SQL_NULL_DATA
  // has to replace it.
  if (null) b.indicator = SQL_NULL_DATA;
  SQLSMALLINT io = direction == kInput ? SQL_PARAM_INPUT
                   : direction == kInputOutput ? SQL_PARAM_INPUT_OUTPUT
                                               : SQL_PARAM_OUTPUT;
  SQLRETURN rc = SQLBindParameter(stmt, index, io, b.c_type, sql_type, column_size, digits, target, target_size,
                                  &b.indicator);
  if (!Ok(rc)) session.Fail(SQL_HANDLE_STMT, stmt, kBinding, errors);
  // index must be 1 or more, and a skipped index leaves a null entry that Output tests for.
  // Binding an index again frees its earlier buffer only here, when the driver already points at
  // the new one.
  if (buffers_.size() < index) buffers_.resize(index);
  buffers_[index - 1] = std::move(buffer);
}

Variant Bindings::Output(SQLUSMALLINT index) const {
  if (index == 0 || index > buffers_.size() || !buffers_[index - 1]) return Variant();
  const Buffer& b = *buffers_[index - 1];
  if (b.indicator == SQL_NULL_DATA) return Variant::Null();
  switch (b.c_type) {
    case SQL_C_BIT: return Variant::Bool(b.bit != 0);
    // The declared integer type is not kept, so a kSmallInt parameter comes back as a Long, or as
    // a Double when outside the Long range.
    case SQL_C_SBIGINT: return WholeVariant(b.whole, ado_type::kInteger);
    case SQL_C_DOUBLE: return Variant(b.real);
    case SQL_C_TYPE_TIMESTAMP: return Variant::Date(SerialOf(b.stamp));
    case SQL_C_BINARY: {
      // The indicator is the full length of the driver's value and may exceed the buffer: with 100
      // bytes of room and 250 reported, 100 are copied.
      size_t n = std::min(b.out.size(), static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)));
      return Variant(ByteString::Copy(b.out.data(), n));
    }
    default: {
      size_t n = std::min(b.out.size() / 2, static_cast<size_t>(std::max<SQLLEN>(b.indicator, 0)) / 2);
      Text t(n, u'\0');
      std::memcpy(t.data(), b.out.data(), n * 2);
      return Variant(t);
    }
  }
}

}  // namespace dorvak::runtime::adodb

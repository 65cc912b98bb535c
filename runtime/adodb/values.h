// Columns and values between ODBC and Variants: a result's columns with their ADO type
// numbers, a column's value read as the Variant ADO gives for it, and values bound as
// statement parameters (never spliced into the SQL text).
#ifndef DORVAK_RUNTIME_ADODB_VALUES_H_
#define DORVAK_RUNTIME_ADODB_VALUES_H_

#include <memory>
#include <vector>

#include "platform/automation/variant.h"
#include "runtime/adodb/pool.h"

namespace dorvak::runtime::adodb {

// ADO's DataTypeEnum, the numbers Field.Type and CreateParameter use.
namespace ado_type {
inline constexpr Long kEmpty = 0, kSmallInt = 2, kInteger = 3, kSingle = 4, kDouble = 5, kCurrency = 6, kDate = 7,
                      kBSTR = 8, kBoolean = 11, kVariant = 12, kDecimal = 14, kTinyInt = 16, kUnsignedTinyInt = 17,
                      kUnsignedSmallInt = 18, kUnsignedInt = 19, kBigInt = 20, kUnsignedBigInt = 21, kGuid = 72,
                      kBinary = 128, kChar = 129, kWChar = 130, kNumeric = 131, kDBDate = 133, kDBTime = 134,
                      kDBTimeStamp = 135, kVarChar = 200, kLongVarChar = 201, kVarWChar = 202,
                      kLongVarWChar = 203, kVarBinary = 204, kLongVarBinary = 205;
}  // namespace ado_type

struct Column {
  Text name;
  Long type = ado_type::kVarWChar;
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  Long defined_size = 0;
  Long precision = 0;
  Long scale = 0;
  bool nullable = true;
  bool is_long = false;
  bool auto_increment = false;
  Text base_table;
  Text base_column;
};

std::vector<Column> DescribeColumns(SQLHSTMT stmt, Session& session, ErrorList* errors);

// Column `index` (from 1) of the current row; long columns are read whole.
Variant ReadValue(SQLHSTMT stmt, SQLUSMALLINT index, const Column& column, Session& session, ErrorList* errors);

// A value converted to what a column or parameter of ADO type `type` holds (a text "12"
// for an integer column becomes 12); Null and Empty stay Null.
Variant CoerceTo(const Variant& value, Long type);

// Parameters bound to one statement; the buffers live until it has run.
class Bindings {
 public:
  enum Direction { kInput = 1, kOutput = 2, kInputOutput = 3, kReturnValue = 4 };

  // Binds parameter `index` (from 1). `type` is an ADO type (kEmpty: from the value);
  // `size` the size of an output text or binary.
  void Bind(SQLHSTMT stmt, SQLUSMALLINT index, const Variant& value, Long type, Long size, Direction direction,
            Session& session, ErrorList* errors);
  // The value an output parameter received.
  Variant Output(SQLUSMALLINT index) const;

 private:
  struct Buffer {
    SQLLEN indicator = 0;
    SQLSMALLINT c_type = SQL_C_WCHAR;
    int64_t whole = 0;
    double real = 0;
    unsigned char bit = 0;
    SQL_TIMESTAMP_STRUCT stamp{};
    Text text;
    ByteString bytes;
    std::vector<uint8_t> out;  // for output texts and binaries
  };
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

}  // namespace dorvak::runtime::adodb

#endif  // DORVAK_RUNTIME_ADODB_VALUES_H_

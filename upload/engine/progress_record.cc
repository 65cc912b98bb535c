// Writing and splitting progress records.
#include "upload/engine/progress_record.h"

namespace dorvak::upload {

Text ProgressRecord(Long total, Long read, Long percent) {
  Text record = DecimalText(total);
  record += u',';
  record += DecimalText(read);
  record += u',';
  record += DecimalText(percent);
  return record;
}

std::vector<Text> SplitRecord(TextView record) {
  std::vector<Text> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = record.find(u',', start);
    if (comma == TextView::npos) {
      // After a trailing comma, start equals the record's length, which substr still accepts, so
      // the last piece is empty. For the same reason an empty record gives one empty piece, and
      // the vector returned is never empty.
      pieces.emplace_back(record.substr(start));
      return pieces;
    }
    pieces.emplace_back(record.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace dorvak::upload

// The per-thread error record and the message format.
#include "upload/frame/err_record.h"

namespace dorvak::upload {

// Keeps one error record for each thread, which the routines here clear, fill and rewrite as a
// message.
ErrRecord& ThreadErrRecord() {
  thread_local ErrRecord record;
  return record;
}

void ArmErrRecord() {
  ErrRecord& record = ThreadErrRecord();
  record.Number = 0;
  record.Description.clear();
}

void RecordFailure(const Failure& failure) {
  ErrRecord& record = ThreadErrRecord();
  record.Number = failure.Number;
  record.Description = failure.Description;
}

Text FailureMessage(TextView operation, Long number, TextView description) {
  Text message(operation);
  message += DecimalText(number);
  message += u' ';
  message += description;
  return message;
}

void CarryOn::Describe() const {
  ErrRecord& record = ThreadErrRecord();
  // Zero means no failure, and a negative number keeps its own description; 9 with "Subscript out
  // of range" gets the operation text and number in front.
  if (record.Number > 0) record.Description = FailureMessage(operation_, record.Number, record.Description);
}

}  // namespace dorvak::upload

// The per-thread error record through which the component reports outcomes, and the
// three ways in which a routine treats failures:
//   1. pass on: plain code; a failure is an exception that ends the routine and reaches
//      its caller (no helper needed beyond the language);
//   2. stop at the first failure: StopAtFirstFailure;
//   3. carry on past failing steps and describe at the end: CarryOn.
// Each routine states its way once, at its top.
#ifndef DORVAK_UPLOAD_FRAME_ERR_RECORD_H_
#define DORVAK_UPLOAD_FRAME_ERR_RECORD_H_

#include <new>
#include <utility>

#include "platform/automation/failures.h"

namespace dorvak::upload {

struct ErrRecord {
  Long Number = 0;
  Text Description;
};

// The calling thread's record, shared by every object of the component on that thread.
ErrRecord& ThreadErrRecord();

// Arming a way clears the record.
void ArmErrRecord();
// A failure sets both fields.
void RecordFailure(const Failure& failure);

// The operation text (ending in "Err "), the number in decimal, one blank, the description.
Text FailureMessage(TextView operation, Long number, TextView description);

// Runs `body` and records its exception, if any, as a failure.
template <class F>
bool RunRecording(F&& body) {
  try {
    std::forward<F>(body)();
    return true;
  } catch (...) {
    RecordFailure(CurrentFailure());
  }
  return false;
}

// Way 2. Arms, runs the steps, and at the first failure abandons the rest and rewrites the
// description as the message of `operation`. Returns whether the steps all ran.
template <class F>
bool StopAtFirstFailure(TextView operation, F&& steps) {
  ArmErrRecord();
  if (RunRecording(std::forward<F>(steps))) return true;
  ErrRecord& record = ThreadErrRecord();
  record.Description = FailureMessage(operation, record.Number, record.Description);
  return false;
}

// Way 3. Arms on construction; each Step that fails is abandoned where it failed and the
// routine goes on. Describe() ends the routine: with a Number above 0 (signed) the
// description becomes the message of the operation text.
class CarryOn {
 public:
  explicit CarryOn(TextView operation) : operation_(operation) { ArmErrRecord(); }

  template <class F>
  void Step(F&& step) {
    RunRecording(std::forward<F>(step));
  }
  // Whether no step has failed with a number above 0 so far.
  bool Clean() const { return ThreadErrRecord().Number <= 0; }
  void Describe() const;

 private:
  TextView operation_;
};

}  // namespace dorvak::upload

#endif  // DORVAK_UPLOAD_FRAME_ERR_RECORD_H_

// The one failure type and the one table of failure numbers and texts, numbered as the
// classic automation runtime numbers them. A failure travels as an exception inside one
// library and as a Status across a library boundary.
#ifndef DORVAK_PLATFORM_AUTOMATION_FAILURES_H_
#define DORVAK_PLATFORM_AUTOMATION_FAILURES_H_

#include <new>
#include <utility>

#include "platform/automation/text.h"

namespace dorvak {

struct Failure {
  Long Number;
  Text Description;
};

struct FailureCode {
  Long number;
  const char16_t* text;
};

namespace failures {
inline constexpr FailureCode kInvalidCall{5, u"Invalid procedure call or argument"};
inline constexpr FailureCode kOverflow{6, u"Overflow"};
inline constexpr FailureCode kOutOfMemory{7, u"Out of memory"};
inline constexpr FailureCode kSubscript{9, u"Subscript out of range"};
inline constexpr FailureCode kFixedArray{10, u"This array is fixed or temporarily locked"};
inline constexpr FailureCode kDivisionByZero{11, u"Division by zero"};
inline constexpr FailureCode kTypeMismatch{13, u"Type mismatch"};
inline constexpr FailureCode kOutOfStack{28, u"Out of stack space"};
inline constexpr FailureCode kBadFileName{52, u"Bad file name or number"};
inline constexpr FailureCode kFileNotFound{53, u"File not found"};
inline constexpr FailureCode kFileExists{58, u"File already exists"};
inline constexpr FailureCode kDiskFull{61, u"Disk full"};
inline constexpr FailureCode kTooManyFiles{67, u"Too many files"};
inline constexpr FailureCode kPermissionDenied{70, u"Permission denied"};
inline constexpr FailureCode kDiskNotReady{71, u"Disk not ready"};
inline constexpr FailureCode kPathFileAccess{75, u"Path/File access error"};
inline constexpr FailureCode kPathNotFound{76, u"Path not found"};
inline constexpr FailureCode kObjectNotSet{91, u"Object variable or With block variable not set"};
inline constexpr FailureCode kInvalidNull{94, u"Invalid use of Null"};
inline constexpr FailureCode kObjectRequired{424, u"Object required"};
inline constexpr FailureCode kNotCollection{451, u"Object not a collection"};
inline constexpr FailureCode kCannotCreateObject{429, u"Can't create object"};
inline constexpr FailureCode kNoSuchMember{438, u"Object doesn't support this property or method"};
inline constexpr FailureCode kWrongArguments{450, u"Wrong number of arguments or invalid property assignment"};
inline constexpr FailureCode kVariableUndefined{500, u"Variable is undefined"};
inline constexpr FailureCode kIllegalAssignment{501, u"Illegal assignment"};
inline constexpr FailureCode kClassNotDefined{506, u"Class not defined"};
inline constexpr FailureCode kKeyTaken{457, u"This key is already associated with an element of this collection"};
inline constexpr FailureCode kDeviceIo{57, u"Device I/O error"};
inline constexpr FailureCode kInternal{51, u"Internal error"};
}  // namespace failures

inline Failure MakeFailure(const FailureCode& code) { return Failure{code.number, code.text}; }
[[noreturn]] void Raise(const FailureCode& code);
[[noreturn]] void Raise(Long number, Text description);

// The outcome of a call across a library boundary: ok, or a failure's number and text.
// A host may report failures with negative numbers, so "failed" is a flag of its own.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Fail(Failure f) {
    Status s;
    s.failed_ = true;
    s.failure_ = std::move(f);
    return s;
  }
  static Status Fail(const FailureCode& code) { return Fail(MakeFailure(code)); }

  bool ok() const { return !failed_; }
  const Failure& failure() const { return failure_; }
  // Continues the failure as an exception on this side of the boundary.
  void ThrowIfFailed() const {
    if (failed_) throw failure_;
  }

 private:
  bool failed_ = false;
  Failure failure_{0, {}};
};

// The failure that the exception being handled stands for: a Failure as it is, an
// allocation failure 7 "Out of memory", anything else the internal error. Every boundary
// that stops exceptions calls it inside its catch (...), so that all of them agree.
Failure CurrentFailure() noexcept;

// Runs `body` and turns whatever it throws into a Status.
template <class F>
Status Capture(F&& body) noexcept {
  try {
    std::forward<F>(body)();
    return Status::Ok();
  } catch (...) {
    return Status::Fail(CurrentFailure());
  }
}

// Checked arithmetic on Long: an overflow is the failure 6 "Overflow".
inline Long CheckedAdd(Long a, Long b) {
  Long r;
  if (__builtin_add_overflow(a, b, &r)) Raise(failures::kOverflow);
  return r;
}
inline Long CheckedSub(Long a, Long b) {
  Long r;
  if (__builtin_sub_overflow(a, b, &r)) Raise(failures::kOverflow);
  return r;
}
inline Long CheckedMul(Long a, Long b) {
  Long r;
  if (__builtin_mul_overflow(a, b, &r)) Raise(failures::kOverflow);
  return r;
}

}  // namespace dorvak

#endif  // DORVAK_PLATFORM_AUTOMATION_FAILURES_H_

// How a step of the host's set-up or I/O ends: done, or the message that says why not,
// written for the person who started the host. Result is the outcome of a step that makes
// nothing; ResultOr<T> that of a step that makes a T.
#ifndef DORVAK_HOST_OPS_RESULT_H_
#define DORVAK_HOST_OPS_RESULT_H_

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace dorvak::host {

class [[nodiscard]] Result {
 public:
  Result() = default;
  static Result Failed(std::string why) { return Result(std::move(why)); }

  bool ok() const { return !failed_; }
  // Empty when done.
  const std::string& message() const { return message_; }

 private:
  explicit Result(std::string why) : failed_(true), message_(std::move(why)) {}
  bool failed_ = false;
  std::string message_;
};

template <typename T>
class [[nodiscard]] ResultOr {
 public:
  ResultOr(T value) : value_(std::move(value)) {}  // NOLINT: made from its value on purpose
  // `failed` is a failure: a done Result carries no value to hold.
  ResultOr(Result failed) : result_(std::move(failed)) {  // NOLINT
    assert(!result_.ok());
    if (result_.ok()) result_ = Result::Failed("nothing was made");
  }

  bool ok() const { return value_.has_value(); }
  const Result& result() const { return result_; }
  const std::string& message() const { return result_.message(); }
  // Only when ok().
  T& value() & { return *value_; }
  T&& value() && { return std::move(*value_); }

 private:
  std::optional<T> value_;
  Result result_;
};

}  // namespace dorvak::host

#endif  // DORVAK_HOST_OPS_RESULT_H_

#pragma once
// Failures are values: a text that starts with the step that failed and ends with the cause,
// and a small code that callers decide on. People and logs read the text; code reads the code.
#include <cstdint>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvanmere {

// `no_output`: the work ran but its engine wrote nothing for input that held something (speech
// heard, no words), which another engine may be asked to retry. `bad_media`: the media converter
// could not read the file: it is damaged or not a media file at all. `disk_full`: a write found no
// room left on its disk (or in the user's quota there). `too_large`: the input is beyond a size the
// program sets; trying it again cannot help, and it is no fault to report. `out_of_memory`: the
// work needs more memory than this process may have now (a cgroup's limit, an address-space
// limit, the machine's own): no fault of the program, and with other work closed it may fit.
enum class ErrorCode {
  internal,
  not_found,
  cancelled,
  invalid_args,
  stale,
  unavailable,
  io,
  no_output,
  bad_media,
  disk_full,
  too_large,
  out_of_memory
};

// The code's name as error replies carry it.
constexpr std::string_view code_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::not_found:
      return "not_found";
    case ErrorCode::cancelled:
      return "cancelled";
    case ErrorCode::invalid_args:
      return "invalid_args";
    case ErrorCode::stale:
      return "stale";
    case ErrorCode::unavailable:
      return "unavailable";
    case ErrorCode::io:
      return "io";
    case ErrorCode::no_output:
      return "no_output";
    case ErrorCode::bad_media:
      return "bad_media";
    case ErrorCode::disk_full:
      return "disk_full";
    case ErrorCode::too_large:
      return "too_large";
    case ErrorCode::out_of_memory:
      return "out_of_memory";
    case ErrorCode::internal:
      break;
  }
  return "internal";
}

// A module's own kind of failure, for callers that choose between that module's causes (a
// download's kind from the libcurl code or the HTTP status it ended on): a value of an enum the
// module defines, read back as that enum only.
class ErrorDetail {
 public:
  ErrorDetail() = default;
  template <class E>
  requires std::is_enum_v<E> ErrorDetail(E kind)
      : enum_(&tag<E>), value_(static_cast<std::int64_t>(kind)) {}

  // The kind when it is one of `E`'s, otherwise empty.
  template <class E>
  requires std::is_enum_v<E> std::optional<E> as()
  const {
    if (enum_ != &tag<E>) return std::nullopt;
    return static_cast<E>(value_);
  }

 private:
  // One address per enum names the enum a value belongs to.
  template <class E>
  static constexpr char tag = 0;

  const void* enum_ = nullptr;
  std::int64_t value_ = 0;
};

// An error is its own type, not a string: its text is read through text() only, so no string
// operation on a failure compiles by accident (code decides on `code`). A text given alone is an
// internal failure. `within` puts the step in front of an error and keeps its code.
class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  explicit Error(const char* text) : text_(text) {}
  Error(ErrorCode c, std::string text) : code(c), text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  bool is(ErrorCode c) const { return code == c; }

  // The same failure seen from the step that called the one that failed: "step: text", with the
  // code and the detail kept. The one way a propagation names its step.
  Error within(std::string_view step) && {
    std::string text;
    text.reserve(step.size() + 2 + text_.size());
    text.append(step).append(": ").append(text_);
    text_ = std::move(text);
    return std::move(*this);
  }
  Error within(std::string_view step) const& { return Error(*this).within(step); }
  // For the few texts whose head is not a step ("Failed to open the model. <cause>"): `head`
  // written as it is before the text, code and detail kept. A head that ends in ": " is a step.
  Error prefixed(std::string_view head) && {
    text_.insert(0, std::string(head));
    return std::move(*this);
  }
  Error prefixed(std::string_view head) const& { return Error(*this).prefixed(head); }

  ErrorCode code = ErrorCode::internal;
  // Set where the failure is made (`error.detail = Kind::x;`); a copy or move of the error keeps
  // it, and so does a step or text added to it.
  ErrorDetail detail;
  // What the failure is about where a caller shows or decides on it apart from the text (the
  // "host:port" no server answered at, the model file found missing); set and kept like `detail`.
  std::string subject;
  template <class E>
  std::optional<E> kind() const {
    return detail.as<E>();
  }

  // Logs and test failures show the text and the code.
  friend std::ostream& operator<<(std::ostream& os, const Error& error) {
    return os << '"' << error.text_ << "\" (" << code_name(error.code) << ')';
  }
  friend void PrintTo(const Error& error, std::ostream* os) { *os << error; }
  // Two failures are the same when code and text are: tests compare a reply with the failure
  // expected. (No comparison with a bare text: code decides on `code`, not on words.)
  friend bool operator==(const Error& a, const Error& b) {
    return a.code == b.code && a.text_ == b.text_;
  }
  friend bool operator==(const Error&, const char*) = delete;
  friend bool operator==(const Error&, const std::string&) = delete;
  friend bool operator==(const Error&, std::string_view) = delete;

  // Text added after the cause ("... (after 3 tries)") keeps the code and the detail.
  friend Error operator+(Error head, std::string_view tail) {
    head.text_.append(tail);
    return head;
  }
  friend Error operator+(Error head, char tail) {
    head.text_.push_back(tail);
    return head;
  }

 private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// A text given alone is an internal failure, as with `Error(text)`.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
inline std::unexpected<Error> fail(const char* text) {
  return std::unexpected<Error>(Error(text));
}

inline std::unexpected<Error> fail(ErrorCode code, std::string text) {
  return std::unexpected<Error>(Error(code, std::move(text)));
}

}  // namespace tolvanmere

// `auto value = TRY(step());` in a function returning a Result: a failure of `step()` returns
// from the function unchanged (text and code); otherwise the expression is the value.
// GCC 12 cannot compile a co_return inside such an expression, so coroutines use the statement
// forms below.
#define TRY(...)                                                                \
  ({                                                                            \
    auto&& try_result_ = (__VA_ARGS__);                                         \
    if (!try_result_) return ::std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                             \
  })

// In a coroutine returning a Result: `CO_TRY(step());` co_returns a failure of `step()` unchanged
// and drops its value; `CO_TRY_INTO(auto value, step());` also declares `value` from a success.
// `step()` may contain a co_await.
#define TOLVANMERE_TRY_JOIN_(a, b) a##b
#define TOLVANMERE_TRY_JOIN(a, b) TOLVANMERE_TRY_JOIN_(a, b)
#define CO_TRY(...)                                                                      \
  do {                                                                                   \
    auto co_try_result_ = (__VA_ARGS__);                                                 \
    if (!co_try_result_) co_return ::std::unexpected(std::move(co_try_result_).error()); \
  } while (false)
#define CO_TRY_INTO(declaration, ...) \
  CO_TRY_INTO_NAMED_(TOLVANMERE_TRY_JOIN(co_try_result_, __LINE__), declaration, __VA_ARGS__)
#define CO_TRY_INTO_NAMED_(result, declaration, ...)                   \
  auto result = (__VA_ARGS__);                                         \
  if (!result) co_return ::std::unexpected(std::move(result).error()); \
  declaration = std::move(result).value()

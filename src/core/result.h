#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tovrin {

// What kind of failure an error is, so that callers can act on it without reading its text.
enum class ErrorKind {
  stopped,    // the program asked to stop; not a failure of its own
  network,    // the transfer could not be made or broke off
  timeout,    // a connection or a transfer took longer than its limit
  tooLarge,   // an answer larger than its cap
  badAnswer,  // an answer that is not what the service sends
  disk,       // a file or folder could not be made, written or moved
  diskFull,   // the same, for want of space (or of the user's quota)
  // The same, refused: no permission, or a file system mounted read-only. Like a full disk, no
  // other file in that folder can be written either.
  unwritable,
  input,    // what the caller gave cannot be used (an address, a header, a name)
  busy,     // another program holds what was asked for (a database's lock) past the wait
  damaged,  // a file is not what it should be: not a database, or one cut short
  inUse,    // another run of the program holds what was asked for (a home)
  tooNew,   // written by a newer version of the program, which this one must not change
};

// An error: its kind, and readable text for people. No error is ever an exception.
struct Error {
  ErrorKind kind;
  std::string message;
  // The errno of a failed system call (systemError), 0 otherwise: lets a front end word the
  // common ones in the user's language while `message` keeps the system's own text.
  int code = 0;
};

// The kind's name as it is written here ("tooLarge"), for records that keep it.
const char* kindName(ErrorKind kind);

// The error for a failed system call: errno mapped to a kind (network and timeout codes for
// sockets, disk for everything else), with the system's own text after `what`, and `err` kept.
Error systemError(std::string_view what, int err);

// A value or an error. Failures cross module boundaries as values, never as exceptions. A module
// whose failures have kinds of their own that no other module needs (the keyring's) gives them
// as its own error type `E`.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(E error) : v_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<E>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success carries nothing; only the error matters.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  E error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tovrin

// The general exception types every layer raises: a message in UTF-16, and the silent abort
// that event loops drop without showing anything.
#pragma once

#include <exception>
#include <string>

namespace wyn {

class Exception : public std::exception {
 public:
  explicit Exception(std::u16string message);
  ~Exception() override;

  const std::u16string& Message() const noexcept { return message_; }
  // UTF-8 form of the message, for terminals and std::exception users.
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  std::u16string message_;
  std::string utf8_;
};

// The silent abort: ends the current operation; whoever runs the event loop drops it.
class EAbort : public Exception {
 public:
  EAbort();
  ~EAbort() override;
};

// Raised by the registry object for reads of a missing or mistyped value and failed writes.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
  ~ERegistryException() override;
};

}  // namespace wyn

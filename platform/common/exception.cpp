#include "wyn/exception.h"

#include "wyn/platform.h"

namespace wyn {

Exception::Exception(std::u16string message)
    : message_(std::move(message)), utf8_(platform::ToUtf8(message_)) {}
Exception::~Exception() = default;

EAbort::EAbort() : Exception(u"Operation aborted") {}
EAbort::~EAbort() = default;

ERegistryException::~ERegistryException() = default;

}  // namespace wyn

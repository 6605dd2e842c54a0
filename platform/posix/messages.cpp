// Message texts for the result codes the library and its programs meet, in the wording and form
// (with the trailing CR LF) Windows gives them. Win32 error codes are known both plain and as
// HRESULTs of the Win32 facility (0x8007xxxx). Anything else, the biometric framework's own
// codes included, has no system text: callers fall back to their own catalogue.
#include <algorithm>
#include <iterator>

#include "wyn/platform.h"

namespace wyn::platform {

namespace {

struct Message {
  std::uint32_t code;
  const char16_t* text;
};

// Sorted by code.
constexpr Message kWin32Messages[] = {
    {0, u"The operation completed successfully.\r\n"},
    {1, u"Incorrect function.\r\n"},
    {2, u"The system cannot find the file specified.\r\n"},
    {3, u"The system cannot find the path specified.\r\n"},
    {5, u"Access is denied.\r\n"},
    {6, u"The handle is invalid.\r\n"},
    {8, u"Not enough memory resources are available to process this command.\r\n"},
    {14, u"Not enough memory resources are available to complete this operation.\r\n"},
    {21, u"The device is not ready.\r\n"},
    {31, u"A device attached to the system is not functioning.\r\n"},
    {50, u"The request is not supported.\r\n"},
    {87, u"The parameter is incorrect.\r\n"},
    {120, u"This function is not supported on this system.\r\n"},
    {122, u"The data area passed to a system call is too small.\r\n"},
    {170, u"The requested resource is in use.\r\n"},
    {183, u"Cannot create a file when that file already exists.\r\n"},
    {1060, u"The specified service does not exist as an installed service.\r\n"},
    {1062, u"The service has not been started.\r\n"},
    {1167, u"The device is not connected.\r\n"},
    {1168, u"Element not found.\r\n"},
    {1223, u"The operation was canceled by the user.\r\n"},
    {1460, u"This operation returned because the timeout period expired.\r\n"},
    {1722, u"The RPC server is unavailable.\r\n"},
};

// Sorted by code.
constexpr Message kComMessages[] = {
    {0x80004001, u"Not implemented\r\n"},   {0x80004002, u"No such interface supported\r\n"},
    {0x80004003, u"Invalid pointer\r\n"},   {0x80004004, u"Operation aborted\r\n"},
    {0x80004005, u"Unspecified error\r\n"}, {0x8000FFFF, u"Catastrophic failure\r\n"},
};

constexpr std::uint32_t kWin32FacilityMask = 0xFFFF0000;
constexpr std::uint32_t kWin32Facility = 0x80070000;

template <std::size_t N>
const char16_t* Find(const Message (&table)[N], std::uint32_t code) {
  const auto it = std::lower_bound(std::begin(table), std::end(table), code,
                                   [](const Message& m, std::uint32_t c) { return m.code < c; });
  return it != std::end(table) && it->code == code ? it->text : nullptr;
}

}  // namespace

std::u16string SystemMessageText(std::uint32_t code) {
  const char16_t* text = nullptr;
  if ((code & kWin32FacilityMask) == kWin32Facility && (code & 0xFFFF) != 0) {
    text = Find(kWin32Messages, code & 0xFFFF);
  } else if (code <= 0xFFFF) {
    text = Find(kWin32Messages, code);
  } else {
    text = Find(kComMessages, code);
  }
  return text != nullptr ? std::u16string(text) : std::u16string();
}

}  // namespace wyn::platform

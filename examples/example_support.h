// What the three examples share: printing the library's UTF-16 text, and running one operation
// of a component the way a plain C++ program must.
//
// A component reports a failed operation twice: first through its OnError event (the message and
// the framework's code), then by raising the silent abort exception, wyn::EAbort, to unwind the
// caller. A component framework's event loop swallows that exception; a plain program must catch
// it itself, or it ends with "terminate called after throwing an instance of 'wyn::EAbort'".
#pragma once

#include <cstdio>
#include <string>

#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"

namespace example {

inline std::string Text(const std::u16string& text) {
  return wyn::platform::ToUtf8(text);
}

inline std::string IdentityText(const WINBIO_IDENTITY& identity) {
  if (identity.Type == WINBIO_ID_TYPE_GUID) {
    return Text(wyn::GUIDToText(identity.Value.TemplateGuid));
  }
  if (identity.Type == WINBIO_ID_TYPE_SID) {
    return Text(wyn::AccountSidToText(identity.Value.AccountSid));
  }
  return "(no identity)";
}

// Prints every error the client reports. Synchronous clients (the default) raise their events on
// the thread that called the operation, inside the call; an asynchronous client raises them on a
// thread of the framework module, so a handler must then hand its work to the program's own
// thread.
inline void ReportErrors(wyn::TwynWinBioFingerPrint& client) {
  client.SetOnError([](wyn::TObject*, const std::u16string& message, std::int32_t code) {
    std::fprintf(stderr, "error: %s (0x%08X)\n", Text(message).c_str(),
                 static_cast<unsigned>(code));
  });
}

// Runs one operation; false when it failed (OnError has said why, or the exception is printed).
template <class Operation>
bool Run(Operation operation) {
  try {
    operation();
    return true;
  } catch (const wyn::EAbort&) {
    return false;  // the silent abort: OnError has already reported the failure
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return false;
  }
}

}  // namespace example

// Base of the library's framework clients.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include "wynBiometrics/wynBiometrics_Classes.h"

namespace wyn {

class WYN_API TwynBiometrics_Client : public TwynBiometrics_Component {
 public:
  using TwynBiometrics_Component::TwynBiometrics_Component;
  ~TwynBiometrics_Client() override;
};

}  // namespace wyn

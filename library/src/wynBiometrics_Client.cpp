/*
 * Anchors the client's defaulted destructor in this one source file.
 */
#include "wynBiometrics/wynBiometrics_Client.h"

namespace wyn {

TwynBiometrics_Client::~TwynBiometrics_Client() = default;

}  // namespace wyn

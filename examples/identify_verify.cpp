// Identifies the finger on the sensor (who is it?), then asks for it again and verifies it
// against the identity found (is it really them?).
#include <cstdio>

#include "example_support.h"

int main() {
  wyn::TwynWinBioFingerPrint client;
  example::ReportErrors(client);

  bool identified = false;
  WINBIO_IDENTITY who{};
  WINBIO_BIOMETRIC_SUBTYPE finger = WINBIO_SUBTYPE_ANY;
  // The identity reaches the handler by reference, valid during the call only: keep a copy.
  client.SetOnIdentify([&](wyn::TObject*, std::int32_t unit, const WINBIO_IDENTITY& identity,
                           WINBIO_BIOMETRIC_SUBTYPE subFactor, WINBIO_REJECT_DETAIL) {
    identified = true;
    who = identity;
    finger = subFactor;
    std::printf("identified %s, finger %u, on unit %d\n", example::IdentityText(identity).c_str(),
                static_cast<unsigned>(subFactor), unit);
  });
  bool match = false;
  client.SetOnVerify([&](wyn::TObject*, const WINBIO_IDENTITY& identity, WINBIO_BIOMETRIC_SUBTYPE,
                         std::int32_t unit, bool matched, WINBIO_REJECT_DETAIL) {
    match = matched;
    std::printf("%s %s on unit %d\n", matched ? "verified" : "no match for",
                example::IdentityText(identity).c_str(), unit);
  });

  if (!example::Run([&] { client.InitializeSensors(); }) || !client.SessionIsOpen()) {
    return 1;
  }
  std::printf("touch the sensor to identify\n");
  if (!example::Run([&] { client.Identify(); }) || !identified) {
    return 1;
  }
  std::printf("touch the sensor again to verify\n");
  if (!example::Run([&] { client.VerifyIdentity(who, finger); })) {
    return 1;
  }
  return match ? 0 : 1;
}

// Enrolls the right index finger of the calling user in the system pool: the identity is the
// user's own (on Linux the SID S-1-22-1-<uid>), the templates are kept by the biometric service.
// Touch the sensor when asked, until the enrollment is complete.
#include <cstdio>

#include "example_support.h"

int main() {
  wyn::TwynWinBioFingerPrint client;
  example::ReportErrors(client);
  client.SetOnEnrollCapture(
      [](wyn::TObject*, std::int32_t swipes, HRESULT result, WINBIO_REJECT_DETAIL) {
        std::printf("swipe %d: %s\n", swipes,
                    result == S_OK                 ? "enough samples"
                    : result == WINBIO_I_MORE_DATA ? "good, touch again"
                                                   : "rejected, touch again");
      });
  client.SetOnEnrollCommit([](wyn::TObject*, const WINBIO_IDENTITY& identity, bool isNew) {
    std::printf("enrolled %s (%s template)\n", example::IdentityText(identity).c_str(),
                isNew ? "new" : "replaced");
  });

  // Opens a session on the system pool (no storage component set).
  if (!example::Run([&] { client.InitializeSensors(); }) || !client.SessionIsOpen()) {
    return 1;
  }
  std::printf("touch the sensor of unit %u\n", client.UnitId());
  return example::Run([&] { client.EnrollBiometric(WINBIO_ANSI_381_POS_RH_INDEX_FINGER); }) ? 0 : 1;
}

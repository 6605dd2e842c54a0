// A private pool: a template database of the application's own, whose identities are template
// GUIDs rather than user accounts.
//   private_pool --create {GUID}   registers the pool with the service (administrators only; the
//                                  program restarts the service to take it, as a program must
//                                  restart the framework's service)
//   private_pool {GUID}            enrolls the left thumb in the pool, then identifies it
#include <cstdio>
#include <cstring>

#include "example_support.h"

int main(int argc, char** argv) {
  const bool create = argc == 3 && std::strcmp(argv[1], "--create") == 0;
  if (argc != 2 && !create) {
    std::fprintf(stderr, "usage: private_pool [--create] {GUID}\n");
    return 2;
  }
  WINBIO_GUID pool{};
  if (!wyn::TryTextToGUID(wyn::platform::FromUtf8(argv[argc - 1]), pool)) {
    std::fprintf(stderr, "'%s' is not a GUID like {6D1F0B57-3E2A-4C8B-9F10-2A7C5E4D3B21}\n",
                 argv[argc - 1]);
    return 2;
  }

  // The storage component names the pool; set on the client, the client works in it.
  wyn::TwynWinBioStorageFile storage;
  storage.StorageOptions().SetDatabaseId(wyn::GUIDToText(pool));
  wyn::TwynWinBioFingerPrint client;
  client.SetStorage(&storage);
  example::ReportErrors(client);

  if (create) {
    // The service reads its pools when it starts: once the pool is registered, the program
    // restarts it, as a program must restart the framework's service.
    client.SetOnAfterInitializeStorage([](wyn::TObject*, const WINBIO_GUID&) {
      for (const bool start : {false, true}) {
        const wyn::platform::RunResult result =
            wyn::platform::RunCommand(wyn::platform::ServiceCommandLine(start));
        if (!result.started || result.exitCode != 0) {
          std::fprintf(stderr, "could not %s the biometric service\n", start ? "start" : "stop");
        }
      }
    });
    if (!wyn::IsAdministrator()) {
      std::fprintf(stderr, "creating a pool needs an administrator (the machine root's owner)\n");
      return 1;
    }
    // Registers the pool when the service does not list it yet, then opens a session on it.
    if (!example::Run([&] { client.InitializeSensors(); })) {
      return 1;
    }
    std::printf("pool %s is ready\n", example::Text(wyn::GUIDToText(pool)).c_str());
    return 0;
  }

  WINBIO_IDENTITY enrolled{};
  client.SetOnEnrollCommit([&](wyn::TObject*, const WINBIO_IDENTITY& identity, bool) {
    enrolled = identity;  // a new template GUID, the identity in this pool
    std::printf("enrolled %s\n", example::IdentityText(identity).c_str());
  });
  bool found = false;
  client.SetOnIdentify([&](wyn::TObject*, std::int32_t, const WINBIO_IDENTITY& identity,
                           WINBIO_BIOMETRIC_SUBTYPE, WINBIO_REJECT_DETAIL) {
    found = example::IdentityText(identity) == example::IdentityText(enrolled);
    std::printf("identified %s\n", example::IdentityText(identity).c_str());
  });
  if (!example::Run([&] { client.InitializeSensors(); }) || !client.SessionIsOpen()) {
    return 1;
  }
  std::printf("touch the sensor until the enrollment is complete\n");
  if (!example::Run([&] { client.EnrollBiometric(WINBIO_ANSI_381_POS_LH_THUMB); })) {
    return 1;
  }
  std::printf("touch the sensor to identify\n");
  return example::Run([&] { client.Identify(); }) && found ? 0 : 1;
}

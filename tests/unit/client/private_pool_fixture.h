// A client with a private pool and a storage that only records what the client asks of it.
#pragma once

#include <string>
#include <vector>

#include "client_fixture.h"

namespace wyn::test {

constexpr char16_t kPoolId[] = u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";

// A storage that only records what the client asks of it.
class RecordingStorage : public TwynBiometrics_WinBio_Storage {
 public:
  void AddDatabase(const WINBIO_GUID& id, std::int32_t unit) override {
    calls.push_back("AddDatabase " + Text(GUIDToText(id)) + " " + std::to_string(unit));
  }
  void RemoveDatabase(const WINBIO_GUID& id) override {
    calls.push_back("RemoveDatabase " + Text(GUIDToText(id)));
  }
  void AddUnit(const WINBIO_GUID& id, std::int32_t unit) override {
    calls.push_back("AddUnit " + Text(GUIDToText(id)) + " " + std::to_string(unit));
  }
  void RemoveUnit(const WINBIO_GUID& id, std::int32_t unit) override {
    calls.push_back("RemoveUnit " + Text(GUIDToText(id)) + " " + std::to_string(unit));
  }
  std::u16string GetConnectionString() override { return {}; }
  std::u16string GetFilePath(const std::u16string& id) override { return id; }
  ULONG GetStorageType() override { return 1; }
  std::vector<std::string> calls;
};

// A private pool that the service already lists is opened; one it does not list is registered.
class PrivatePoolTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    storage.StorageOptions().SetDatabaseId(kPoolId);
    client.SetStorage(&storage);
  }
  void TearDown() override {
    client.SetStorage(nullptr);
    ClientTest::TearDown();
  }
  void ListDatabases(std::vector<WINBIO_STORAGE_SCHEMA> databases) {
    wynfake::FakeResponse response;
    response.databases = std::move(databases);
    wynfake::SetDefault("WinBioEnumDatabases", response);
  }
  RecordingStorage storage;
};

}  // namespace wyn::test

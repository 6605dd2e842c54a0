// The service's templates at rest, through the real service: its key outlives a restart, and a
// template altered in the file while the service was stopped is refused while the others match.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "event_log.h"
#include "service_harness.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {
namespace {

namespace fs = std::filesystem;

class TemplatesAtRestTest : public ServiceTest, public EventLog {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    client_.SetOnError([this](TObject*, const std::u16string&, std::int32_t code) {
      Log("Error " + std::to_string(static_cast<std::uint32_t>(code)));
    });
    client_.SetOnIdentify([this](TObject*, std::int32_t, const WINBIO_IDENTITY& identity,
                                 WINBIO_BIOMETRIC_SUBTYPE finger, WINBIO_REJECT_DETAIL) {
      Log("Identify " + IdentityText(identity) + " " + std::to_string(finger));
    });
    ASSERT_TRUE(client_.InitializeSensors());
  }
  void TearDown() override {
    if (client_.SessionIsOpen()) {
      client_.CloseSession();
    }
    ServiceTest::TearDown();
  }

  void Enroll(const std::string& key, WINBIO_BIOMETRIC_SUBTYPE finger) {
    for (int i = 0; i < 4; ++i) {
      Fingers().Touch(client_.UnitId(), key);
    }
    client_.EnrollBiometric(finger);
    ASSERT_TRUE(Fingers().WaitAllAnswered());
  }
  std::vector<std::string> Identify(const std::string& key) {
    Fingers().Touch(client_.UnitId(), key);
    try {
      client_.Identify();
    } catch (const EAbort&) {
    }
    return TakeLog();
  }

  TwynWinBioFingerPrint client_;
};

TEST_F(TemplatesAtRestTest, AnAlteredTemplateIsRefusedAfterARestartAndTheOthersStillMatch) {
  Enroll("alice-right-index", WINBIO_ANSI_381_POS_RH_INDEX_FINGER);
  Enroll("alice-left-thumb", WINBIO_ANSI_381_POS_LH_THUMB);
  client_.CloseSession();
  StopService(service_);
  service_ = 0;

  // The key and the database are the service's alone.
  const fs::path root = root_.Path();
  struct stat st {};
  ASSERT_EQ(::stat((root / "templates.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  fs::path database;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".DAT") {
      database = entry.path();
    }
  }
  ASSERT_FALSE(database.empty());
  ASSERT_EQ(::stat(database.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One byte of the right index finger's sealed digest changed behind the service's back.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  const int rc = sqlite3_exec(db,
                              "UPDATE templates SET sealed = substr(sealed, 1, 40) ||"
                              " CASE WHEN substr(sealed, 41, 1) = X'00' THEN X'01' ELSE X'00' END"
                              " || substr(sealed, 42) WHERE subfactor = 2",
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(sqlite3_changes(db), 1);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);

  service_ = StartService();
  ASSERT_NE(service_, 0) << "the service did not start again";
  ASSERT_TRUE(client_.InitializeSensors());
  const std::string me = UserSidText(::getuid());
  EXPECT_EQ(Identify("alice-left-thumb"), std::vector<std::string>{"Identify " + me + " 6"})
      << "the key made at the first start is the one read at the second";
  EXPECT_EQ(Identify("alice-right-index"),
            std::vector<std::string>{
                "Error " + std::to_string(static_cast<std::uint32_t>(WINBIO_E_UNKNOWN_ID))});

  std::ifstream in(root / "service.log");
  const std::string log{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(log.find("the template of " + me + " finger 2 does not authenticate"),
            std::string::npos)
      << log;
}

// The key file lost (and the templates with it, were the service to make a new key and go on):
// the service does not start, and says which file to put back; put back, everything matches.
TEST_F(TemplatesAtRestTest, ALostKeyStopsTheStartWithTheFileToPutBack) {
  Enroll("alice-left-thumb", WINBIO_ANSI_381_POS_LH_THUMB);
  client_.CloseSession();
  StopService(service_);
  service_ = 0;
  const fs::path key = root_.Path() / "templates.key";
  const fs::path saved = root_.Path() / "saved.key";
  fs::rename(key, saved);

  const ToolResult refused = RunTool(ServiceProgram("wbiosrvc"), {"run"});
  EXPECT_EQ(refused.exitCode, 1) << refused.output;
  EXPECT_NE(refused.output.find(key.string()), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("from a backup"), std::string::npos) << refused.output;

  fs::copy_file(saved, key, fs::copy_options::overwrite_existing);
  service_ = StartService();
  ASSERT_NE(service_, 0) << "the service did not start with its key back";
  ASSERT_TRUE(client_.InitializeSensors());
  EXPECT_EQ(Identify("alice-left-thumb"),
            std::vector<std::string>{"Identify " + UserSidText(::getuid()) + " 6"});
}

}  // namespace
}  // namespace wyn::test

// The window's logic wired to the fake framework module, a machine root of its own and recording
// services: error boxes, waits, the program's end, command lines, pictures and the calls posted
// to the UI thread (the test's thread), which run when the test lets messages run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FFingerPrint.h"
#include "fake_winbio.h"
#include "raw_sample.h"
#include "temp_root.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::test {

using Lines = std::vector<std::string>;
using demo::TPage;
using demo::TRadio;

inline std::string U8(std::u16string_view s) {
  return platform::ToUtf8(s);
}

inline std::u16string U16(std::string_view s) {
  return platform::FromUtf8(s);
}

inline constexpr char kDatabaseId[] = "{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";
inline constexpr char kOtherDatabaseId[] = "{11111111-2222-3333-4444-555555555555}";

inline std::vector<WINBIO_UNIT_SCHEMA> Units(int count) {
  std::vector<WINBIO_UNIT_SCHEMA> units(count);
  for (int i = 0; i < count; ++i) {
    units[i].UnitId = static_cast<WINBIO_UNIT_ID>(10 + i);
    units[i].BiometricFactor = WINBIO_TYPE_FINGERPRINT;
    units[i].PoolType = WINBIO_POOL_SYSTEM;
    TextToWinBioString(units[i].DeviceInstanceId, U16("USB\\FAKE\\" + std::to_string(i)));
  }
  return units;
}

inline WINBIO_STORAGE_SCHEMA Database(std::string_view braced) {
  WINBIO_STORAGE_SCHEMA schema{};
  schema.BiometricFactor = WINBIO_TYPE_FINGERPRINT;
  schema.DatabaseId = TextToGUID(U16(braced));
  schema.Attributes = WINBIO_DATABASE_TYPE_FILE;
  return schema;
}

inline WINBIO_IDENTITY GuidIdentity(std::string_view braced) {
  WINBIO_IDENTITY identity{};
  identity.Type = WINBIO_ID_TYPE_GUID;
  identity.Value.TemplateGuid = TextToGUID(U16(braced));
  return identity;
}

// A raw sample (BIR) with one ANSI 381 view of w x h pixels; pixel (x, y) is pixel(x, y).
using wynfake::MakeRawSample;

struct RecordedCommand {
  std::string commandLine;
  std::size_t logLines;  // lines in the log when it ran
  std::string status;    // the status line when it ran
};

class DemoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { WinBioDLLName() = U16(WYNFAKE_WINBIO_PATH); }

  void SetUp() override {
    ASSERT_TRUE(wynfake::Reset());
    folder_ = root_.Path() / "home";
    temp_ = root_.Path() / "temp";
    std::filesystem::create_directories(folder_);
    std::filesystem::create_directories(temp_);
    uiThread_ = std::this_thread::get_id();
    CreateForm();
  }

  void TearDown() override {
    form_.reset();
    EXPECT_TRUE(wynfake::WaitIdle());
    RunPosted();
    EXPECT_EQ(wynfake::MemoryProblems(), "");
  }

  void CreateForm() {
    form_.reset();
    demo::TFormServices services;
    services.ProcessMessages = [this] { RunPosted(); };
    services.Sleep = [this](std::uint32_t ms) { waits.push_back(ms); };
    services.Halt = [this](int code) { halts.push_back(code); };
    services.ShowErrorBox = [this](const std::u16string& text) { errorBoxes.push_back(U8(text)); };
    services.PostToUiThread = [this](std::function<void()> call) {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(call));
    };
    services.LoadPicture = [this](const std::u16string& path) { pictures.push_back(U8(path)); };
    services.RunProgram = [this](std::u16string_view line, const std::function<void()>& pump) {
      commands.push_back({U8(line), form_ ? form_->memoLogLines().size() : 0,
                          form_ ? U8(form_->lblLogCaption()) : std::string()});
      pump();
      if (!commandResults.empty()) {
        const platform::RunResult result = commandResults.front();
        commandResults.pop_front();
        return result;
      }
      return commandResult;
    };
    services.ExecutablePath = [this] { return U16((folder_ / "wynFingerPrint").string()); };
    services.TempFolder = [this] { return U16(temp_.string()); };
    services.Changed = [this] {
      ++changeCount;
      if (std::this_thread::get_id() != uiThread_) {
        changedOffUiThread = true;
      }
    };
    form_ = std::make_unique<demo::TFRMFingerPrint>(std::move(services));
  }

  demo::TFRMFingerPrint& Form() { return *form_; }

  // Runs the calls posted to the UI thread so far, as the message loop would.
  void RunPosted() {
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) {
          return;
        }
        call = std::move(posted_.front());
        posted_.pop_front();
      }
      call();
    }
  }
  std::size_t PostedCount() {
    std::lock_guard lock(mutex_);
    return posted_.size();
  }
  // Waits for the fake's completions, then lets the posted calls run.
  void Settle() {
    ASSERT_TRUE(wynfake::WaitIdle());
    RunPosted();
  }

  // The user's actions, each run as the message loop runs an event.
  void Next() {
    Form().HandleEvent([this] { Form().btnNextClick(nullptr); });
  }
  void Previous() {
    Form().HandleEvent([this] { Form().btnPreviousClick(nullptr); });
  }
  void Check(TRadio radio) { Form().CheckRadio(radio); }
  void SetAsynchronous(bool on) {
    Form().SetAsynchronousChecked(on);
    Form().HandleEvent([this] { Form().chkAsynchronousClick(nullptr); });
  }

  Lines Log() const {
    Lines lines;
    for (const auto& line : form_->memoLogLines()) {
      lines.push_back(U8(line));
    }
    return lines;
  }
  std::string Status() const { return U8(form_->lblLogCaption()); }
  demo::TColor StatusColor() const { return form_->lblLogColor(); }

  // Names of the framework functions called since the last ClearCalls, without WinBioFree.
  static Lines CallNames() {
    Lines names;
    for (const auto& call : wynfake::Calls()) {
      if (call.function != "WinBioFree") {
        names.push_back(call.function);
      }
    }
    return names;
  }

  static void ScriptUnitsAlways(int count) {
    wynfake::FakeResponse response;
    response.units = Units(count);
    wynfake::SetDefault("WinBioEnumBiometricUnits", response);
  }
  static void ScriptDatabasesAlways(std::vector<std::string> ids) {
    wynfake::FakeResponse response;
    for (const auto& id : ids) {
      response.databases.push_back(Database(id));
    }
    wynfake::SetDefault("WinBioEnumDatabases", response);
  }

  void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::filesystem::path SettingsFile() const { return folder_ / "wynFingerPrint.ini"; }
  const std::filesystem::path& TempFolder() const { return temp_; }

  std::vector<std::string> errorBoxes;
  std::vector<std::uint32_t> waits;
  std::vector<int> halts;
  std::vector<RecordedCommand> commands;
  std::vector<std::string> pictures;
  platform::RunResult commandResult{true, 0, 0, {}};  // when commandResults is empty
  std::deque<platform::RunResult> commandResults;     // taken one per command
  bool changedOffUiThread = false;
  int changeCount = 0;

 private:
  TempRootWithStore root_;
  std::filesystem::path folder_;
  std::filesystem::path temp_;
  std::thread::id uiThread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  std::unique_ptr<demo::TFRMFingerPrint> form_;
};

}  // namespace wyn::test

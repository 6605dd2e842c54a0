#include "FFingerPrint.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "code_texts.h"
#include "fingerprint_bitmap.h"
#include "identity.h"
#include "ini_file.h"
#include "wynBiometrics/wynBiometrics_Helpers.h"

namespace wyn::demo {

namespace {

constexpr std::array<std::u16string_view, kRadioCount> kRadioNames = {u"optSystemSensorPool",
                                                                      u"optPrivateSensorPool",
                                                                      u"optCaptureSample",
                                                                      u"optCreateStorage",
                                                                      u"optOpenStorage",
                                                                      u"optRebuildStorage",
                                                                      u"optIdentify",
                                                                      u"optEnroll",
                                                                      u"optLocate",
                                                                      u"optDeleteTemplate",
                                                                      u"optGUID",
                                                                      u"optSID",
                                                                      u"optRH_THUMB",
                                                                      u"optRH_INDEX_FINGER",
                                                                      u"optRH_MIDDLE_FINGER",
                                                                      u"optRH_RING_FINGER",
                                                                      u"optRH_LITTLE_FINGER",
                                                                      u"optLH_THUMB",
                                                                      u"optLH_INDEX_FINGER",
                                                                      u"optLH_MIDDLE_FINGER",
                                                                      u"optLH_RING_FINGER",
                                                                      u"optLH_LITTLE_FINGER"};

constexpr std::array<std::u16string_view, 10> kFingerNames = {
    u"RH_THUMB", u"RH_INDEX_FINGER", u"RH_MIDDLE_FINGER", u"RH_RING_FINGER", u"RH_LITTLE_FINGER",
    u"LH_THUMB", u"LH_INDEX_FINGER", u"LH_MIDDLE_FINGER", u"LH_RING_FINGER", u"LH_LITTLE_FINGER"};

// First and one-past-last radio button of each page.
struct TRadioGroup {
  TRadio First;
  TRadio Last;
};
constexpr std::array<TRadioGroup, 5> kRadioGroups = {{
    {TRadio::optSystemSensorPool, TRadio::optCaptureSample},
    {TRadio::optCreateStorage, TRadio::optRebuildStorage},
    {TRadio::optIdentify, TRadio::optDeleteTemplate},
    {TRadio::optGUID, TRadio::optSID},
    {TRadio::optRH_THUMB, TRadio::optLH_LITTLE_FINGER},
}};

constexpr ULONG kMaxSampleHint = 1000;

std::u16string Num(std::int64_t aValue) {
  return platform::FromUtf8(std::to_string(aValue));
}

std::u16string Format(std::u16string_view aPattern, std::int64_t aValue) {
  std::u16string text(aPattern);
  const std::size_t at = text.find(u"%d");
  return text.replace(at, 2, Num(aValue));
}

}  // namespace

const std::array<std::u16string_view, 10> kSubFactorItems = {
    u"WINBIO_ANSI_381_POS_RH_THUMB",         u"WINBIO_ANSI_381_POS_RH_INDEX_FINGER",
    u"WINBIO_ANSI_381_POS_RH_MIDDLE_FINGER", u"WINBIO_ANSI_381_POS_RH_RING_FINGER",
    u"WINBIO_ANSI_381_POS_RH_LITTLE_FINGER", u"WINBIO_ANSI_381_POS_LH_THUMB",
    u"WINBIO_ANSI_381_POS_LH_INDEX_FINGER",  u"WINBIO_ANSI_381_POS_LH_MIDDLE_FINGER",
    u"WINBIO_ANSI_381_POS_LH_RING_FINGER",   u"WINBIO_ANSI_381_POS_LH_LITTLE_FINGER"};

std::u16string_view RadioName(TRadio aRadio) {
  return kRadioNames[static_cast<std::size_t>(aRadio)];
}

TRadio FingerRadio(WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  return static_cast<TRadio>(static_cast<unsigned>(TRadio::optRH_THUMB) + aSubFactor - 1);
}

std::u16string FingerName(WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  if (aSubFactor < 1 || aSubFactor > kFingerNames.size()) {
    return {};
  }
  return std::u16string(kFingerNames[aSubFactor - 1]);
}

std::u16string EnrollPercentText(int aPercent) {
  return u"Enrollment " + Num(aPercent) + u" % complete";
}

std::u16string ErrorBoxText(std::u16string_view aMessage) {
  std::u16string text(aMessage);
  if (!text.empty() && text.back() > u'.') {
    text += u'.';
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------------------------

TFRMFingerPrint::TFRMFingerPrint(TFormServices aServices)
    : FServices(std::move(aServices)),
      FUiThread(std::this_thread::get_id()),
      FAlive(std::make_shared<int>(0)),
      FAliveWatch(FAlive) {
  // The components as the window stores them.
  FingerPrint.SetName(u"FingerPrint");
  StorageFile.SetName(u"StorageFile");
  StorageFile.StorageOptions().SetDatabaseId(kDefaultDatabaseId);
  StorageFile.FileOptions().SetExtension(u".DAT");
  StorageFile.FileOptions().SetPath(u"C:\\WINDOWS\\SYSTEM32\\WINBIODATABASE\\");
  StorageFile.FileOptions().SetRemote(false);
  StorageFile.FileOptions().SetRemovable(false);
  FingerPrint.SetStorage(&StorageFile);
  FingerPrint.SetAsynchronous(false);
  AssignEvents();

  // The controls as the window stores them.
  FRadios[Index(TRadio::optSystemSensorPool)].Checked = true;
  FRadios[Index(TRadio::optCreateStorage)].Checked = true;
  FRadios[Index(TRadio::optIdentify)].Checked = true;
  FRadios[Index(TRadio::optGUID)].Checked = true;
  FStatusText = u"Select an option";

  HandleEvent([this] { FormCreate(nullptr); });
}

TFRMFingerPrint::~TFRMFingerPrint() {
  UnassignEvents();
  FingerPrint.SetStorage(nullptr);
  FAlive.reset();
}

void TFRMFingerPrint::AssignEvents() {
  TwynWinBioFingerPrint& c = FingerPrint;
  c.SetOnOpenSession([this](TObject* Sender, std::uint32_t aSession) {
    Carry([=, this] { FingerPrintOpenSession(Sender, aSession); });
  });
  c.SetOnCloseSession([this](TObject* Sender, std::uint32_t aSession) {
    Carry([=, this] { FingerPrintCloseSession(Sender, aSession); });
  });
  c.SetOnCancel([this](TObject* Sender, std::uint32_t aSession) {
    Carry([=, this] { FingerPrintCancel(Sender, aSession); });
  });
  c.SetOnSensorLocated([this](TObject* Sender, std::int32_t aUnitId) {
    Carry([=, this] { FingerPrintSensorLocated(Sender, aUnitId); });
  });
  c.SetOnIdentify([this](TObject* Sender, std::int32_t aUnitId, const WINBIO_IDENTITY& aIdentity,
                         WINBIO_BIOMETRIC_SUBTYPE aSubFactor, WINBIO_REJECT_DETAIL aRejectDetail) {
    Carry([=, this, identity = aIdentity] {
      FingerPrintIdentify(Sender, aUnitId, identity, aSubFactor, aRejectDetail);
    });
  });
  c.SetOnCaptureSample(
      [this](TObject* Sender, const WINBIO_BIR& aSample, const WINBIO_BIR_HEADER& aHeader,
             const WINBIO_BDB_ANSI_381_HEADER& aAnsiBdbHeader,
             const WINBIO_BDB_ANSI_381_RECORD& aAnsiBdbRecord, const std::uint8_t* aFirstPixel) {
        // The client vouches for exactly HorizontalLineLength x VerticalLineLength bytes.
        const std::size_t count =
            std::size_t{aAnsiBdbRecord.HorizontalLineLength} * aAnsiBdbRecord.VerticalLineLength;
        std::vector<std::uint8_t> pixels(aFirstPixel, aFirstPixel + count);
        Carry([=, this, sample = aSample, header = aHeader, ansiHeader = aAnsiBdbHeader,
               ansiRecord = aAnsiBdbRecord, pixels = std::move(pixels)] {
          FingerPrintCaptureSample(Sender, sample, header, ansiHeader, ansiRecord, pixels.data());
        });
      });
  c.SetOnCaptureSampleReject(
      [this](TObject* Sender, const WINBIO_BIR& aSample, WINBIO_REJECT_DETAIL aRejectDetail) {
        Carry([=, this, sample = aSample] {
          FingerPrintCaptureSampleReject(Sender, sample, aRejectDetail);
        });
      });
  c.SetOnEnumBiometricUnit([this](TObject* Sender, const WINBIO_UNIT_SCHEMA& aUnit,
                                  std::int32_t aNum, std::int32_t aCount) {
    Carry([=, this, unit = aUnit] { FingerPrintEnumBiometricUnit(Sender, unit, aNum, aCount); });
  });
  c.SetOnEnumDatabase([this](TObject* Sender, const WINBIO_STORAGE_SCHEMA& aStorage,
                             std::int32_t aNum, std::int32_t aCount) {
    Carry(
        [=, this, storage = aStorage] { FingerPrintEnumDatabase(Sender, storage, aNum, aCount); });
  });
  c.SetOnEnrollBegin(
      [this](TObject* Sender) { Carry([=, this] { FingerPrintEnrollBegin(Sender); }); });
  c.SetOnEnrollCapture([this](TObject* Sender, std::int32_t aSwipes, HRESULT aResult,
                              WINBIO_REJECT_DETAIL aRejectDetail) {
    Carry([=, this] { FingerPrintEnrollCapture(Sender, aSwipes, aResult, aRejectDetail); });
  });
  c.SetOnEnrollCommit(
      [this](TObject* Sender, const WINBIO_IDENTITY& aIdentity, bool aIsNewTemplate) {
        Carry([=, this, identity = aIdentity] {
          FingerPrintEnrollCommit(Sender, identity, aIsNewTemplate);
        });
      });
  c.SetOnTemplateDeleted([this](TObject* Sender, std::int32_t aUnitId,
                                const WINBIO_IDENTITY& aIdentity,
                                WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
    Carry([=, this, identity = aIdentity] {
      FingerPrintTemplateDeleted(Sender, aUnitId, identity, aSubFactor);
    });
  });
  c.SetOnError([this](TObject* Sender, const std::u16string& aError, std::int32_t aCode) {
    // Taken where the failure is raised: the next operation may change it before the UI runs.
    const WINBIO_UNIT_ID reader = FingerPrint.ReadingUnitId();
    Carry([=, this, error = aError] {
      FErrorReader = reader;
      FingerPrintError(Sender, error, aCode);
      FErrorReader = 0;
    });
  });
  c.SetOnBeforeInitializeStorage([this](TObject* Sender, const WINBIO_GUID& aDatabaseId) {
    Carry([=, this, id = aDatabaseId] { FingerPrintBeforeInitializeStorage(Sender, id); });
  });
  c.SetOnAfterInitializeStorage([this](TObject* Sender, const WINBIO_GUID& aDatabaseId) {
    Carry([=, this, id = aDatabaseId] { FingerPrintAfterInitializeStorage(Sender, id); });
  });

  // The storage raises its events on the caller's thread only.
  StorageFile.SetOnAddDatabase(
      [this](TObject* Sender, const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) {
        StorageFileAddDatabase(Sender, aDatabaseId, aUnitId);
      });
  StorageFile.SetOnRemoveDatabase([this](TObject* Sender, const WINBIO_GUID& aDatabaseId) {
    StorageFileRemoveDatabase(Sender, aDatabaseId);
  });
  StorageFile.SetOnAddUnit(
      [this](TObject* Sender, const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) {
        StorageFileAddUnit(Sender, aDatabaseId, aUnitId);
      });
  StorageFile.SetOnRemoveUnit(
      [this](TObject* Sender, const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId) {
        StorageFileRemoveUnit(Sender, aDatabaseId, aUnitId);
      });
  StorageFile.SetOnError([this](TObject* Sender, const std::u16string& aError, std::int32_t aCode) {
    StorageFileError(Sender, aError, aCode);
  });
}

void TFRMFingerPrint::UnassignEvents() {
  TwynWinBioFingerPrint& c = FingerPrint;
  c.SetOnOpenSession({});
  c.SetOnCloseSession({});
  c.SetOnCancel({});
  c.SetOnSensorLocated({});
  c.SetOnIdentify({});
  c.SetOnVerify({});
  c.SetOnCaptureSample({});
  c.SetOnCaptureSampleReject({});
  c.SetOnEnumBiometricUnit({});
  c.SetOnEnumDatabase({});
  c.SetOnEnrollBegin({});
  c.SetOnEnrollCapture({});
  c.SetOnEnrollCommit({});
  c.SetOnTemplateDeleted({});
  c.SetOnError({});
  c.SetOnBeforeInitializeStorage({});
  c.SetOnAfterInitializeStorage({});
  StorageFile.SetOnAddDatabase({});
  StorageFile.SetOnRemoveDatabase({});
  StorageFile.SetOnAddUnit({});
  StorageFile.SetOnRemoveUnit({});
  StorageFile.SetOnError({});
}

void TFRMFingerPrint::Carry(std::function<void()> aHandler) {
  if (std::this_thread::get_id() == FUiThread || !FServices.PostToUiThread) {
    aHandler();
    return;
  }
  {
    std::lock_guard lock(FCarriedMutex);
    FCarried.push_back(std::move(aHandler));
  }
  FServices.PostToUiThread([this, alive = FAliveWatch] {
    if (!alive.expired()) {
      RunCarried();
    }
  });
}

void TFRMFingerPrint::RunCarried() {
  if (FRunningCarried) {
    return;  // a handler is letting messages run; the loop below takes this one after it
  }
  FRunningCarried = true;
  for (;;) {
    std::function<void()> handler;
    {
      std::lock_guard lock(FCarriedMutex);
      if (FCarried.empty()) {
        break;
      }
      handler = std::move(FCarried.front());
      FCarried.pop_front();
    }
    HandleEvent([&] {
      try {
        handler();
      } catch (const EAbort&) {
        throw;
      } catch (const std::exception& e) {
        FingerPrintError(&FingerPrint, ExceptionMessage(e), ExceptionCode(e));
      }
    });
  }
  FRunningCarried = false;
}

void TFRMFingerPrint::HandleEvent(const std::function<void()>& aEvent) {
  try {
    aEvent();
  } catch (const EAbort&) {
    // The silent abort ends an operation without a message.
  } catch (const std::exception& e) {
    const std::u16string text = ErrorBoxText(ExceptionMessage(e));
    // What the box shows stays in the log once the box is closed.
    AddLog(u"Error: " + text);
    if (const std::u16string code = ErrorCodeText(ExceptionCode(e)); !code.empty()) {
      AddLog(code);
    }
    if (FServices.ShowErrorBox) {
      FServices.ShowErrorBox(text);
    } else {
      std::fprintf(stderr, "%s\n", platform::ToUtf8(text).c_str());
    }
  }
  Changed();
}

// ---------------------------------------------------------------------------------------------
// What the user changes
// ---------------------------------------------------------------------------------------------

void TFRMFingerPrint::SetRadio(TRadio aRadio, bool aChecked) {
  if (aChecked) {
    for (const TRadioGroup& group : kRadioGroups) {
      if (aRadio >= group.First && aRadio <= group.Last) {
        for (std::size_t i = Index(group.First); i <= Index(group.Last); ++i) {
          FRadios[i].Checked = false;
        }
      }
    }
  }
  FRadios[Index(aRadio)].Checked = aChecked;
  Changed();
}

void TFRMFingerPrint::SetRadioEnabled(TRadio aRadio, bool aEnabled) {
  FRadios[Index(aRadio)].Enabled = aEnabled;
  Changed();
}

void TFRMFingerPrint::CheckRadio(TRadio aRadio) {
  SetRadio(aRadio, true);
}

void TFRMFingerPrint::SetAsynchronousChecked(bool aChecked) {
  FAsynchronousChecked = aChecked;
  Changed();
}

void TFRMFingerPrint::SetDeleteTemplateSubFactorIndex(int aIndex) {
  FSubFactorIndex = aIndex;
  Changed();
}

void TFRMFingerPrint::SetDeleteTemplateId(std::u16string aText) {
  FDeleteTemplateId = std::move(aText);
  Changed();
}

// ---------------------------------------------------------------------------------------------
// Status line, log, settings
// ---------------------------------------------------------------------------------------------

void TFRMFingerPrint::Changed() {
  if (FServices.Changed) {
    FServices.Changed();
  }
}

void TFRMFingerPrint::ShowStatus(const std::u16string& aText, TColor aColor) {
  FStatusText = aText;
  FStatusColor = aColor;
  Changed();
  if (FServices.ProcessMessages) {
    FServices.ProcessMessages();
  }
}

void TFRMFingerPrint::AddLog(const std::u16string& aText) {
  FLog.push_back(aText);
  Changed();
}

void TFRMFingerPrint::ReadSettings() {
  const std::u16string executable =
      FServices.ExecutablePath ? FServices.ExecutablePath() : platform::ExecutablePath();
  StorageFile.StorageOptions().SetDatabaseId(
      ReadIniString(SettingsFilePath(executable), u"STORAGE", u"DatabaseId", kDefaultDatabaseId));
}

void TFRMFingerPrint::Wait(std::uint32_t aMilliseconds) {
  if (FServices.Sleep) {
    FServices.Sleep(aMilliseconds);
    return;
  }
  // Messages keep running meanwhile, so that what the log just said is seen during the wait.
  constexpr std::uint32_t kSlice = 50;
  for (std::uint32_t waited = 0; waited < aMilliseconds; waited += kSlice) {
    if (FServices.ProcessMessages) {
      FServices.ProcessMessages();
    }
    platform::SleepMs(std::min(kSlice, aMilliseconds - waited));
  }
  if (FServices.ProcessMessages) {
    FServices.ProcessMessages();
  }
}

std::uint32_t TFRMFingerPrint::RunCommand(const std::u16string& aCommandLine, bool aHidden,
                                          std::uint32_t aWaitInterval) {
  (void)aHidden;        // the platform never gives the program a window
  (void)aWaitInterval;  // the platform pumps at least every 50 ms and never times out
  const std::function<void()> pump = [this] {
    if (FServices.ProcessMessages) {
      FServices.ProcessMessages();
    }
  };
  const platform::RunResult result = FServices.RunProgram
                                         ? FServices.RunProgram(aCommandLine, pump)
                                         : platform::RunCommand(aCommandLine, pump);
  if (!result.started) {
    // The operating system's error, with the command line it refused.
    std::u16string text = result.systemErrorText;
    while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) {
      text.pop_back();
    }
    throw Exception(u"System Error.  Code: " + Num(static_cast<std::int32_t>(result.systemError)) +
                    u". " + text + u" (" + aCommandLine + u")");
  }
  return result.exitCode;
}

// ---------------------------------------------------------------------------------------------
// Pages
// ---------------------------------------------------------------------------------------------

void TFRMFingerPrint::SetActivePage(TPage aPage) {
  if (aPage == FActivePage) {
    return;  // a page that stays active is not shown again
  }
  FActivePage = aPage;
  Changed();
  ShowPage(aPage);
}

void TFRMFingerPrint::ShowPage(TPage aPage) {
  switch (aPage) {
    case TPage::tabStart:
      tabStartShow(nullptr);
      break;
    case TPage::tabPrivatePoolSensor:
      tabPrivatePoolSensorShow(nullptr);
      break;
    case TPage::tabSensors:
      tabSensorsShow(nullptr);
      break;
    case TPage::tabDeleteTemplate:
      break;
    case TPage::tabEnroll:
      tabEnrollShow(nullptr);
      break;
  }
}

void TFRMFingerPrint::FormCreate(TObject* /*Sender*/) {
  ReadSettings();
}

void TFRMFingerPrint::tabStartShow(TObject* /*Sender*/) {
  FPreviousEnabled = false;
  ShowStatus(u"Select an option", clBlack);
}

void TFRMFingerPrint::tabPrivatePoolSensorShow(TObject* /*Sender*/) {
  FPreviousEnabled = true;
  const bool exists = StorageFile.StorageExists();
  SetRadioEnabled(TRadio::optCreateStorage, !exists);
  SetRadioEnabled(TRadio::optOpenStorage, exists);
  SetRadio(TRadio::optOpenStorage, exists);
  SetRadioEnabled(TRadio::optRebuildStorage, exists);
  ShowStatus(u"Select an option", clBlack);
}

void TFRMFingerPrint::tabSensorsShow(TObject* /*Sender*/) {
  ShowStatus(u"Select an option", clBlack);
  FPreviousEnabled = true;
  Changed();
  if (FingerPrint.SessionIsOpen()) {
    FingerPrint.CloseSession();
  }
  FingerPrint.InitializeSensors();
}

void TFRMFingerPrint::tabEnrollShow(TObject* /*Sender*/) {
  ShowStatus(u"Select a Finger and Press Next", clBlack);
  QuerySampleHint();
}

void TFRMFingerPrint::chkAsynchronousClick(TObject* /*Sender*/) {
  FingerPrint.SetAsynchronous(FAsynchronousChecked);
}

void TFRMFingerPrint::RequireAdministrator() {
  if (!IsAdministrator()) {
    throw Exception(u"Your application does NOT have Administrator level privileges!");
  }
}

void TFRMFingerPrint::btnNextClick(TObject* /*Sender*/) {
  switch (FActivePage) {
    case TPage::tabStart:
      if (Checked(TRadio::optSystemSensorPool)) {
        FingerPrint.SetStorage(nullptr);
        SetActivePage(TPage::tabSensors);
      } else if (Checked(TRadio::optPrivateSensorPool)) {
        FingerPrint.SetStorage(&StorageFile);
        SetActivePage(TPage::tabPrivatePoolSensor);
      } else if (Checked(TRadio::optCaptureSample)) {
        RequireAdministrator();
        FingerPrint.SetStorage(nullptr);
        ShowStatus(u"Put finger over sensor to identiy", clBlack);
        FRawCaptureStarting = true;
        const struct Started {
          bool& flag;
          ~Started() { flag = false; }
        } started{FRawCaptureStarting};
        FingerPrint.CaptureSample(WINBIO_NO_PURPOSE_AVAILABLE, WINBIO_DATA_FLAG_RAW);
      }
      break;
    case TPage::tabPrivatePoolSensor:
      if (Checked(TRadio::optOpenStorage)) {
        SetActivePage(TPage::tabSensors);
      } else if (Checked(TRadio::optCreateStorage)) {
        RequireAdministrator();
        AnnounceStorageSetUp();
        FingerPrint.InitializeSensors();
      } else {
        RequireAdministrator();
        AnnounceStorageSetUp();
        FingerPrint.RebuildStorage();
      }
      break;
    case TPage::tabSensors:
      if ((Checked(TRadio::optLocate) || Checked(TRadio::optIdentify)) && !SessionReady()) {
        break;
      }
      if (Checked(TRadio::optLocate)) {
        LogWhereToTouch(false);  // before the prompt, which paints the window
        ShowStatus(u"Press sensor to locate", clBlack);
        FingerPrint.LocateSensor();
      } else if (Checked(TRadio::optIdentify)) {
        LogWhereToTouch(false);
        ShowStatus(u"Put finger over sensor to identiy", clBlack);
        FingerPrint.Identify();
      } else if (Checked(TRadio::optDeleteTemplate)) {
        SetActivePage(TPage::tabDeleteTemplate);
      } else if (Checked(TRadio::optEnroll)) {
        SetActivePage(TPage::tabEnroll);
      }
      break;
    case TPage::tabDeleteTemplate:
      if (SessionReady()) {
        DeleteSelectedTemplate();
      }
      break;
    case TPage::tabEnroll:
      for (WINBIO_BIOMETRIC_SUBTYPE finger = 1; finger <= 10; ++finger) {
        if (Checked(FingerRadio(finger))) {
          if (!SessionReady()) {
            break;
          }
          if (!FEnrollProgress.Visible) {
            QuerySampleHint();  // the session may have opened only now
          }
          FingerPrint.EnrollBiometric(finger);
          break;
        }
      }
      break;
  }
}

void TFRMFingerPrint::DeleteSelectedTemplate() {
  WINBIO_IDENTITY identity;
  std::memset(&identity, 0, sizeof identity);
  if (Checked(TRadio::optGUID)) {
    identity.Type = WINBIO_ID_TYPE_GUID;
    identity.Value.TemplateGuid = TextToGUID(FDeleteTemplateId);
  } else if (Checked(TRadio::optSID)) {
    const auto sid = SidTextToIdentity(FDeleteTemplateId);
    if (!sid) {
      throw Exception(u"'" + FDeleteTemplateId + u"' is not a valid SID value");
    }
    identity = *sid;
  }
  if (FSubFactorIndex < 0 || FSubFactorIndex > 9) {
    return;
  }
  FingerPrint.DeleteTemplate(identity, static_cast<WINBIO_BIOMETRIC_SUBTYPE>(FSubFactorIndex + 1));
}

std::u16string TFRMFingerPrint::SensorText(WINBIO_UNIT_ID aUnitId) const {
  return wyn::SensorText(FUnits, aUnitId);
}

void TFRMFingerPrint::LogWhereToTouch(bool aOneUnit) {
  if (FUnits.empty()) {
    return;  // no enumeration yet: nothing known to name
  }
  // A private pool's session uses the client's unit, as an enrollment does.
  AddLog(u"Touch " +
         WhereToTouch(FUnits, FingerPrint.UnitId(), aOneUnit || FingerPrint.Storage() != nullptr));
}

void TFRMFingerPrint::LogUsedUnit(WINBIO_UNIT_ID aUnitId) {
  if (aUnitId == 0 && FUnits.size() == 1) {
    aUnitId = FUnits.front().UnitId;
  }
  if (aUnitId == 0) {
    return;
  }
  AddLog(u"Using unit id: " + Num(aUnitId));
  for (const SensorSeen& unit : FUnits) {
    if (unit.UnitId == aUnitId) {
      AddLog(u"Device instance id: " + unit.DeviceInstanceId);
      break;
    }
  }
}

void TFRMFingerPrint::AnnounceStorageSetUp() {
  AddLog(std::u16string(kStorageSetUpNotice));
  ShowStatus(std::u16string(kStorageSetUpNotice), clBlack);
}

void TFRMFingerPrint::LogReadBy(WINBIO_UNIT_ID aUnitId) {
  if (aUnitId != 0) {
    AddLog(u"Read by " + SensorText(aUnitId));
  }
}

bool TFRMFingerPrint::SessionReady() {
  if (FingerPrint.SessionIsOpen()) {
    return true;
  }
  // The Sensors page could not open its session (the service was not running, say): open it
  // now, so that Next works once the cause is gone. An asynchronous open reports later; Next
  // then runs the operation.
  FingerPrint.InitializeSensors();
  return FingerPrint.SessionIsOpen();
}

void TFRMFingerPrint::btnPreviousClick(TObject* /*Sender*/) {
  if (FActivePage != TPage::tabStart) {
    SetActivePage(TPage::tabStart);
  }
}

// ---------------------------------------------------------------------------------------------
// Enrollment progress against the sensor's sample hint
// ---------------------------------------------------------------------------------------------

void TFRMFingerPrint::QuerySampleHint() {
  FEnrollProgress = {};
  SetEnrollSample({});
  // Without the property the bar stays hidden.
  const ULONG hint = FingerPrint.SampleHint();
  if (hint > 0 && hint <= kMaxSampleHint) {
    FEnrollProgress = {true, static_cast<int>(hint), 0};
  }
  Changed();
}

void TFRMFingerPrint::CountGoodSwipe() {
  if (FEnrollProgress.Position < FEnrollProgress.Max) {
    ++FEnrollProgress.Position;
  }
}

void TFRMFingerPrint::ShowEnrollCapture(HRESULT aResult) {
  WINBIO_EXTENDED_ENROLLMENT_STATUS status{};
  if (FingerPrint.EnrollmentStatus(status) && status.TemplateStatus != WINBIO_E_INVALID_OPERATION) {
    FEnrollProgress.Percent = static_cast<int>(std::min<ULONG>(status.PercentComplete, 100));
  } else if (aResult == S_OK) {
    FEnrollProgress.Percent = 100;
  } else if (FEnrollProgress.Max > 0) {
    // The engine may want more good samples than its hint said: 100 only once it is complete.
    FEnrollProgress.Percent = std::min(99, FEnrollProgress.Position * 100 / FEnrollProgress.Max);
  }
  // A capture that gave no picture shows none, rather than the one before it.
  TwynFingerPrintImage image;
  FingerPrint.LastEnrollSample(image);
  SetEnrollSample(std::move(image));
}

void TFRMFingerPrint::SetEnrollSample(TwynFingerPrintImage aImage) {
  if (aImage.Pixels.empty() && FEnrollSample.Pixels.empty()) {
    return;
  }
  FEnrollSample = std::move(aImage);
  ++FEnrollSampleGeneration;
  Changed();
}

// ---------------------------------------------------------------------------------------------
// FingerPrint's events
// ---------------------------------------------------------------------------------------------

void TFRMFingerPrint::FingerPrintOpenSession(TObject* /*Sender*/, std::uint32_t /*aSession*/) {
  AddLog(u"Open Session");
}

void TFRMFingerPrint::FingerPrintCloseSession(TObject* /*Sender*/, std::uint32_t /*aSession*/) {
  AddLog(u"Session Closed");
}

void TFRMFingerPrint::FingerPrintCancel(TObject* /*Sender*/, std::uint32_t /*aSession*/) {
  AddLog(u"Cancelled operation.");
}

void TFRMFingerPrint::FingerPrintSensorLocated(TObject* /*Sender*/, std::int32_t aUnitId) {
  const std::u16string text = u"Sensor Located: " + Num(aUnitId);
  ShowStatus(text, clGreen);
  AddLog(text);
}

void TFRMFingerPrint::FingerPrintIdentify(TObject* /*Sender*/, std::int32_t aUnitId,
                                          const WINBIO_IDENTITY& aIdentity,
                                          WINBIO_BIOMETRIC_SUBTYPE aSubFactor,
                                          WINBIO_REJECT_DETAIL /*aRejectDetail*/) {
  const std::u16string identity = IdentityText(aIdentity);
  if (identity.empty()) {
    return;
  }
  const std::u16string text = u"Identified: " + identity + u" " + FingerName(aSubFactor);
  ShowStatus(text, clGreen);
  AddLog(text);
  LogReadBy(static_cast<WINBIO_UNIT_ID>(aUnitId));
}

void TFRMFingerPrint::FingerPrintCaptureSample(TObject* /*Sender*/, const WINBIO_BIR& /*aSample*/,
                                               const WINBIO_BIR_HEADER& /*aHeader*/,
                                               const WINBIO_BDB_ANSI_381_HEADER& aAnsiBdbHeader,
                                               const WINBIO_BDB_ANSI_381_RECORD& aAnsiBdbRecord,
                                               const std::uint8_t* aFirstPixel) {
  const std::uint32_t width = aAnsiBdbRecord.HorizontalLineLength;
  const std::uint32_t height = aAnsiBdbRecord.VerticalLineLength;
  LogUsedUnit(aAnsiBdbHeader.CaptureDeviceId);
  AddLog(u"Sample captured: Width --> " + Num(width) + u" " + u"Height --> " + Num(height) + u" " +
         u"PixelDepth --> " + Num(aAnsiBdbHeader.PixelDepth));
  const std::u16string path =
      SampleBitmapPath(FServices.TempFolder ? FServices.TempFolder() : platform::TempFolder());
  SaveReplacing(path, EncodeSampleBitmap(aFirstPixel, width, height));
  AddLog(u"Sample saved to " + path);
  if (FServices.LoadPicture) {
    FServices.LoadPicture(path);
  }
  FPictureFile = path;
  Changed();
}

void TFRMFingerPrint::FingerPrintCaptureSampleReject(TObject* /*Sender*/,
                                                     const WINBIO_BIR& /*aSample*/,
                                                     WINBIO_REJECT_DETAIL aRejectDetail) {
  // A rejected sample carries no record to name its unit; the framework's answer does.
  LogUsedUnit(FingerPrint.ReadingUnitId());
  AddLog(u"Bad Capture Sample");
  AddLog(u"Reason: " + RejectDetailText(aRejectDetail));
}

void TFRMFingerPrint::FingerPrintEnumBiometricUnit(TObject* /*Sender*/,
                                                   const WINBIO_UNIT_SCHEMA& aUnit,
                                                   std::int32_t aNum, std::int32_t /*aCount*/) {
  // Every unit is remembered, to name the one an operation waits on; only the first is logged.
  if (aNum == 1) {
    FUnits.clear();
  }
  FUnits.push_back(
      {aUnit.UnitId, UnitDeviceInstanceId(aUnit), aUnit.PoolType == WINBIO_POOL_SYSTEM});
  if (aNum != 1 || FRawCaptureStarting) {
    return;
  }
  LogUsedUnit(aUnit.UnitId);
  if (FingerPrint.Storage() != nullptr) {
    AddLog(u"Using database: " + StorageFile.StorageOptions().DatabaseId());
  }
}

void TFRMFingerPrint::FingerPrintEnumDatabase(TObject* /*Sender*/,
                                              const WINBIO_STORAGE_SCHEMA& aStorage,
                                              std::int32_t aNum, std::int32_t /*aCount*/) {
  AddLog(Format(u"DatabaseId %d: ", aNum) + aStorage.GetDatabaseId());
}

void TFRMFingerPrint::FingerPrintEnrollBegin(TObject* /*Sender*/) {
  FEnrollProgress.Position = 0;
  FEnrollProgress.Percent = 0;
  SetEnrollSample({});
  AddLog(u"Begin Enrollment");
  LogWhereToTouch(true);  // before the status, which paints the window
  ShowStatus(u"Begin Enrollment", clGreen);
}

void TFRMFingerPrint::FingerPrintEnrollCapture(TObject* /*Sender*/, std::int32_t aSwipes,
                                               HRESULT aResult,
                                               WINBIO_REJECT_DETAIL aRejectDetail) {
  if (aResult == S_OK || aResult == WINBIO_I_MORE_DATA) {
    CountGoodSwipe();
  }
  if (aResult == S_OK || aResult == WINBIO_I_MORE_DATA || aResult == WINBIO_E_BAD_CAPTURE) {
    ShowEnrollCapture(aResult);  // before the status, which paints the window
  }
  if (aResult == WINBIO_E_BAD_CAPTURE) {
    const std::u16string text = Format(u"Swipe %d was bad.", aSwipes);
    const std::u16string reason = u"Reason: " + RejectDetailText(aRejectDetail);
    // The reason on the page itself, where the person touching the sensor looks.
    ShowStatus(text + u" " + reason, clRed);
    AddLog(text);
    AddLog(reason);
  } else if (aResult == S_OK) {
    const std::u16string text = Format(u"Enrollment complete with %d swipes.", aSwipes);
    ShowStatus(text, clGreen);
    AddLog(text);
    Wait(kServiceWait);
    SetActivePage(TPage::tabStart);
  } else if (aResult == WINBIO_I_MORE_DATA) {
    const std::u16string text = Format(u"Swipe %d was good.", aSwipes);
    ShowStatus(text, clGreen);
    AddLog(text);
  }
}

void TFRMFingerPrint::FingerPrintEnrollCommit(TObject* /*Sender*/,
                                              const WINBIO_IDENTITY& /*aIdentity*/,
                                              bool aIsNewTemplate) {
  const std::u16string text = aIsNewTemplate ? u"New template committed." : u"Template updated.";
  AddLog(text);
  ShowStatus(text, clGreen);
}

void TFRMFingerPrint::FingerPrintTemplateDeleted(TObject* /*Sender*/, std::int32_t /*aUnitId*/,
                                                 const WINBIO_IDENTITY& aIdentity,
                                                 WINBIO_BIOMETRIC_SUBTYPE aSubFactor) {
  const std::u16string identity = IdentityText(aIdentity);
  if (identity.empty()) {
    return;
  }
  const std::u16string text = u"Template Deleted: " + identity + u" " + FingerName(aSubFactor);
  ShowStatus(text, clGreen);
  AddLog(text);
}

void TFRMFingerPrint::FingerPrintError(TObject* /*Sender*/, const std::u16string& aError,
                                       std::int32_t aCode) {
  AddLog(u"Error: " + aError + u" [" + Num(aCode) + u"]");
  if (const std::u16string code = ErrorCodeText(aCode); !code.empty()) {
    AddLog(code);
  }
  // No match and a bad capture are what a sensor read: name it.
  const auto result = static_cast<HRESULT>(aCode);
  if (result == WINBIO_E_UNKNOWN_ID || result == WINBIO_E_NO_MATCH ||
      result == WINBIO_E_BAD_CAPTURE) {
    LogReadBy(FErrorReader);
  }
  ShowStatus(aError, clRed);
}

// ---------------------------------------------------------------------------------------------
// The private pool's set-up and the biometric service
// ---------------------------------------------------------------------------------------------

void TFRMFingerPrint::FingerPrintBeforeInitializeStorage(TObject* /*Sender*/,
                                                         const WINBIO_GUID& aDatabaseId) {
  FRegistration = TPoolRegistration{};
  FRegistration.Active = true;
  FRegistration.DatabaseId = aDatabaseId;
  ServiceStep(u"Stop Biometric Service");
  RunCommand(platform::ServiceCommandLine(false), true, kInfinite);
}

void TFRMFingerPrint::ServiceStep(const std::u16string& aText) {
  // The status line follows the steps too: the set-up takes seconds and ends the program.
  AddLog(aText);
  ShowStatus(aText, clBlack);
}

void TFRMFingerPrint::FingerPrintAfterInitializeStorage(TObject* /*Sender*/,
                                                        const WINBIO_GUID& aDatabaseId) {
  const TPoolRegistration registration = FRegistration;
  FRegistration = TPoolRegistration{};
  if (!registration.DatabaseAdded || !registration.UnitAdded) {
    // The registration failed (the framework or the registry refused a step): the service is
    // started again as it was, the failure is reported and the program keeps running. A framework
    // failure continues to the error event after this handler.
    ServiceStep(u"Start Biometric Service");
    RunCommand(platform::ServiceCommandLine(true), true, kInfinite);
    const std::u16string unit = Num(registration.UnitId);
    const std::u16string text =
        u"The private pool's registration did not complete: database " + GUIDToText(aDatabaseId) +
        (registration.DatabaseAdded ? u" registered" : u" not registered") +
        (registration.UnitAdded ? u", unit " + unit + u" added." : u", no unit added.");
    AddLog(u"Error: " + text);
    ShowStatus(text, clRed);
    return;
  }
  ServiceStep(u"Start Biometric Service");
  RunCommand(platform::ServiceCommandLine(true), true, kInfinite);
  ServiceStep(u"Restart Biometric Service");
  RunCommand(platform::ServiceCommandLine(false), true, kInfinite);
  Wait(kServiceWait);
  RunCommand(platform::ServiceCommandLine(true), true, kInfinite);
  Wait(kServiceWait);
  ServiceStep(u"Application must be restarted!!!");
  Wait(kServiceWait);
  if (FServices.Halt) {
    FServices.Halt(0);
  } else {
    std::exit(0);
  }
}

void TFRMFingerPrint::StorageFileAddDatabase(TObject* /*Sender*/, const WINBIO_GUID& aDatabaseId,
                                             std::int32_t aUnitId) {
  if (FRegistration.Active && aDatabaseId == FRegistration.DatabaseId) {
    FRegistration.DatabaseAdded = true;
  }
  AddLog(u"AddDatabase: " + GUIDToText(aDatabaseId) + u" " + Num(aUnitId));
}

void TFRMFingerPrint::StorageFileRemoveDatabase(TObject* /*Sender*/,
                                                const WINBIO_GUID& aDatabaseId) {
  AddLog(u"RemoveDatabase: " + GUIDToText(aDatabaseId));
}

void TFRMFingerPrint::StorageFileAddUnit(TObject* /*Sender*/, const WINBIO_GUID& aDatabaseId,
                                         std::int32_t aUnitId) {
  if (FRegistration.Active && aDatabaseId == FRegistration.DatabaseId) {
    FRegistration.UnitAdded = true;
    FRegistration.UnitId = aUnitId;
  }
  AddLog(u"AddUnit: " + GUIDToText(aDatabaseId) + u" " + Num(aUnitId));
}

void TFRMFingerPrint::StorageFileRemoveUnit(TObject* /*Sender*/, const WINBIO_GUID& aDatabaseId,
                                            std::int32_t aUnitId) {
  AddLog(u"RemoveUnit: " + GUIDToText(aDatabaseId) + u" " + Num(aUnitId));
}

void TFRMFingerPrint::StorageFileError(TObject* /*Sender*/, const std::u16string& aError,
                                       std::int32_t aCode) {
  AddLog(u"Error: " + aError + u" [" + Num(aCode) + u"]");
  if (const std::u16string code = ErrorCodeText(aCode); !code.empty()) {
    AddLog(code);
  }
}

}  // namespace wyn::demo

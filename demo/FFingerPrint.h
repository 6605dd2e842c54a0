// The main window of wynFingerPrint, without its widgets: the wizard's pages and selections, the
// handlers of the window's own events and of its two components' events, the log and the status
// line. The Qt view (FFingerPrintView.h) shows this state and forwards what the user does; tests
// drive it directly.
//
// Threads: everything here runs on the thread that created the window (the UI thread). Events
// that the fingerprint component raises on another thread (its asynchronous completions) are
// copied into owned values and posted to the UI thread before any handler runs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "where_to_touch.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics.h"

namespace wyn::demo {

enum class TPage { tabStart, tabPrivatePoolSensor, tabSensors, tabDeleteTemplate, tabEnroll };

// The window's radio buttons, page by page; the buttons of one page exclude each other. The ten
// finger buttons of the Enroll page are in sub-factor order (1 = right thumb ... 10 = left little
// finger).
enum class TRadio : std::uint8_t {
  optSystemSensorPool,
  optPrivateSensorPool,
  optCaptureSample,
  optCreateStorage,
  optOpenStorage,
  optRebuildStorage,
  optIdentify,
  optEnroll,
  optLocate,
  optDeleteTemplate,
  optGUID,
  optSID,
  optRH_THUMB,
  optRH_INDEX_FINGER,
  optRH_MIDDLE_FINGER,
  optRH_RING_FINGER,
  optRH_LITTLE_FINGER,
  optLH_THUMB,
  optLH_INDEX_FINGER,
  optLH_MIDDLE_FINGER,
  optLH_RING_FINGER,
  optLH_LITTLE_FINGER,
};
inline constexpr std::size_t kRadioCount = 22;

// The control name of a radio button ("optIdentify").
std::u16string_view RadioName(TRadio aRadio);
// The radio button of a finger's sub-factor (1..10).
TRadio FingerRadio(WINBIO_BIOMETRIC_SUBTYPE aSubFactor);

struct TColor {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;
  friend bool operator==(const TColor&, const TColor&) = default;
};
inline constexpr TColor clBlack{0, 0, 0};
inline constexpr TColor clGreen{0, 128, 0};
inline constexpr TColor clRed{255, 0, 0};

struct TRadioState {
  bool Checked = false;
  bool Enabled = true;
};

// Progress of an enrollment against the sensor's sample hint (the good samples it needs), and
// how complete it is: the framework's estimate where it gives one, else the good samples against
// the hint, short of 100 until the enrollment is complete.
struct TEnrollProgress {
  bool Visible = false;
  int Max = 0;
  int Position = 0;
  int Percent = 0;
};

// "Enrollment 40 % complete".
std::u16string EnrollPercentText(int aPercent);

// What a private pool's registration has done so far, from the storage's events between
// OnBeforeInitializeStorage and OnAfterInitializeStorage.
struct TPoolRegistration {
  bool Active = false;
  WINBIO_GUID DatabaseId{};
  bool DatabaseAdded = false;
  bool UnitAdded = false;
  std::int32_t UnitId = 0;
};

// The items of cboDeleteTemplateSubFactor; item i names sub-factor i + 1.
extern const std::array<std::u16string_view, 10> kSubFactorItems;

// "RH_THUMB" ... "LH_LITTLE_FINGER" for 1..10, empty text for any other value.
std::u16string FingerName(WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
// The text the default error box shows for a message: the message, with a full stop added when
// its last character sorts after '.'.
std::u16string ErrorBoxText(std::u16string_view aMessage);

inline constexpr std::u16string_view kDefaultDatabaseId = u"{3478E3EF-0A0E-40C5-9179-F95144C47CE1}";
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
inline constexpr std::uint32_t kServiceWait = 3000;
// Said before a private pool's storage is created or rebuilt, which cannot be undone halfway.
inline constexpr std::u16string_view kStorageSetUpNotice =
    u"Setting up the storage restarts the biometric service and ends this program: start it "
    u"again and choose Open Storage.";

// What the window needs from the program around it. Every member may be left empty; the
// defaults are noted.
struct TFormServices {
  // Lets pending window messages run (default: nothing).
  std::function<void()> ProcessMessages;
  // Waits without processing messages (default: platform::SleepMs).
  std::function<void(std::uint32_t aMilliseconds)> Sleep;
  // Ends the program at once with an exit code (default: std::exit).
  std::function<void(int aExitCode)> Halt;
  // The default error box, given the text it shows (default: the text on standard error).
  std::function<void(const std::u16string& aText)> ShowErrorBox;
  // Runs a call later on the UI thread, in the order posted; called from any thread (default:
  // runs it at once, for programs without an event loop).
  std::function<void(std::function<void()> aCall)> PostToUiThread;
  // Loads a picture file into imgFingerprint; raises when it cannot (default: nothing).
  std::function<void(const std::u16string& aPath)> LoadPicture;
  // Runs a command line and waits, pumping messages (default: platform::RunCommand).
  std::function<platform::RunResult(std::u16string_view aCommandLine,
                                    const std::function<void()>& aPump)>
      RunProgram;
  // The executable's path, for the settings file (default: platform::ExecutablePath).
  std::function<std::u16string()> ExecutablePath;
  // The temporary folder (default: platform::TempFolder).
  std::function<std::u16string()> TempFolder;
  // Called after anything the window shows has changed.
  std::function<void()> Changed;
};

class TFRMFingerPrint {
 public:
  // Creates the two components with the window's stored values, assigns their events and runs
  // FormCreate.
  explicit TFRMFingerPrint(TFormServices aServices = {});
  // Unassigns every event of the two components first, so that a late completion finds no
  // handler; calls already posted are dropped.
  ~TFRMFingerPrint();
  TFRMFingerPrint(const TFRMFingerPrint&) = delete;
  TFRMFingerPrint& operator=(const TFRMFingerPrint&) = delete;

  TwynWinBioFingerPrint FingerPrint;
  TwynWinBioStorageFile StorageFile;

  // ---- What the window shows ----
  TPage ActivePage() const { return FActivePage; }
  const TRadioState& Radio(TRadio aRadio) const { return FRadios[Index(aRadio)]; }
  bool chkAsynchronousChecked() const { return FAsynchronousChecked; }
  int cboDeleteTemplateSubFactorIndex() const { return FSubFactorIndex; }
  const std::u16string& txtDeleteTemplateIdText() const { return FDeleteTemplateId; }
  bool btnPreviousEnabled() const { return FPreviousEnabled; }
  const std::u16string& lblLogCaption() const { return FStatusText; }
  TColor lblLogColor() const { return FStatusColor; }
  const std::vector<std::u16string>& memoLogLines() const { return FLog; }
  // The picture file shown in imgFingerprint; empty until a sample was captured.
  const std::u16string& imgFingerprintFile() const { return FPictureFile; }
  const TEnrollProgress& EnrollProgress() const { return FEnrollProgress; }
  // The image of the enrollment's last capture shown on the Enroll page; empty (no picture)
  // before the first, and where the framework gives none. Kept in memory only: a fingerprint
  // image is not written to a file.
  const TwynFingerPrintImage& imgEnrollSample() const { return FEnrollSample; }
  // Counts the changes of imgEnrollSample, so that a view redraws it only when it changed.
  std::uint64_t imgEnrollSampleGeneration() const { return FEnrollSampleGeneration; }

  // ---- What the user changes (no handler runs) ----
  // Selects a radio button and clears the others of its page.
  void CheckRadio(TRadio aRadio);
  void SetAsynchronousChecked(bool aChecked);
  void SetDeleteTemplateSubFactorIndex(int aIndex);
  void SetDeleteTemplateId(std::u16string aText);

  // Runs one event handler the way the application's message loop does: the silent abort is
  // dropped, any other exception is shown in the default error box.
  void HandleEvent(const std::function<void()>& aEvent);

  // ---- The window's own events (each may raise, as any handler) ----
  void FormCreate(TObject* Sender);
  void btnNextClick(TObject* Sender);
  void btnPreviousClick(TObject* Sender);
  void chkAsynchronousClick(TObject* Sender);
  void tabStartShow(TObject* Sender);
  void tabPrivatePoolSensorShow(TObject* Sender);
  void tabSensorsShow(TObject* Sender);
  void tabEnrollShow(TObject* Sender);

  // ---- Handlers of FingerPrint's events ----
  void FingerPrintOpenSession(TObject* Sender, std::uint32_t aSession);
  void FingerPrintCloseSession(TObject* Sender, std::uint32_t aSession);
  void FingerPrintCancel(TObject* Sender, std::uint32_t aSession);
  void FingerPrintSensorLocated(TObject* Sender, std::int32_t aUnitId);
  void FingerPrintIdentify(TObject* Sender, std::int32_t aUnitId, const WINBIO_IDENTITY& aIdentity,
                           WINBIO_BIOMETRIC_SUBTYPE aSubFactor, WINBIO_REJECT_DETAIL aRejectDetail);
  void FingerPrintCaptureSample(TObject* Sender, const WINBIO_BIR& aSample,
                                const WINBIO_BIR_HEADER& aHeader,
                                const WINBIO_BDB_ANSI_381_HEADER& aAnsiBdbHeader,
                                const WINBIO_BDB_ANSI_381_RECORD& aAnsiBdbRecord,
                                const std::uint8_t* aFirstPixel);
  void FingerPrintCaptureSampleReject(TObject* Sender, const WINBIO_BIR& aSample,
                                      WINBIO_REJECT_DETAIL aRejectDetail);
  void FingerPrintEnumBiometricUnit(TObject* Sender, const WINBIO_UNIT_SCHEMA& aUnit,
                                    std::int32_t aNum, std::int32_t aCount);
  void FingerPrintEnumDatabase(TObject* Sender, const WINBIO_STORAGE_SCHEMA& aStorage,
                               std::int32_t aNum, std::int32_t aCount);
  void FingerPrintEnrollBegin(TObject* Sender);
  void FingerPrintEnrollCapture(TObject* Sender, std::int32_t aSwipes, HRESULT aResult,
                                WINBIO_REJECT_DETAIL aRejectDetail);
  void FingerPrintEnrollCommit(TObject* Sender, const WINBIO_IDENTITY& aIdentity,
                               bool aIsNewTemplate);
  void FingerPrintTemplateDeleted(TObject* Sender, std::int32_t aUnitId,
                                  const WINBIO_IDENTITY& aIdentity,
                                  WINBIO_BIOMETRIC_SUBTYPE aSubFactor);
  void FingerPrintError(TObject* Sender, const std::u16string& aError, std::int32_t aCode);
  void FingerPrintBeforeInitializeStorage(TObject* Sender, const WINBIO_GUID& aDatabaseId);
  void FingerPrintAfterInitializeStorage(TObject* Sender, const WINBIO_GUID& aDatabaseId);

  // ---- Handlers of StorageFile's events ----
  void StorageFileAddDatabase(TObject* Sender, const WINBIO_GUID& aDatabaseId,
                              std::int32_t aUnitId);
  void StorageFileRemoveDatabase(TObject* Sender, const WINBIO_GUID& aDatabaseId);
  void StorageFileAddUnit(TObject* Sender, const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);
  void StorageFileRemoveUnit(TObject* Sender, const WINBIO_GUID& aDatabaseId, std::int32_t aUnitId);
  void StorageFileError(TObject* Sender, const std::u16string& aError, std::int32_t aCode);

  // Runs aCommandLine and waits for its end, letting window messages run meanwhile; returns the
  // exit code. The program never gets a window of its own on POSIX, so aHidden only documents
  // the intent there; aWaitInterval is the longest pause between two rounds of messages (the
  // platform pumps at least every 50 ms). Raises Exception when the program cannot be started.
  std::uint32_t RunCommand(const std::u16string& aCommandLine, bool aHidden,
                           std::uint32_t aWaitInterval);

 private:
  static std::size_t Index(TRadio aRadio) { return static_cast<std::size_t>(aRadio); }
  bool Checked(TRadio aRadio) const { return Radio(aRadio).Checked; }
  void SetRadio(TRadio aRadio, bool aChecked);
  void SetRadioEnabled(TRadio aRadio, bool aEnabled);

  void ShowStatus(const std::u16string& aText, TColor aColor);
  void AddLog(const std::u16string& aText);
  void ReadSettings();
  void SetActivePage(TPage aPage);
  void ShowPage(TPage aPage);
  void Changed();
  void Wait(std::uint32_t aMilliseconds);
  void RequireAdministrator();
  void DeleteSelectedTemplate();
  void QuerySampleHint();
  void CountGoodSwipe();
  // After an enrollment capture with result aResult: how complete the enrollment is now, and the
  // picture of the capture.
  void ShowEnrollCapture(HRESULT aResult);
  // "sensor 2 (ROOT\WBIOVIRTUAL\0001)" for a unit of the last enumeration.
  std::u16string SensorText(WINBIO_UNIT_ID aUnitId) const;
  // Logs which sensor the coming operation waits on: the client's unit (aOneUnit, or a private
  // pool), else every unit of the system pool. Nothing before the first enumeration.
  void LogWhereToTouch(bool aOneUnit);
  // Logs the unit in use and its device: the first one enumerated, or the one a raw capture's
  // record names (a pool of one unit needs no record to say it); nothing when that is not known.
  void LogUsedUnit(WINBIO_UNIT_ID aUnitId);
  // Logs "Read by sensor 2 (ROOT\WBIOVIRTUAL\0001)" for the unit that read a finger; nothing for 0.
  void LogReadBy(WINBIO_UNIT_ID aUnitId);
  // Whether a session is open for the page's operation; when the Sensors page could not open
  // one, tries again first.
  bool SessionReady();
  // Logs and shows kStorageSetUpNotice before the storage's set-up starts.
  void AnnounceStorageSetUp();
  // Logs a step of the service's restart and shows it on the status line.
  void ServiceStep(const std::u16string& aText);

  void AssignEvents();
  void UnassignEvents();
  // Runs aHandler now when called on the UI thread, else queues it and posts a call that runs
  // the queue there. Queued handlers run one after the other, in the order raised, never inside
  // one another (a handler that lets messages run does not start the next one), so the log keeps
  // the order of the events. A queued handler that raises is reported like a failure the
  // component traps: through FingerPrintError with the exception's message and code.
  void Carry(std::function<void()> aHandler);
  void RunCarried();

  TFormServices FServices;
  std::thread::id FUiThread;
  // Owned by the window; posted calls hold FAliveWatch's copies and run only while it lives.
  std::shared_ptr<int> FAlive;
  const std::weak_ptr<int> FAliveWatch;
  std::mutex FCarriedMutex;
  std::deque<std::function<void()>> FCarried;
  bool FRunningCarried = false;  // UI thread only

  TPage FActivePage = TPage::tabStart;
  std::array<TRadioState, kRadioCount> FRadios{};
  bool FAsynchronousChecked = false;
  int FSubFactorIndex = 0;
  std::u16string FDeleteTemplateId;
  bool FPreviousEnabled = false;
  std::u16string FStatusText;
  TColor FStatusColor = clBlack;
  std::vector<std::u16string> FLog;
  std::u16string FPictureFile;
  TEnrollProgress FEnrollProgress;
  TwynFingerPrintImage FEnrollSample;
  std::uint64_t FEnrollSampleGeneration = 0;
  void SetEnrollSample(TwynFingerPrintImage aImage);
  TPoolRegistration FRegistration;
  std::vector<SensorSeen> FUnits;  // of the last enumeration
  // While a raw capture starts: any unit of the pool may take it, so its sample, not the
  // enumeration, names the unit used.
  bool FRawCaptureStarting = false;
  // The unit that read the finger of the failure FingerPrintError reports, taken when it was
  // raised.
  WINBIO_UNIT_ID FErrorReader = 0;
};

}  // namespace wyn::demo

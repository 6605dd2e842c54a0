// The biometric framework's records, enumerations, constants and function prototypes, declared
// from the framework's published x64 layouts with fixed-width types, so that one declaration
// serves Windows and Linux. Every size and offset is pinned below.
//
// These are the framework's own C names and live in the global namespace, like the framework's
// headers; the library's helpers that read them are in namespace wyn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wynBiometrics/wynBiometrics_WinBio_Functions.h"

// Scalar types of the framework's prototypes.
using HRESULT = std::int32_t;
using BOOL = std::int32_t;
using BOOLEAN = std::uint8_t;
using UCHAR = std::uint8_t;
using USHORT = std::uint16_t;
using ULONG = std::uint32_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using SIZE_T = std::size_t;
using WCHAR = char16_t;
using HWND = void*;
using PVOID = void*;

// Turns a result code written as unsigned hexadecimal into the signed HRESULT.
constexpr HRESULT WinBioResult(std::uint32_t code) noexcept {
  return static_cast<HRESULT>(code);
}

using WINBIO_UNIT_ID = ULONG;
using WINBIO_SESSION_HANDLE = ULONG;
using WINBIO_FRAMEWORK_HANDLE = ULONG;
using WINBIO_BIOMETRIC_TYPE = ULONG;
using WINBIO_BIOMETRIC_SUBTYPE = UCHAR;
using WINBIO_REJECT_DETAIL = ULONG;
using WINBIO_SESSION_FLAGS = ULONG;
using WINBIO_CAPABILITIES = ULONG;
using WINBIO_BIR_PURPOSE = UCHAR;
using WINBIO_BIR_DATA_FLAGS = UCHAR;
using WINBIO_COMPONENT = ULONG;
using WINBIO_PROPERTY_TYPE = ULONG;
using WINBIO_PROPERTY_ID = ULONG;
using WINBIO_EVENT_TYPE = ULONG;
using WINBIO_CREDENTIAL_TYPE = ULONG;
using WINBIO_CREDENTIAL_FORMAT = ULONG;
using WINBIO_CREDENTIAL_STATE = ULONG;
using WINBIO_FRAMEWORK_CHANGE_TYPE = ULONG;
using WINBIO_PRESENCE_CHANGE = ULONG;
using WINBIO_PROTECTION_POLICY_VERSION = ULONG;

// ---------------------------------------------------------------------------------------------
// Enumerations (each fills a 32-bit field)
// ---------------------------------------------------------------------------------------------

enum WINBIO_IDENTITY_TYPE : std::uint32_t {
  WINBIO_ID_TYPE_NULL,
  WINBIO_ID_TYPE_WILDCARD,
  WINBIO_ID_TYPE_GUID,
  WINBIO_ID_TYPE_SID
};

enum WINBIO_POOL_TYPE : std::uint32_t {
  WINBIO_POOL_UNKNOWN,
  WINBIO_POOL_SYSTEM,
  WINBIO_POOL_PRIVATE,
  WINBIO_POOL_UNASSIGNED
};

enum WINBIO_BIOMETRIC_SENSOR_SUBTYPE : std::uint32_t {
  WINBIO_SENSOR_SUBTYPE_UNKNOWN,
  WINBIO_FP_SENSOR_SUBTYPE_SWIPE,
  WINBIO_FP_SENSOR_SUBTYPE_TOUCH
};

enum WINBIO_SETTING_SOURCE_TYPE : std::uint32_t {
  WINBIO_SETTING_SOURCE_INVALID,
  WINBIO_SETTING_SOURCE_DEFAULT,
  WINBIO_SETTING_SOURCE_POLICY,
  WINBIO_SETTING_SOURCE_LOCAL
};

enum WINBIO_ASYNC_NOTIFICATION_METHOD : std::uint32_t {
  WINBIO_ASYNC_NOTIFY_NONE,
  WINBIO_ASYNC_NOTIFY_CALLBACK,
  WINBIO_ASYNC_NOTIFY_MESSAGE,
  WINBIO_ASYNC_NOTIFY_MAXIMUM_VALUE
};

enum WINBIO_SENSOR_STATUS : std::uint32_t {
  WINBIO_SENSOR_STATUS_UNKNOWN,
  WINBIO_SENSOR_ACCEPT,
  WINBIO_SENSOR_REJECT,
  WINBIO_SENSOR_READY,
  WINBIO_SENSOR_BUSY,
  WINBIO_SENSOR_NOT_CALIBRATED,
  WINBIO_SENSOR_FAILURE,
  WINBIO_SENSOR_AVAILABLE,
  WINBIO_SENSOR_UNAVAILABLE
};

enum WINBIO_OPERATION_TYPE : std::uint32_t {
  WINBIO_OPERATION_NONE,
  WINBIO_OPERATION_OPEN,
  WINBIO_OPERATION_CLOSE,
  WINBIO_OPERATION_VERIFY,
  WINBIO_OPERATION_IDENTIFY,
  WINBIO_OPERATION_LOCATE_SENSOR,
  WINBIO_OPERATION_ENROLL_BEGIN,
  WINBIO_OPERATION_ENROLL_CAPTURE,
  WINBIO_OPERATION_ENROLL_COMMIT,
  WINBIO_OPERATION_ENROLL_DISCARD,
  WINBIO_OPERATION_ENUM_ENROLLMENTS,
  WINBIO_OPERATION_DELETE_TEMPLATE,
  WINBIO_OPERATION_CAPTURE_SAMPLE,
  WINBIO_OPERATION_GET_PROPERTY,
  WINBIO_OPERATION_SET_PROPERTY,
  WINBIO_OPERATION_GET_EVENT,
  WINBIO_OPERATION_LOCK_UNIT,
  WINBIO_OPERATION_UNLOCK_UNIT,
  WINBIO_OPERATION_CONTROL_UNIT,
  WINBIO_OPERATION_CONTROL_UNIT_PRIVILEGED,
  WINBIO_OPERATION_OPEN_FRAMEWORK,
  WINBIO_OPERATION_CLOSE_FRAMEWORK,
  WINBIO_OPERATION_ENUM_SERVICE_PROVIDERS,
  WINBIO_OPERATION_ENUM_BIOMETRIC_UNITS,
  WINBIO_OPERATION_ENUM_DATABASES,
  WINBIO_OPERATION_UNIT_ARRIVAL,
  WINBIO_OPERATION_UNIT_REMOVAL,
  WINBIO_OPERATION_IDENTIFY_AND_RELEASE_TICKET,
  WINBIO_OPERATION_VERIFY_AND_RELEASE_TICKET,
  WINBIO_OPERATION_MONITOR_PRESENCE,
  WINBIO_OPERATION_ENROLL_SELECT,
  WINBIO_OPERATION_ENROLL_AUTHORIZE,
  WINBIO_OPERATION_ENROLL_REVOKE,
  WINBIO_OPERATION_GET_PROTECTION_POLICY,
  WINBIO_OPERATION_NOTIFY_UNIT_STATUS_CHANGE
};

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

struct WINBIO_GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

inline constexpr std::size_t WINBIO_STRING_LENGTH = 256;
using WINBIO_STRING = WCHAR[WINBIO_STRING_LENGTH];

struct WINBIO_VERSION {
  DWORD MajorVersion;
  DWORD MinorVersion;
};

inline constexpr std::size_t SECURITY_MAX_SID_SIZE = 68;

struct WINBIO_ACCOUNT_SID {
  ULONG Size;
  UCHAR Data[SECURITY_MAX_SID_SIZE];
};

struct WINBIO_IDENTITY {
  WINBIO_IDENTITY_TYPE Type;
  union {
    ULONG Null;
    ULONG Wildcard;
    WINBIO_GUID TemplateGuid;
    WINBIO_ACCOUNT_SID AccountSid;
  } Value;
};

struct WINBIO_REGISTERED_FORMAT {
  USHORT Owner;
  USHORT Type;
};

struct WINBIO_BIR_DATA {
  ULONG Size;
  ULONG Offset;  // bytes from the start of the BIR
};

struct WINBIO_BIR {
  WINBIO_BIR_DATA HeaderBlock;
  WINBIO_BIR_DATA StandardDataBlock;
  WINBIO_BIR_DATA VendorDataBlock;
  WINBIO_BIR_DATA SignatureBlock;
};

struct WINBIO_BIR_HEADER {
  USHORT ValidFields;
  UCHAR HeaderVersion;
  UCHAR PatronHeaderVersion;
  UCHAR DataFlags;
  ULONG Type;
  UCHAR Subtype;
  UCHAR Purpose;
  std::int8_t DataQuality;
  LONGLONG CreationDate;
  struct {
    LONGLONG BeginDate;
    LONGLONG EndDate;
  } ValidityPeriod;
  WINBIO_REGISTERED_FORMAT BiometricDataFormat;
  WINBIO_REGISTERED_FORMAT ProductId;
};

struct WINBIO_BDB_ANSI_381_HEADER {
  ULONGLONG RecordLength;  // low 6 bytes valid
  ULONG FormatIdentifier;
  ULONG VersionNumber;
  WINBIO_REGISTERED_FORMAT ProductId;
  USHORT CaptureDeviceId;
  USHORT ImageAcquisitionLevel;
  USHORT HorizontalScanResolution;
  USHORT VerticalScanResolution;
  USHORT HorizontalImageResolution;
  USHORT VerticalImageResolution;
  UCHAR ElementCount;
  UCHAR ScaleUnits;
  UCHAR PixelDepth;
  UCHAR ImageCompressionAlg;
  USHORT Reserved;
};

struct WINBIO_BDB_ANSI_381_RECORD {
  ULONG BlockLength;
  USHORT HorizontalLineLength;
  USHORT VerticalLineLength;
  UCHAR Position;
  UCHAR CountOfViews;
  UCHAR ViewNumber;
  UCHAR ImageQuality;
  UCHAR ImpressionType;
  UCHAR Reserved;
};

struct WINBIO_BSP_SCHEMA {
  WINBIO_BIOMETRIC_TYPE BiometricFactor;
  WINBIO_GUID BspId;
  WINBIO_STRING Description;
  WINBIO_STRING Vendor;
  WINBIO_VERSION Version;
};

struct WINBIO_UNIT_SCHEMA {
  WINBIO_UNIT_ID UnitId;
  WINBIO_POOL_TYPE PoolType;
  WINBIO_BIOMETRIC_TYPE BiometricFactor;
  WINBIO_BIOMETRIC_SENSOR_SUBTYPE SensorSubType;
  WINBIO_CAPABILITIES Capabilities;
  WINBIO_STRING DeviceInstanceId;
  WINBIO_STRING Description;
  WINBIO_STRING Manufacturer;
  WINBIO_STRING Model;
  WINBIO_STRING SerialNumber;
  WINBIO_VERSION FirmwareVersion;
};

// The library's declaration carries four text methods; they do not change the layout.
struct WINBIO_STORAGE_SCHEMA {
  WINBIO_BIOMETRIC_TYPE BiometricFactor;
  WINBIO_GUID DatabaseId;
  WINBIO_GUID DataFormat;
  ULONG Attributes;
  WINBIO_STRING FilePath;
  WINBIO_STRING ConnectionString;

  std::u16string GetDatabaseId() const;        // braced GUID text
  std::u16string GetDataFormat() const;        // braced GUID text
  std::u16string GetFilePath() const;          // up to the first NUL
  std::u16string GetConnectionString() const;  // up to the first NUL
};

struct WINBIO_EVENT {
  ULONG Type;
  union {
    struct {
      WINBIO_UNIT_ID UnitId;
      WINBIO_REJECT_DETAIL RejectDetail;
    } Unclaimed;
    struct {
      WINBIO_UNIT_ID UnitId;
      WINBIO_IDENTITY Identity;
      WINBIO_BIOMETRIC_SUBTYPE SubFactor;
      WINBIO_REJECT_DETAIL RejectDetail;
    } UnclaimedIdentify;
    struct {
      HRESULT ErrorCode;
    } Error;
  } Parameters;
};

struct WINBIO_EXTENDED_UNIT_STATUS {
  DWORD Availability;
  DWORD ReasonCode;
};

// The status of the enrollment in progress on a unit (WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS).
// TemplateStatus is WINBIO_E_INVALID_OPERATION when none is in progress. The fingerprint member
// counts the samples still needed: in general and for each region of the finger.
struct WINBIO_EXTENDED_ENROLLMENT_STATUS {
  HRESULT TemplateStatus;
  WINBIO_REJECT_DETAIL RejectDetail;
  ULONG PercentComplete;
  WINBIO_BIOMETRIC_TYPE Factor;
  WINBIO_BIOMETRIC_SUBTYPE SubFactor;
  union {
    std::uint32_t Null;
    struct {
      std::int32_t BoundingBox[4];  // left, top, right, bottom
      std::int32_t Distance;
    } FacialFeatures;
    struct {
      ULONG GeneralSamples;
      ULONG Center;
      ULONG TopEdge;
      ULONG BottomEdge;
      ULONG LeftEdge;
      ULONG RightEdge;
    } Fingerprint;
    struct {
      std::int32_t EyeBoundingBox_1[4];
      std::int32_t EyeBoundingBox_2[4];
      std::int32_t PupilCenter_1[2];  // x, y
      std::int32_t PupilCenter_2[2];
      std::int32_t Distance;
    } Iris;
    struct {
      std::uint32_t Reserved;
    } Voice;
  } Specific;
};

struct WINBIO_PROTECTION_POLICY {
  WINBIO_PROTECTION_POLICY_VERSION Version;
  WINBIO_IDENTITY Identity;
  WINBIO_GUID DatabaseId;
  ULONGLONG UserState;
  SIZE_T PolicySize;
  UCHAR Policy[128];
};

struct WINBIO_ASYNC_RESULT {
  WINBIO_SESSION_HANDLE SessionHandle;
  WINBIO_OPERATION_TYPE Operation;
  ULONGLONG SequenceNumber;
  LONGLONG TimeStamp;
  HRESULT ApiStatus;
  WINBIO_UNIT_ID UnitId;
  PVOID UserData;
  union {
    struct {
      BOOLEAN Match;
      WINBIO_REJECT_DETAIL RejectDetail;
    } Verify;
    struct {
      WINBIO_IDENTITY Identity;
      WINBIO_BIOMETRIC_SUBTYPE SubFactor;
      WINBIO_REJECT_DETAIL RejectDetail;
    } Identify;
    struct {
      WINBIO_BIOMETRIC_SUBTYPE SubFactor;
    } EnrollBegin;
    struct {
      WINBIO_REJECT_DETAIL RejectDetail;
    } EnrollCapture;
    struct {
      WINBIO_IDENTITY Identity;
      BOOLEAN IsNewTemplate;
    } EnrollCommit;
    struct {
      WINBIO_IDENTITY Identity;
      SIZE_T SubFactorCount;
      WINBIO_BIOMETRIC_SUBTYPE* SubFactorArray;
    } EnumEnrollments;
    struct {
      WINBIO_BIR* Sample;
      SIZE_T SampleSize;
      WINBIO_REJECT_DETAIL RejectDetail;
    } CaptureSample;
    struct {
      WINBIO_IDENTITY Identity;
      WINBIO_BIOMETRIC_SUBTYPE SubFactor;
    } DeleteTemplate;
    struct {
      WINBIO_PROPERTY_TYPE PropertyType;
      WINBIO_PROPERTY_ID PropertyId;
      WINBIO_IDENTITY Identity;
      WINBIO_BIOMETRIC_SUBTYPE SubFactor;
      SIZE_T PropertyBufferSize;
      PVOID PropertyBuffer;
    } GetProperty;
    struct {
      WINBIO_PROPERTY_TYPE PropertyType;
      WINBIO_PROPERTY_ID PropertyId;
      WINBIO_IDENTITY Identity;
      WINBIO_BIOMETRIC_SUBTYPE SubFactor;
      SIZE_T PropertyBufferSize;
      PVOID PropertyBuffer;
    } SetProperty;
    struct {
      WINBIO_EVENT Event;
    } GetEvent;
    struct {
      WINBIO_COMPONENT Component;
      ULONG ControlCode;
      ULONG OperationStatus;
      UCHAR* SendBuffer;
      SIZE_T SendBufferSize;
      UCHAR* ReceiveBuffer;
      SIZE_T ReceiveBufferSize;
      SIZE_T ReceiveDataSize;
    } ControlUnit;
    struct {
      SIZE_T BspCount;
      WINBIO_BSP_SCHEMA* BspSchemaArray;
    } EnumServiceProviders;
    struct {
      SIZE_T UnitCount;
      WINBIO_UNIT_SCHEMA* UnitSchemaArray;
    } EnumBiometricUnits;
    struct {
      SIZE_T StorageCount;
      WINBIO_STORAGE_SCHEMA* StorageSchemaArray;
    } EnumDatabases;
    struct {
      ULONGLONG SelectorValue;
    } EnrollSelect;
    struct {
      WINBIO_PRESENCE_CHANGE ChangeType;
      SIZE_T PresenceCount;
      PVOID PresenceArray;
    } MonitorPresence;
    struct {
      WINBIO_IDENTITY Identity;
      WINBIO_PROTECTION_POLICY Policy;
    } GetProtectionPolicy;
    struct {
      WINBIO_EXTENDED_UNIT_STATUS ExtendedStatus;
    } NotifyUnitStatusChange;
  } Parameters;
};

using PWINBIO_ASYNC_RESULT = WINBIO_ASYNC_RESULT*;
using PWINBIO_BIR = WINBIO_BIR*;

// ---------------------------------------------------------------------------------------------
// Constants
// ---------------------------------------------------------------------------------------------

inline constexpr WINBIO_BIOMETRIC_TYPE WINBIO_TYPE_FINGERPRINT = 8;

inline constexpr WINBIO_SESSION_FLAGS WINBIO_FLAG_DEFAULT = 0x00000000;
inline constexpr WINBIO_SESSION_FLAGS WINBIO_FLAG_RAW = 0x00000001;
inline constexpr WINBIO_SESSION_FLAGS WINBIO_FLAG_MAINTENANCE = 0x00000002;
inline constexpr WINBIO_SESSION_FLAGS WINBIO_FLAG_BASIC = 0x00010000;
inline constexpr WINBIO_SESSION_FLAGS WINBIO_FLAG_ADVANCED = 0x00020000;

inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_INTEGRITY = 0x01;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_PRIVACY = 0x02;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_SIGNED = 0x04;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_OPTION_MASK_PRESENT = 0x08;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_RAW = 0x20;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_INTERMEDIATE = 0x40;
inline constexpr WINBIO_BIR_DATA_FLAGS WINBIO_DATA_FLAG_PROCESSED = 0x80;

inline constexpr WINBIO_BIR_PURPOSE WINBIO_NO_PURPOSE_AVAILABLE = 0x00;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_VERIFY = 0x01;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_IDENTIFY = 0x02;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_ENROLL = 0x04;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_ENROLL_FOR_VERIFICATION = 0x08;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_ENROLL_FOR_IDENTIFICATION = 0x10;
inline constexpr WINBIO_BIR_PURPOSE WINBIO_PURPOSE_AUDIT = 0x80;

// Database id pseudo-pointers: never dereferenced.
inline WINBIO_GUID* const WINBIO_DB_DEFAULT = reinterpret_cast<WINBIO_GUID*>(1);
inline WINBIO_GUID* const WINBIO_DB_BOOTSTRAP = reinterpret_cast<WINBIO_GUID*>(2);
inline WINBIO_GUID* const WINBIO_DB_ONCHIP = reinterpret_cast<WINBIO_GUID*>(3);

inline constexpr ULONG WINBIO_DATABASE_TYPE_FILE = 0x00000001;
inline constexpr ULONG WINBIO_DATABASE_TYPE_DBMS = 0x00000002;
inline constexpr ULONG WINBIO_DATABASE_TYPE_ONCHIP = 0x00000003;
inline constexpr ULONG WINBIO_DATABASE_TYPE_SMARTCARD = 0x00000004;
inline constexpr ULONG WINBIO_DATABASE_FLAG_REMOVABLE = 0x00010000;
inline constexpr ULONG WINBIO_DATABASE_FLAG_REMOTE = 0x00020000;

inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_SUBTYPE_NO_INFORMATION = 0x00;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_UNKNOWN = 0;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_RH_THUMB = 1;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_RH_INDEX_FINGER = 2;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_RH_MIDDLE_FINGER = 3;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_RH_RING_FINGER = 4;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_RH_LITTLE_FINGER = 5;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_LH_THUMB = 6;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_LH_INDEX_FINGER = 7;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_LH_MIDDLE_FINGER = 8;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_LH_RING_FINGER = 9;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_ANSI_381_POS_LH_LITTLE_FINGER = 10;
inline constexpr WINBIO_BIOMETRIC_SUBTYPE WINBIO_SUBTYPE_ANY = 0xFF;

inline constexpr USHORT WINBIO_ANSI_381_FORMAT_OWNER = 0x001B;
inline constexpr USHORT WINBIO_ANSI_381_FORMAT_TYPE = 0x0401;
inline constexpr ULONG WINBIO_ANSI_381_FORMAT_IDENTIFIER = 0x46495200;  // "FIR\0"
inline constexpr ULONG WINBIO_ANSI_381_VERSION_NUMBER = 0x30313000;     // "010\0"

inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_HIGH = 1;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_LOW = 2;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_LEFT = 3;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_RIGHT = 4;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_FAST = 5;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_SLOW = 6;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_POOR_QUALITY = 7;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_SKEWED = 8;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_TOO_SHORT = 9;
inline constexpr WINBIO_REJECT_DETAIL WINBIO_FP_MERGE_FAILURE = 10;

inline constexpr WINBIO_COMPONENT WINBIO_COMPONENT_SENSOR = 1;
inline constexpr WINBIO_COMPONENT WINBIO_COMPONENT_ENGINE = 2;
inline constexpr WINBIO_COMPONENT WINBIO_COMPONENT_STORAGE = 3;

inline constexpr WINBIO_PROPERTY_TYPE WINBIO_PROPERTY_TYPE_UNIT = 1;
inline constexpr WINBIO_PROPERTY_ID WINBIO_PROPERTY_SAMPLE_HINT = 1;
inline constexpr WINBIO_PROPERTY_ID WINBIO_PROPERTY_EXTENDED_ENROLLMENT_STATUS = 5;

// Result codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = WinBioResult(0x80004001);
inline constexpr HRESULT E_POINTER = WinBioResult(0x80004003);
inline constexpr HRESULT E_FAIL = WinBioResult(0x80004005);
inline constexpr HRESULT E_ACCESSDENIED = WinBioResult(0x80070005);
inline constexpr HRESULT E_HANDLE = WinBioResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = WinBioResult(0x8007000E);
inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = WinBioResult(0x8007007A);
inline constexpr HRESULT E_INVALIDARG = WinBioResult(0x80070057);
inline constexpr HRESULT RPC_S_SERVER_UNAVAILABLE_HR = WinBioResult(0x800706BA);

inline constexpr HRESULT WINBIO_I_MORE_DATA = WinBioResult(0x00090001);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_FACTOR = WinBioResult(0x80098001);
inline constexpr HRESULT WINBIO_E_INVALID_UNIT = WinBioResult(0x80098002);
inline constexpr HRESULT WINBIO_E_UNKNOWN_ID = WinBioResult(0x80098003);
inline constexpr HRESULT WINBIO_E_CANCELED = WinBioResult(0x80098004);
inline constexpr HRESULT WINBIO_E_NO_MATCH = WinBioResult(0x80098005);
inline constexpr HRESULT WINBIO_E_CAPTURE_ABORTED = WinBioResult(0x80098006);
inline constexpr HRESULT WINBIO_E_ENROLLMENT_IN_PROGRESS = WinBioResult(0x80098007);
inline constexpr HRESULT WINBIO_E_BAD_CAPTURE = WinBioResult(0x80098008);
inline constexpr HRESULT WINBIO_E_INVALID_CONTROL_CODE = WinBioResult(0x80098009);
inline constexpr HRESULT WINBIO_E_DATA_COLLECTION_IN_PROGRESS = WinBioResult(0x8009800B);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_DATA_FORMAT = WinBioResult(0x8009800C);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_DATA_TYPE = WinBioResult(0x8009800D);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_PURPOSE = WinBioResult(0x8009800E);
inline constexpr HRESULT WINBIO_E_INVALID_DEVICE_STATE = WinBioResult(0x8009800F);
inline constexpr HRESULT WINBIO_E_DEVICE_BUSY = WinBioResult(0x80098010);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_CREATE = WinBioResult(0x80098011);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_OPEN = WinBioResult(0x80098012);
inline constexpr HRESULT WINBIO_E_DATABASE_CANT_FIND = WinBioResult(0x80098015);
inline constexpr HRESULT WINBIO_E_DATABASE_FULL = WinBioResult(0x80098018);
inline constexpr HRESULT WINBIO_E_DATABASE_LOCKED = WinBioResult(0x80098019);
inline constexpr HRESULT WINBIO_E_DATABASE_CORRUPTED = WinBioResult(0x8009801A);
inline constexpr HRESULT WINBIO_E_DATABASE_NO_SUCH_RECORD = WinBioResult(0x8009801B);
inline constexpr HRESULT WINBIO_E_DUPLICATE_ENROLLMENT = WinBioResult(0x8009801C);
inline constexpr HRESULT WINBIO_E_DATABASE_READ_ERROR = WinBioResult(0x8009801D);
inline constexpr HRESULT WINBIO_E_DATABASE_WRITE_ERROR = WinBioResult(0x8009801E);
inline constexpr HRESULT WINBIO_E_INCORRECT_SENSOR_POOL = WinBioResult(0x80098025);
inline constexpr HRESULT WINBIO_E_NO_CAPTURE_DATA = WinBioResult(0x80098026);
inline constexpr HRESULT WINBIO_E_INVALID_SENSOR_MODE = WinBioResult(0x80098027);
inline constexpr HRESULT WINBIO_E_LOCK_VIOLATION = WinBioResult(0x8009802A);
inline constexpr HRESULT WINBIO_E_DUPLICATE_TEMPLATE = WinBioResult(0x8009802B);
inline constexpr HRESULT WINBIO_E_INVALID_OPERATION = WinBioResult(0x8009802C);
inline constexpr HRESULT WINBIO_E_SESSION_BUSY = WinBioResult(0x8009802D);
inline constexpr HRESULT WINBIO_E_CONFIGURATION_FAILURE = WinBioResult(0x80098033);
inline constexpr HRESULT WINBIO_E_SENSOR_UNAVAILABLE = WinBioResult(0x80098034);
inline constexpr HRESULT WINBIO_E_DEVICE_FAILURE = WinBioResult(0x80098036);
inline constexpr HRESULT WINBIO_E_EVENT_MONITOR_ACTIVE = WinBioResult(0x80098039);
inline constexpr HRESULT WINBIO_E_INVALID_PROPERTY_TYPE = WinBioResult(0x8009803A);
inline constexpr HRESULT WINBIO_E_INVALID_PROPERTY_ID = WinBioResult(0x8009803B);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_PROPERTY = WinBioResult(0x8009803C);
inline constexpr HRESULT WINBIO_E_INCORRECT_SESSION_TYPE = WinBioResult(0x8009803E);
inline constexpr HRESULT WINBIO_E_SESSION_HANDLE_CLOSED = WinBioResult(0x8009803F);
inline constexpr HRESULT WINBIO_E_UNSUPPORTED_POOL_TYPE = WinBioResult(0x80098048);
inline constexpr HRESULT WINBIO_E_SELECTION_REQUIRED = WinBioResult(0x80098049);
inline constexpr HRESULT WINBIO_E_PRESENCE_MONITOR_ACTIVE = WinBioResult(0x8009804A);
inline constexpr HRESULT WINBIO_E_INVALID_SUBFACTOR = WinBioResult(0x8009804B);

// ---------------------------------------------------------------------------------------------
// Callbacks and the 52 function prototypes (x64: one calling convention, so none is written)
// ---------------------------------------------------------------------------------------------

using PWINBIO_ASYNC_COMPLETION_CALLBACK = void (*)(PWINBIO_ASYNC_RESULT AsyncResult);
using PWINBIO_VERIFY_CALLBACK = void (*)(PVOID VerifyCallbackContext, HRESULT OperationStatus,
                                         WINBIO_UNIT_ID UnitId, BOOLEAN Match,
                                         WINBIO_REJECT_DETAIL RejectDetail);
using PWINBIO_IDENTIFY_CALLBACK = void (*)(PVOID IdentifyCallbackContext, HRESULT OperationStatus,
                                           WINBIO_UNIT_ID UnitId, WINBIO_IDENTITY* Identity,
                                           WINBIO_BIOMETRIC_SUBTYPE SubFactor,
                                           WINBIO_REJECT_DETAIL RejectDetail);
using PWINBIO_LOCATE_SENSOR_CALLBACK = void (*)(PVOID LocateCallbackContext,
                                                HRESULT OperationStatus, WINBIO_UNIT_ID UnitId);
using PWINBIO_ENROLL_CAPTURE_CALLBACK = void (*)(PVOID EnrollCallbackContext,
                                                 HRESULT OperationStatus,
                                                 WINBIO_REJECT_DETAIL RejectDetail);
using PWINBIO_EVENT_CALLBACK = void (*)(PVOID EventCallbackContext, HRESULT OperationStatus,
                                        WINBIO_EVENT* Event);
using PWINBIO_CAPTURE_CALLBACK = void (*)(PVOID CaptureCallbackContext, HRESULT OperationStatus,
                                          WINBIO_UNIT_ID UnitId, WINBIO_BIR* Sample,
                                          SIZE_T SampleSize, WINBIO_REJECT_DETAIL RejectDetail);

// TWinBio<Name>: a pointer to each function of the list, the type the binding looks it up as.
#define WYN_WINBIO_POINTER_TYPE(Return, Name, Parameters) using T##Name = Return(*) Parameters;
WYN_WINBIO_FUNCTIONS(WYN_WINBIO_POINTER_TYPE)
#undef WYN_WINBIO_POINTER_TYPE

// Compares all 128 bits.
bool operator==(const WINBIO_GUID& a, const WINBIO_GUID& b) noexcept;

// ---------------------------------------------------------------------------------------------
// Published layouts, pinned
// ---------------------------------------------------------------------------------------------

#define WYN_PIN(T, size, align)                   \
  static_assert(sizeof(T) == (size), #T " size"); \
  static_assert(alignof(T) == (align), #T " alignment")
#define WYN_AT(T, member, offset) static_assert(offsetof(T, member) == (offset), #T "." #member)

WYN_PIN(WINBIO_GUID, 16, 4);
WYN_AT(WINBIO_GUID, Data1, 0);
WYN_AT(WINBIO_GUID, Data2, 4);
WYN_AT(WINBIO_GUID, Data3, 6);
WYN_AT(WINBIO_GUID, Data4, 8);
static_assert(sizeof(WINBIO_STRING) == 512 && alignof(WINBIO_STRING) == 2, "WINBIO_STRING");
WYN_PIN(WINBIO_VERSION, 8, 4);
WYN_AT(WINBIO_VERSION, MajorVersion, 0);
WYN_AT(WINBIO_VERSION, MinorVersion, 4);
WYN_PIN(WINBIO_ACCOUNT_SID, 72, 4);
WYN_PIN(WINBIO_IDENTITY, 76, 4);
WYN_AT(WINBIO_IDENTITY, Type, 0);
WYN_AT(WINBIO_IDENTITY, Value.Null, 4);
WYN_AT(WINBIO_IDENTITY, Value.Wildcard, 4);
WYN_AT(WINBIO_IDENTITY, Value.TemplateGuid, 4);
WYN_AT(WINBIO_IDENTITY, Value.AccountSid.Size, 4);
WYN_AT(WINBIO_IDENTITY, Value.AccountSid.Data, 8);
WYN_PIN(WINBIO_REGISTERED_FORMAT, 4, 2);
WYN_AT(WINBIO_REGISTERED_FORMAT, Owner, 0);
WYN_AT(WINBIO_REGISTERED_FORMAT, Type, 2);
WYN_PIN(WINBIO_BIR_DATA, 8, 4);
WYN_AT(WINBIO_BIR_DATA, Size, 0);
WYN_AT(WINBIO_BIR_DATA, Offset, 4);
WYN_PIN(WINBIO_BIR, 32, 4);
WYN_AT(WINBIO_BIR, HeaderBlock, 0);
WYN_AT(WINBIO_BIR, StandardDataBlock, 8);
WYN_AT(WINBIO_BIR, VendorDataBlock, 16);
WYN_AT(WINBIO_BIR, SignatureBlock, 24);
WYN_PIN(WINBIO_BIR_HEADER, 48, 8);
WYN_AT(WINBIO_BIR_HEADER, ValidFields, 0);
WYN_AT(WINBIO_BIR_HEADER, HeaderVersion, 2);
WYN_AT(WINBIO_BIR_HEADER, PatronHeaderVersion, 3);
WYN_AT(WINBIO_BIR_HEADER, DataFlags, 4);
WYN_AT(WINBIO_BIR_HEADER, Type, 8);
WYN_AT(WINBIO_BIR_HEADER, Subtype, 12);
WYN_AT(WINBIO_BIR_HEADER, Purpose, 13);
WYN_AT(WINBIO_BIR_HEADER, DataQuality, 14);
WYN_AT(WINBIO_BIR_HEADER, CreationDate, 16);
WYN_AT(WINBIO_BIR_HEADER, ValidityPeriod.BeginDate, 24);
WYN_AT(WINBIO_BIR_HEADER, ValidityPeriod.EndDate, 32);
WYN_AT(WINBIO_BIR_HEADER, BiometricDataFormat, 40);
WYN_AT(WINBIO_BIR_HEADER, ProductId, 44);
WYN_PIN(WINBIO_BDB_ANSI_381_HEADER, 40, 8);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, RecordLength, 0);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, FormatIdentifier, 8);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, VersionNumber, 12);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, ProductId, 16);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, CaptureDeviceId, 20);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, ImageAcquisitionLevel, 22);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, HorizontalScanResolution, 24);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, VerticalScanResolution, 26);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, HorizontalImageResolution, 28);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, VerticalImageResolution, 30);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, ElementCount, 32);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, ScaleUnits, 33);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, PixelDepth, 34);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, ImageCompressionAlg, 35);
WYN_AT(WINBIO_BDB_ANSI_381_HEADER, Reserved, 36);
WYN_PIN(WINBIO_BDB_ANSI_381_RECORD, 16, 4);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, BlockLength, 0);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, HorizontalLineLength, 4);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, VerticalLineLength, 6);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, Position, 8);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, CountOfViews, 9);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, ViewNumber, 10);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, ImageQuality, 11);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, ImpressionType, 12);
WYN_AT(WINBIO_BDB_ANSI_381_RECORD, Reserved, 13);
WYN_PIN(WINBIO_BSP_SCHEMA, 1052, 4);
WYN_AT(WINBIO_BSP_SCHEMA, BiometricFactor, 0);
WYN_AT(WINBIO_BSP_SCHEMA, BspId, 4);
WYN_AT(WINBIO_BSP_SCHEMA, Description, 20);
WYN_AT(WINBIO_BSP_SCHEMA, Vendor, 532);
WYN_AT(WINBIO_BSP_SCHEMA, Version, 1044);
WYN_PIN(WINBIO_UNIT_SCHEMA, 2588, 4);
WYN_AT(WINBIO_UNIT_SCHEMA, UnitId, 0);
WYN_AT(WINBIO_UNIT_SCHEMA, PoolType, 4);
WYN_AT(WINBIO_UNIT_SCHEMA, BiometricFactor, 8);
WYN_AT(WINBIO_UNIT_SCHEMA, SensorSubType, 12);
WYN_AT(WINBIO_UNIT_SCHEMA, Capabilities, 16);
WYN_AT(WINBIO_UNIT_SCHEMA, DeviceInstanceId, 20);
WYN_AT(WINBIO_UNIT_SCHEMA, Description, 532);
WYN_AT(WINBIO_UNIT_SCHEMA, Manufacturer, 1044);
WYN_AT(WINBIO_UNIT_SCHEMA, Model, 1556);
WYN_AT(WINBIO_UNIT_SCHEMA, SerialNumber, 2068);
WYN_AT(WINBIO_UNIT_SCHEMA, FirmwareVersion, 2580);
WYN_PIN(WINBIO_STORAGE_SCHEMA, 1064, 4);
WYN_AT(WINBIO_STORAGE_SCHEMA, BiometricFactor, 0);
WYN_AT(WINBIO_STORAGE_SCHEMA, DatabaseId, 4);
WYN_AT(WINBIO_STORAGE_SCHEMA, DataFormat, 20);
WYN_AT(WINBIO_STORAGE_SCHEMA, Attributes, 36);
WYN_AT(WINBIO_STORAGE_SCHEMA, FilePath, 40);
WYN_AT(WINBIO_STORAGE_SCHEMA, ConnectionString, 552);
WYN_PIN(WINBIO_EVENT, 92, 4);
WYN_AT(WINBIO_EVENT, Type, 0);
WYN_AT(WINBIO_EVENT, Parameters.Unclaimed.UnitId, 4);
WYN_AT(WINBIO_EVENT, Parameters.Unclaimed.RejectDetail, 8);
WYN_AT(WINBIO_EVENT, Parameters.UnclaimedIdentify.UnitId, 4);
WYN_AT(WINBIO_EVENT, Parameters.UnclaimedIdentify.Identity, 8);
WYN_AT(WINBIO_EVENT, Parameters.UnclaimedIdentify.SubFactor, 84);
WYN_AT(WINBIO_EVENT, Parameters.UnclaimedIdentify.RejectDetail, 88);
WYN_AT(WINBIO_EVENT, Parameters.Error.ErrorCode, 4);
WYN_PIN(WINBIO_EXTENDED_UNIT_STATUS, 8, 4);
WYN_AT(WINBIO_EXTENDED_UNIT_STATUS, Availability, 0);
WYN_AT(WINBIO_EXTENDED_UNIT_STATUS, ReasonCode, 4);
WYN_PIN(WINBIO_EXTENDED_ENROLLMENT_STATUS, 72, 4);
WYN_AT(WINBIO_EXTENDED_ENROLLMENT_STATUS, RejectDetail, 4);
WYN_AT(WINBIO_EXTENDED_ENROLLMENT_STATUS, PercentComplete, 8);
WYN_AT(WINBIO_EXTENDED_ENROLLMENT_STATUS, Factor, 12);
WYN_AT(WINBIO_EXTENDED_ENROLLMENT_STATUS, SubFactor, 16);
WYN_AT(WINBIO_EXTENDED_ENROLLMENT_STATUS, Specific.Fingerprint.GeneralSamples, 20);
WYN_AT(WINBIO_EXTENDED_ENROLLMENT_STATUS, Specific.Fingerprint.RightEdge, 40);
WYN_AT(WINBIO_EXTENDED_ENROLLMENT_STATUS, Specific.Iris.Distance, 68);
WYN_PIN(WINBIO_PROTECTION_POLICY, 240, 8);
WYN_AT(WINBIO_PROTECTION_POLICY, Version, 0);
WYN_AT(WINBIO_PROTECTION_POLICY, Identity, 4);
WYN_AT(WINBIO_PROTECTION_POLICY, DatabaseId, 80);
WYN_AT(WINBIO_PROTECTION_POLICY, UserState, 96);
WYN_AT(WINBIO_PROTECTION_POLICY, PolicySize, 104);
WYN_AT(WINBIO_PROTECTION_POLICY, Policy, 112);
WYN_PIN(WINBIO_ASYNC_RESULT, 360, 8);
WYN_AT(WINBIO_ASYNC_RESULT, SessionHandle, 0);
WYN_AT(WINBIO_ASYNC_RESULT, Operation, 4);
WYN_AT(WINBIO_ASYNC_RESULT, SequenceNumber, 8);
WYN_AT(WINBIO_ASYNC_RESULT, TimeStamp, 16);
WYN_AT(WINBIO_ASYNC_RESULT, ApiStatus, 24);
WYN_AT(WINBIO_ASYNC_RESULT, UnitId, 28);
WYN_AT(WINBIO_ASYNC_RESULT, UserData, 32);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.Verify.Match, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.Verify.RejectDetail, 44);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.Identify.Identity, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.Identify.SubFactor, 116);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.Identify.RejectDetail, 120);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnrollBegin.SubFactor, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnrollCapture.RejectDetail, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnrollCommit.Identity, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnrollCommit.IsNewTemplate, 116);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumEnrollments.Identity, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumEnrollments.SubFactorCount, 120);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumEnrollments.SubFactorArray, 128);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.CaptureSample.Sample, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.CaptureSample.SampleSize, 48);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.CaptureSample.RejectDetail, 56);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.DeleteTemplate.Identity, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.DeleteTemplate.SubFactor, 116);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProperty.PropertyType, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProperty.PropertyId, 44);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProperty.Identity, 48);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProperty.SubFactor, 124);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProperty.PropertyBufferSize, 128);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProperty.PropertyBuffer, 136);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.SetProperty.PropertyType, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.SetProperty.PropertyBuffer, 136);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetEvent.Event, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.Component, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.ControlCode, 44);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.OperationStatus, 48);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.SendBuffer, 56);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.SendBufferSize, 64);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.ReceiveBuffer, 72);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.ReceiveBufferSize, 80);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.ControlUnit.ReceiveDataSize, 88);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumServiceProviders.BspCount, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumServiceProviders.BspSchemaArray, 48);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumBiometricUnits.UnitCount, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumBiometricUnits.UnitSchemaArray, 48);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumDatabases.StorageCount, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnumDatabases.StorageSchemaArray, 48);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.EnrollSelect.SelectorValue, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.MonitorPresence.ChangeType, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.MonitorPresence.PresenceCount, 48);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.MonitorPresence.PresenceArray, 56);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProtectionPolicy.Identity, 40);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.GetProtectionPolicy.Policy, 120);
WYN_AT(WINBIO_ASYNC_RESULT, Parameters.NotifyUnitStatusChange.ExtendedStatus, 40);

#undef WYN_PIN
#undef WYN_AT

// ---------------------------------------------------------------------------------------------
// Helpers that turn records into the library's text
// ---------------------------------------------------------------------------------------------

namespace wyn {

// The text of a WINBIO_STRING, up to the first NUL, at most 256 units; units copied as they are.
std::u16string WinBioStringToText(const WINBIO_STRING& buffer);
// Zeroes the buffer, then copies the text in; a text over 256 units is cut at 256.
void TextToWinBioString(WINBIO_STRING& buffer, std::u16string_view text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case digits.
std::u16string GUIDToText(const WINBIO_GUID& guid);
// The braced form without its braces.
std::u16string GUIDToBareText(const WINBIO_GUID& guid);
// Parses the 38-character braced form (digits in either case); raises Exception
// "'%s' is not a valid GUID value" for anything else.
WINBIO_GUID TextToGUID(std::u16string_view text);
// Non-raising form of TextToGUID.
bool TryTextToGUID(std::u16string_view text, WINBIO_GUID& guid) noexcept;
inline constexpr WINBIO_GUID NullGUID{};
std::u16string UnitDeviceInstanceId(const WINBIO_UNIT_SCHEMA& unit);
// Standard SID text ("S-1-5-18"); empty text for a malformed SID. Never reads past Data.
std::u16string AccountSidToText(const WINBIO_ACCOUNT_SID& sid);

}  // namespace wyn

// The platform seam: everything the library, the service and the demo need from the operating
// system. Windows supplies it natively (win32/); POSIX systems get equivalents (posix/) that keep
// the Windows semantics the callers were written against. CMake picks one backend; nothing above
// this header knows which.
//
// Contract, for both backends:
//  - Text crosses the seam as UTF-16. Paths are Windows-style; on POSIX they are mapped into the
//    machine root (see NativePath).
//  - No function here raises except where stated (the registry's reads and writes).
//  - Every function may be called from any thread; none keeps per-thread state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wyn::platform {

// ---------------------------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------------------------

// Lossless for valid input; an unpaired surrogate becomes U+FFFD in UTF-8.
std::string ToUtf8(std::u16string_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::u16string FromUtf8(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Module loading
// ---------------------------------------------------------------------------------------------

using ModuleHandle = std::uintptr_t;  // 0: none

// Loads a shared library by file name (LoadLibraryW; POSIX: dlopen RTLD_NOW, and a name "X.dll"
// that cannot be loaded as given is tried as "libX.so"). A bare name is looked for beside the
// library that holds this code, beside the program and in its install's lib folder before the
// system's search path (Windows: the system's DLL search order). Returns 0 on failure.
ModuleHandle LoadModule(std::u16string_view fileName) noexcept;
// Address of an exported function by its exact ASCII name, or nullptr.
void* ModuleSymbol(ModuleHandle module, const char* name) noexcept;
// Releases a module; 0 is ignored.
void ReleaseModule(ModuleHandle module) noexcept;

// ---------------------------------------------------------------------------------------------
// Registry (HKEY_LOCAL_MACHINE)
// ---------------------------------------------------------------------------------------------

// Raw value types, numbered as the Windows registry numbers them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// Access masks, as on Windows. A handle opened with KEY_WRITE alone cannot read values: reads
// fail and ValueExists answers false, exactly as on Windows.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// The data type of a value, as the registry object reports it.
enum class RegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

struct RegistryValue {
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;  // kRegSz: UTF-16LE including the NUL; kRegDword: 4 bytes LE
};

// A registry object over HKEY_LOCAL_MACHINE with at most one open key, in the manner of the
// class library's registry object the system's algorithms are written against.
//
// Key paths: a path starting with "\" is taken from the root; any other path is taken relative to
// the open key, or from the root when none is open. Empty components (a trailing "\") are
// ignored. Names compare without regard to case; the case given at creation is kept.
// Subkeys enumerate sorted by name without regard to case ("0","1","10","2","5","abc"); values
// enumerate in creation order (overwriting a value keeps its place).
//
// On POSIX the store is one SQLite file "<machine root>/registry.db" shared by the service and
// every application; every write is one transaction. The store is never created implicitly: when
// it is missing every open fails (see CreateMachineStore).
class Registry {
 public:
  // `access` is the mask used by OpenKey (KEY_ALL_ACCESS by default, as the class library does).
  explicit Registry(std::uint32_t access = kKeyAllAccess);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  std::uint32_t Access() const noexcept;
  void SetAccess(std::uint32_t access) noexcept;

  // Opens `key` with Access(), creating the missing keys of the path when `canCreate`. On success
  // the key becomes the open key (closing the previous one). False when it cannot be opened.
  bool OpenKey(std::u16string_view key, bool canCreate);
  // Opens `key` with KEY_READ, never creating it.
  bool OpenKeyReadOnly(std::u16string_view key);
  // Creates `key` (with its missing parents) without opening it; raises ERegistryException
  // "Failed to create key %s" when it cannot.
  void CreateKey(std::u16string_view key);
  // Whether `key` exists (path rules above); never changes the open key.
  bool KeyExists(std::u16string_view key);
  // Deletes `key` with its whole subtree. False when it does not exist or cannot be deleted.
  bool DeleteKey(std::u16string_view key);
  // Closes the open key, if any.
  void CloseKey() noexcept;
  // Whether a key is open, and its path from the root as given when opened.
  bool HasCurrentKey() const noexcept;
  std::u16string CurrentPath() const;

  // The following work on the open key; with none open they behave as on a key that cannot be
  // read or written.
  bool ValueExists(std::u16string_view name);
  RegDataType GetDataType(std::u16string_view name);  // rdUnknown when missing or unreadable
  std::vector<std::u16string> GetValueNames();
  std::vector<std::u16string> GetKeyNames();

  // Reads raise ERegistryException: "Failed to get data for '%s'" when the value is missing or
  // the key cannot be read, "Invalid data type for '%s'" when the type does not fit.
  std::int32_t ReadInteger(std::u16string_view name);   // kRegDword
  std::u16string ReadString(std::u16string_view name);  // kRegSz or kRegExpandSz, to the NUL
  std::optional<RegistryValue> ReadValue(std::u16string_view name);  // raw; nullopt when absent

  // Writes raise ERegistryException "Failed to set data for '%s'" when the key cannot be
  // written.
  void WriteInteger(std::u16string_view name, std::int32_t value);
  void WriteString(std::u16string_view name, std::u16string_view value);
  void WriteExpandString(std::u16string_view name, std::u16string_view value);
  void WriteBinaryData(std::u16string_view name, const void* data, std::size_t size);
  void WriteValue(std::u16string_view name, const RegistryValue& value);
  bool DeleteValue(std::u16string_view name);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Makes sure the machine-wide store exists and can be used (POSIX: creates the machine root and
// an empty registry.db; Windows: nothing to do). False when it cannot.
bool CreateMachineStore();

// ---------------------------------------------------------------------------------------------
// Security
// ---------------------------------------------------------------------------------------------

// Standard text form of a binary SID ("S-1-5-18"). Reads at most `maxBytes` bytes; empty text
// when the SID is malformed (revision not 1, more than 15 sub-authorities, or longer than
// `maxBytes`).
std::u16string SidToText(const std::uint8_t* sid, std::size_t maxBytes);

// Binary SID of the calling user (POSIX: S-1-22-1-<uid>); empty on failure.
std::vector<std::uint8_t> CurrentUserSid();

// ---------------------------------------------------------------------------------------------
// System messages
// ---------------------------------------------------------------------------------------------

// The system's message text for a result code (FormatMessageW; POSIX: a built-in table of common
// Win32 and COM codes), as the system gives it; empty text when the system knows none.
std::u16string SystemMessageText(std::uint32_t code);

// ---------------------------------------------------------------------------------------------
// Files and environment
// ---------------------------------------------------------------------------------------------

// The native path for a Windows-style path. Windows: the path itself. POSIX: "C:\X\Y" maps to
// "<root>/drive_c/X/Y" (drive letter lower-cased, any drive), "\X" to "<root>/drive_c/X"; a path
// that already starts with "/" passes unchanged; a relative path has its "\" turned into "/".
std::u16string NativePath(std::u16string_view path);
// The machine root (POSIX: WYNBIO_ROOT, default /var/lib/wynbiometrics; Windows: empty).
std::u16string MachineRoot();

bool FileExists(std::u16string_view path);  // path as for NativePath; a folder is not a file
bool RemoveFile(std::u16string_view path);  // true when a file was deleted
// Environment variable; nullopt when unset. POSIX: "windir" is never set by the system.
std::optional<std::u16string> GetEnv(std::u16string_view name);
// Folder for temporary files (Windows: TEMP; POSIX: TEMP, else TMPDIR, else /tmp).
std::u16string TempFolder();
// Full path of the running executable.
std::u16string ExecutablePath();

// ---------------------------------------------------------------------------------------------
// Processes
// ---------------------------------------------------------------------------------------------

// The command line that stops or starts the biometric service. Windows: "net stop WbioSrvc" /
// "net start WbioSrvc", net.exe named by its full path in the system folder (quoted). POSIX:
// "<directory of the executable>/wbiosrvc stop" / "... start", quoted by Windows command-line rules
// when the path holds spaces; when no wbiosrvc is there, the one in the bin folder of the install
// the library belongs to, else of the install it was built for, if there is one.
std::u16string ServiceCommandLine(bool start);

// Whether the biometric framework is this project's own service, whose sensor control codes
// (winbio_api.h) clients may send: true on POSIX; false on Windows, where a vendor's sensor
// adapter would take the same codes for codes of its own.
bool FrameworkIsOwnService() noexcept;

// Splits a command line by Windows rules (CommandLineToArgvW: quotes, backslashes before quotes).
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

struct RunResult {
  bool started = false;        // false: the program could not be started
  std::uint32_t exitCode = 0;  // valid when started
  // When not started: the system's error code (Windows: GetLastError; POSIX: errno) and its text.
  std::uint32_t systemError = 0;
  std::u16string systemErrorText;
};

// Runs a command line with no window (never through a shell) and waits for it to end, calling
// `pumpMessages` (when given) whenever the caller's messages may need processing, at least every
// 50 ms. Windows: CreateProcessW + MsgWaitForMultipleObjects. POSIX: the first argument is the
// program (looked up in PATH when it has no "/"), posix_spawn, waitpid loop.
RunResult RunCommand(std::u16string_view commandLine,
                     const std::function<void()>& pumpMessages = {});

void SleepMs(std::uint32_t milliseconds);

}  // namespace wyn::platform

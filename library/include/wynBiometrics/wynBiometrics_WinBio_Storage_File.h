// The file-backed storage: one database file per template database, by default in the system's
// WINBIODATABASE folder.
#pragma once

#include "wynBiometrics/wynBiometrics_Export.h"

#include <string>
#include <string_view>

#include "wynBiometrics/wynBiometrics_WinBio_Storage.h"

namespace wyn {

class WYN_API TwynBiometrics_Storage_File_Options : public TPersistent {
 public:
  // Path starts as the "windir" environment variable (read once, here) followed by
  // "\SYSTEM32\WINBIODATABASE\".
  TwynBiometrics_Storage_File_Options();
  ~TwynBiometrics_Storage_File_Options() override;
  std::u16string ClassName() const override { return u"TwynBiometrics_Storage_File_Options"; }

  // Copies all four properties from another file options object; refuses any other source.
  void Assign(const TPersistent& aSource) override;

  const std::u16string& Extension() const { return FExtension; }
  void SetExtension(std::u16string_view Value) { FExtension = Value; }
  const std::u16string& Path() const { return FPath; }
  void SetPath(std::u16string_view Value) { FPath = Value; }
  bool Remote() const { return FRemote; }
  void SetRemote(bool Value) { FRemote = Value; }
  bool Removable() const { return FRemovable; }
  void SetRemovable(bool Value) { FRemovable = Value; }

 private:
  std::u16string FExtension;
  std::u16string FPath;
  bool FRemote = false;
  bool FRemovable = false;
};

class WYN_API TwynBiometrics_WinBio_Storage_File : public TwynBiometrics_WinBio_Storage {
 public:
  explicit TwynBiometrics_WinBio_Storage_File(TComponent* aOwner = nullptr);
  ~TwynBiometrics_WinBio_Storage_File() override;

  TwynBiometrics_Storage_File_Options& FileOptions() { return FFileOptions; }
  const TwynBiometrics_Storage_File_Options& FileOptions() const { return FFileOptions; }
  void SetFileOptions(const TwynBiometrics_Storage_File_Options& Value);

  // Always empty.
  std::u16string GetConnectionString() override;
  // Path, one "\", aDatabaseId unchanged, Extension.
  std::u16string GetFilePath(const std::u16string& aDatabaseId) override;
  // 1, plus 0x20000 when Remote, plus 0x10000 when Removable.
  ULONG GetStorageType() override;

 private:
  TwynBiometrics_Storage_File_Options FFileOptions;
};

}  // namespace wyn

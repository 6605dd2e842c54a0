/*
 * Supplies what the general storage needs to register a database kept in a file: its path, its
 * type flags and an empty connection string. The base class asks for these while adding a
 * database, so changed options affect later additions, not existing registrations.
 */
#include "wynBiometrics/wynBiometrics_WinBio_Storage_File.h"

#include "wyn/platform.h"

namespace wyn {

// ---------------------------------------------------------------------------------------------
// File options
// ---------------------------------------------------------------------------------------------

TwynBiometrics_Storage_File_Options::TwynBiometrics_Storage_File_Options()
    : FExtension(u".DAT"),
      FPath(platform::GetEnv(u"windir").value_or(std::u16string()) +
            u"\\SYSTEM32\\WINBIODATABASE\\") {}

TwynBiometrics_Storage_File_Options::~TwynBiometrics_Storage_File_Options() = default;

void TwynBiometrics_Storage_File_Options::Assign(const TPersistent& aSource) {
  // A source of another class gives null here and is passed on to the base class.
  if (const auto* source = dynamic_cast<const TwynBiometrics_Storage_File_Options*>(&aSource)) {
    FExtension = source->FExtension;
    FPath = source->FPath;
    FRemote = source->FRemote;
    FRemovable = source->FRemovable;
    return;
  }
  TPersistent::Assign(aSource);
}

// ---------------------------------------------------------------------------------------------
// File storage
// ---------------------------------------------------------------------------------------------

TwynBiometrics_WinBio_Storage_File::TwynBiometrics_WinBio_Storage_File(TComponent* aOwner)
    : TwynBiometrics_WinBio_Storage(aOwner) {}

TwynBiometrics_WinBio_Storage_File::~TwynBiometrics_WinBio_Storage_File() = default;

void TwynBiometrics_WinBio_Storage_File::SetFileOptions(
    const TwynBiometrics_Storage_File_Options& Value) {
  FFileOptions.Assign(Value);
}

std::u16string TwynBiometrics_WinBio_Storage_File::GetConnectionString() {
  return std::u16string();
}

// Path "D:\DB", id "AB12" and extension ".DAT" give "D:\DB\AB12.DAT". The backslash is added only
// when missing, but the extension must bring its own dot.
std::u16string TwynBiometrics_WinBio_Storage_File::GetFilePath(const std::u16string& aDatabaseId) {
  std::u16string path = FFileOptions.Path();
  if (path.empty() || path.back() != u'\\') {
    path += u'\\';
  }
  return path + aDatabaseId + FFileOptions.Extension();
}

// The flags are combined with the type by OR, so a database can be both remote and removable.
ULONG TwynBiometrics_WinBio_Storage_File::GetStorageType() {
  ULONG type = WINBIO_DATABASE_TYPE_FILE;
  if (FFileOptions.Remote()) {
    type |= WINBIO_DATABASE_FLAG_REMOTE;
  }
  if (FFileOptions.Removable()) {
    type |= WINBIO_DATABASE_FLAG_REMOVABLE;
  }
  return type;
}

}  // namespace wyn

// Reading one value of an initialisation file the way the system's profile-string reader does.
#pragma once

#include <string>
#include <string_view>

namespace wyn::demo {

// The value of aKey in section aSection of the initialisation file aPath, or aDefault when the
// file cannot be read or holds no such section or key. Never raises.
//
// The file is UTF-8 (a byte-order mark is skipped) or UTF-16LE with its byte-order mark. Lines
// end with LF, CR LF or CR. A section starts with a line "[name]"; a key line is "name=value".
// Section and key names compare without regard to case (ASCII letters) and with blanks around
// them ignored; the first section and the first key of that name count. The value has blanks
// around it removed, and one pair of quotes (" or ') around the whole value. Lines that are
// neither, and those starting with ';', are skipped. Files over 16 MiB count as unreadable.
std::u16string ReadIniString(const std::u16string& aPath, std::u16string_view aSection,
                             std::u16string_view aKey, std::u16string_view aDefault);

// The path of a program's settings file: aExecutablePath with the extension of its file name
// replaced by ".ini", or ".ini" appended when the file name has none.
std::u16string SettingsFilePath(const std::u16string& aExecutablePath);

}  // namespace wyn::demo

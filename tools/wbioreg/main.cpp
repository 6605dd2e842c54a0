// wbioreg: the machine store (HKEY_LOCAL_MACHINE) for users and scripts, as `reg` does it.
//   wbioreg query  KEY [/v NAME | /ve] [/s]
//   wbioreg add    KEY [/v NAME | /ve] [/t REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY] [/d DATA]
//   [/f] wbioreg delete KEY [/v NAME | /ve | /va] [/f] wbioreg export KEY FILE [/y]
// KEY starts with HKLM\ or HKEY_LOCAL_MACHINE\. Options may be written /v or -v.
#include <strings.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "help_all.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace {

using wyn::platform::FromUtf8;
using wyn::platform::Registry;
using wyn::platform::ToUtf8;

// Turns a reg-style command line into one operation on the machine store. main rewrites the slash
// switches, parses them, and reduces the key to a store path and the value switches to an optional
// name. The branch of the chosen subcommand then makes its own Registry, with read or with read
// and write access. query and export walk the key tree by recursion over that single Registry, so
// the open key changes as they descend. Failures go through Fail, including a wyn::Exception
// thrown during the operation.
constexpr int kOk = 0;
constexpr int kFailed = 1;

// Gives the path below the machine root with a leading backslash: HKLM\Software and
// hkey_local_machine\Software both become \Software. Case is ignored in the prefix only; the rest
// is passed on as typed. The root itself gives a lone backslash, which PrintKey and ExportKey test
// for when they join child names. Any other start gives nullopt, which main reports as an invalid
// key.
std::optional<std::u16string> KeyPath(const std::string& key) {
  for (const char* prefix : {"HKLM\\", "HKEY_LOCAL_MACHINE\\"}) {
    const std::string p = prefix;
    // The prefix compared includes its backslash, so HKLMX\Software does not pass as a key below
    // HKLM.
    if (key.size() >= p.size() && strncasecmp(key.c_str(), p.c_str(), p.size()) == 0) {
      return u"\\" + FromUtf8(key.substr(p.size()));
    }
  }
  if (strcasecmp(key.c_str(), "HKLM") == 0 || strcasecmp(key.c_str(), "HKEY_LOCAL_MACHINE") == 0) {
    return u"\\";
  }
  return std::nullopt;
}

const char* TypeName(std::uint32_t type) {
  switch (type) {
    case wyn::platform::kRegSz:
      return "REG_SZ";
    case wyn::platform::kRegExpandSz:
      return "REG_EXPAND_SZ";
    case wyn::platform::kRegDword:
      return "REG_DWORD";
    case wyn::platform::kRegBinary:
      return "REG_BINARY";
    // A type without a case above is shown as REG_NONE, while Text still prints its bytes as hex.
    default:
      return "REG_NONE";
  }
}

// Renders the raw bytes the way query shows them: strings as UTF-8, a DWORD as unpadded hex after
// 0x, the rest as upper-case hex pairs. ExportKey uses it for REG_SZ only, because a .reg file
// writes the other types in its own forms.
std::string Text(const wyn::platform::RegistryValue& value) {
  // The longest text formatted here is 0xffffffff, 11 bytes with its terminator.
  char buffer[16];
  switch (value.type) {
    case wyn::platform::kRegSz:
    case wyn::platform::kRegExpandSz: {
      std::u16string text;
      // Each character is two bytes, low byte first: AC 20 becomes U+20AC. The i + 1 bound drops
      // an odd last byte, and the first zero character ends the text, so a stored terminator is
      // not printed.
      for (std::size_t i = 0; i + 1 < value.data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
        if (c == 0) {
          break;
        }
        text.push_back(c);
      }
      return ToUtf8(text);
    }
    case wyn::platform::kRegDword: {
      std::uint32_t v = 0;
      // Assembles the number low byte first whatever the host's byte order: 10 27 00 00 gives
      // 0x2710. With fewer than four bytes the missing high ones stay zero; bytes after the fourth
      // are ignored.
      for (std::size_t i = 0; i < 4 && i < value.data.size(); ++i) {
        v |= static_cast<std::uint32_t>(value.data[i]) << (8 * i);
      }
      std::snprintf(buffer, sizeof buffer, "0x%x", v);
      return buffer;
    }
    default: {
      std::string hex;
      for (std::uint8_t b : value.data) {
        std::snprintf(buffer, sizeof buffer, "%02X", b);
        hex += buffer;
      }
      return hex;
    }
  }
}

std::string ValueLabel(const std::u16string& name) {
  return name.empty() ? "(Default)" : ToUtf8(name);
}

// Prints one key and, with recurse, everything below it, depth first. path addresses the store
// while shown is the text for the user, which keeps the root name as typed; both grow by the same
// child name at each level. only limits the output to one value name, where an empty name means
// the default value and nullopt means no limit.
void PrintKey(Registry& registry, const std::u16string& path, const std::string& shown,
              const std::optional<std::u16string>& only, bool recurse) {
  // main has already checked that the top key exists, so this mostly concerns subkeys: one that
  // does not open is left out with all below it, and the walk goes on.
  if (!registry.OpenKeyReadOnly(path)) {
    return;
  }
  std::printf("\n%s\n", shown.c_str());
  for (const std::u16string& name : registry.GetValueNames()) {
    if (only && *only != name) {
      continue;
    }
    if (const auto value = registry.ReadValue(name)) {
      std::printf("    %s    %s    %s\n", ValueLabel(name).c_str(), TypeName(value->type),
                  Text(*value).c_str());
    }
  }
  // The values are printed and the child names collected before any recursion, because the
  // recursive call opens another key on the same registry object.
  const std::vector<std::u16string> children = registry.GetKeyNames();
  for (const std::u16string& child : children) {
    const std::u16string childPath = (path == u"\\" ? path : path + u"\\") + child;
    const std::string childShown = shown + "\\" + ToUtf8(child);
    if (recurse) {
      PrintKey(registry, childPath, childShown, only, true);
    } else if (!only) {
      std::printf("%s\n", childShown.c_str());
    }
  }
}

// Writes a key as a .reg section and then its subkeys, each under its full path in brackets. An
// unnamed value is written as @. Keys that do not open and values that cannot be read are skipped
// without a message, so the rest is still exported.
void ExportKey(Registry& registry, const std::u16string& path, const std::string& shown,
               std::ostream& out) {
  if (!registry.OpenKeyReadOnly(path)) {
    return;
  }
  out << "\n[" << shown << "]\n";
  for (const std::u16string& name : registry.GetValueNames()) {
    const auto value = registry.ReadValue(name);
    if (!value) {
      continue;
    }
    std::string label = name.empty() ? "@" : "\"" + ToUtf8(name) + "\"";
    out << label << "=";
    if (value->type == wyn::platform::kRegSz) {
      std::string text;
      // Backslashes and quotes are escaped inside the quoted text, so C:\a is written as C:\\a.
      // Going byte by byte is enough, as no byte of a multi-byte UTF-8 character equals either of
      // them.
      for (char c : Text(*value)) {
        if (c == '\\' || c == '"') {
          text.push_back('\\');
        }
        text.push_back(c);
      }
      out << "\"" << text << "\"\n";
    } else if (value->type == wyn::platform::kRegDword) {
      char buffer[16];
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4 && i < value->data.size(); ++i) {
        v |= static_cast<std::uint32_t>(value->data[i]) << (8 * i);
      }
      // Unlike query, the .reg form has eight padded digits and no 0x: 1 becomes dword:00000001.
      std::snprintf(buffer, sizeof buffer, "%08x", v);
      out << "dword:" << buffer << "\n";
    } else {
      // Other types are written as their stored bytes; the 2 in hex(2) marks an expandable string,
      // which plain hex would turn into binary data on import.
      out << (value->type == wyn::platform::kRegExpandSz ? "hex(2):" : "hex:");
      char buffer[4];
      for (std::size_t i = 0; i < value->data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", value->data[i]);
        out << (i == 0 ? "" : ",") << buffer;
      }
      out << "\n";
    }
  }
  for (const std::u16string& child : registry.GetKeyNames()) {
    ExportKey(registry, (path == u"\\" ? path : path + u"\\") + child, shown + "\\" + ToUtf8(child),
              out);
  }
}

// Returns the exit code, so that callers can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "ERROR: %s\n", message.c_str());
  return kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // Named here: the arguments are parsed without the program's own (see below).
  CLI::App app{"Queries and edits the machine store (HKEY_LOCAL_MACHINE).", "wbioreg"};
  app.footer(
      "Exit codes: 0 done, 1 failed (the key or value does not exist, or cannot be "
      "written).");
  app.require_subcommand(1);
  std::string root;
  app.add_option("--root", root, "Machine root (default: WYNBIO_ROOT or /var/lib/wynbiometrics)");
  // The subcommands bind the same variables. They cannot disturb each other, since exactly one
  // subcommand is accepted per run.
  std::string key;
  std::string valueName;
  bool emptyName = false;
  bool all = false;
  bool recurse = false;
  bool force = false;
  std::string type = "REG_SZ";
  std::string data;
  std::string file;

  CLI::App* query = app.add_subcommand("query", "Show a key's values and subkeys");
  query->add_option("key", key, "HKLM\\...")->required();
  query->add_option("-v", valueName, "Only this value");
  query->add_flag("--ve", emptyName, "Only the default (unnamed) value");
  query->add_flag("-s", recurse, "All subkeys and their values");

  CLI::App* add = app.add_subcommand("add", "Add a key, or a value to a key");
  add->add_option("key", key, "HKLM\\...")->required();
  add->add_option("-v", valueName, "Value name");
  add->add_flag("--ve", emptyName, "The default (unnamed) value");
  add->add_option("-t", type, "REG_SZ, REG_EXPAND_SZ, REG_DWORD or REG_BINARY")
      ->check(CLI::IsMember({"REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_BINARY"}));
  add->add_option("-d", data, "Data");
  add->add_flag("-f", force, "Overwrite without asking");

  CLI::App* del = app.add_subcommand("delete", "Delete a key, or values of a key");
  del->add_option("key", key, "HKLM\\...")->required();
  del->add_option("-v", valueName, "Value name");
  del->add_flag("--ve", emptyName, "The default (unnamed) value");
  del->add_flag("--va", all, "Every value of the key");
  del->add_flag("-f", force, "Delete without asking");

  CLI::App* exp = app.add_subcommand("export", "Write a key and its subkeys to a .reg file");
  exp->add_option("key", key, "HKLM\\...")->required();
  exp->add_option("file", file, "File to write")->required();
  exp->add_flag("-y", force, "Overwrite an existing file");

  // reg's switches (/v, /ve, /t ...) become options; anything else, such as a file path that
  // starts with "/", stays an argument.
  std::vector<std::string> args;
  // Walks argv backwards because CLI11's parse takes a vector in reverse order, with the first
  // argument last.
  for (int i = argc - 1; i >= 1; --i) {
    std::string arg = argv[i];
    std::string lower = arg;
    for (char& c : lower) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const char* sw : {"/v", "/ve", "/va", "/s", "/t", "/d", "/f", "/y"}) {
      if (lower == sw) {
        // One letter makes a short option and two make a long one: /V becomes -v and /VE becomes
        // --ve.
        arg = (lower.size() == 2 ? "-" : "--") + lower.substr(1);
      }
    }
    args.push_back(arg);
  }
  wyn::tools::AddHelpAll(app, "wbioreg");
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    // CLI11 also throws for a help request, for which exit returns 0; real usage errors all end
    // with code 2.
    return app.exit(e) == 0 ? kOk : 2;
  }
  if (!root.empty()) {
    ::setenv("WYNBIO_ROOT", root.c_str(), 1);
  }
  const std::optional<std::u16string> path = KeyPath(key);
  if (!path) {
    return Fail("Invalid key name: the key must start with HKLM\\ or HKEY_LOCAL_MACHINE\\.");
  }
  // Three states matter below: nullopt when no value was named, an empty name for the default
  // value, and any other name. /ve wins over /v.
  const std::optional<std::u16string> name =
      emptyName ? std::optional<std::u16string>(u"")
                : (valueName.empty() ? std::nullopt : std::optional(FromUtf8(valueName)));
  try {
    if (*query) {
      Registry registry(wyn::platform::kKeyRead);
      if (!registry.KeyExists(*path)) {
        return Fail("The system was unable to find the specified registry key or value.");
      }
      PrintKey(registry, *path, key, name, recurse);
      return kOk;
    }
    if (*add) {
      Registry registry(wyn::platform::kKeyRead | wyn::platform::kKeyWrite);
      if (!registry.OpenKey(*path, true)) {
        return Fail("Access is denied (the store is missing or not writable).");
      }
      // With no value named, creating or opening the key was the whole job.
      if (!name) {
        std::printf("The operation completed successfully.\n");
        return kOk;
      }
      if (registry.ValueExists(*name) && !force) {
        return Fail("The value exists; give /f to overwrite it.");
      }
      if (type == "REG_DWORD") {
        std::size_t used = 0;
        unsigned long long number = 0;
        try {
          // Base 0 lets the prefix choose: 16, 0x10 and 020 all give sixteen. Missing data counts
          // as 0.
          number = std::stoull(data.empty() ? "0" : data, &used, 0);
        } catch (const std::exception&) {
          used = 0;
        }
        // The whole text must have been consumed, so 12abc stops after 2 of 5 characters and is
        // refused. A failed conversion leaves used at 0, which matches neither accepted length.
        if (used != (data.empty() ? 1 : data.size()) || number > 0xFFFFFFFFull) {
          return Fail("Invalid REG_DWORD data: " + data);
        }
        // The cast keeps the 32 bits: 0xFFFFFFFF is passed as -1.
        registry.WriteInteger(*name, static_cast<std::int32_t>(number));
      } else if (type == "REG_BINARY") {
        // Checked up front so that every pair converts below: 0a1F gives the bytes 0A and 1F.
        // Empty data passes and writes a value of no bytes.
        if (data.size() % 2 != 0 ||
            data.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return Fail("Invalid REG_BINARY data: give an even number of hexadecimal digits.");
        }
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < data.size(); i += 2) {
          bytes.push_back(static_cast<std::uint8_t>(std::stoi(data.substr(i, 2), nullptr, 16)));
        }
        registry.WriteBinaryData(*name, bytes.data(), bytes.size());
      } else if (type == "REG_EXPAND_SZ") {
        registry.WriteExpandString(*name, FromUtf8(data));
      } else {
        registry.WriteString(*name, FromUtf8(data));
      }
      std::printf("The operation completed successfully.\n");
      return kOk;
    }
    if (*del) {
      Registry registry(wyn::platform::kKeyRead | wyn::platform::kKeyWrite);
      // The key itself goes only when neither a value nor /va was given; otherwise it stays and
      // just its values are deleted.
      if (!name && !all) {
        if (!registry.DeleteKey(*path)) {
          return Fail("The system was unable to find the specified registry key.");
        }
      } else {
        if (!registry.OpenKey(*path, false)) {
          return Fail("The system was unable to find the specified registry key.");
        }
        if (all) {
          for (const std::u16string& value : registry.GetValueNames()) {
            registry.DeleteValue(value);
          }
        } else if (!registry.DeleteValue(*name)) {
          return Fail("The system was unable to find the specified registry value.");
        }
      }
      std::printf("The operation completed successfully.\n");
      return kOk;
    }
    if (*exp) {
      Registry registry(wyn::platform::kKeyRead);
      if (!registry.KeyExists(*path)) {
        return Fail("The system was unable to find the specified registry key.");
      }
      if (std::ifstream(file).good() && !force) {
        return Fail("The file exists; give /y to overwrite it.");
      }
      std::ofstream out(file, std::ios::trunc);
      out << "Windows Registry Editor Version 5.00\n";
      std::string shown = key;
      // Section names carry the full root name: HKLM\Software becomes HKEY_LOCAL_MACHINE\Software,
      // with the backslash kept by substr(4).
      if (shown.rfind("HKLM", 0) == 0) {
        shown = "HKEY_LOCAL_MACHINE" + shown.substr(4);
      }
      ExportKey(registry, *path, shown, out);
      if (!out.good()) {
        return Fail("The file cannot be written: " + file);
      }
      std::printf("The operation completed successfully.\n");
      return kOk;
    }
  } catch (const wyn::Exception& e) {
    return Fail(e.what());
  }
  return 2;
}

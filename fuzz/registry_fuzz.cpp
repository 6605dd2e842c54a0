// Registry values read back from the machine store. The first byte picks the mode:
//   'V'  "V<name>\n<type: u32 LE><data>": a value written with any type and bytes (as another
//        program may write them) reads back unchanged, also by a name in other ASCII case; its
//        data type, integer and string readings follow its type and size, a misfit raising the
//        registry's error; deleting it leaves nothing.
//   'S'  "S<file>": any bytes as the store file. Opening, walking every key and reading every
//        value, then writing, either works or raises the registry's error; nothing else escapes
//        and nothing crashes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "wyn/exception.h"
#include "wyn/platform.h"

namespace {

using wyn::platform::Registry;
using wyn::platform::RegistryValue;

constexpr char16_t kKey[] = u"\\Software\\Wynetic\\Fuzz";
constexpr std::size_t kMaxName = 64;
constexpr int kMaxKeysWalked = 64;

bool storeReplaced = false;

std::string StoreFile() {
  return wyn::fuzz::ScratchRoot() + "/registry.db";
}

void RemoveStore() {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    ::unlink((StoreFile() + suffix).c_str());
  }
}

void FreshStore() {
  RemoveStore();
  FUZZ_CHECK(wyn::platform::CreateMachineStore());
  storeReplaced = false;
}

template <class Read>
bool Raises(Read read) {
  try {
    read();
  } catch (const wyn::ERegistryException&) {
    return true;
  }
  return false;
}

void OneValue(const std::u16string& name, std::uint32_t type, std::vector<std::uint8_t> data) {
  if (storeReplaced) {
    FreshStore();
  }
  {
    Registry registry;
    registry.DeleteKey(kKey);
    FUZZ_CHECK(registry.OpenKey(kKey, true));
    registry.WriteValue(name, RegistryValue{type, data});
  }
  Registry registry(wyn::platform::kKeyRead);
  FUZZ_CHECK(registry.OpenKeyReadOnly(kKey));
  for (const std::u16string& asked : {name, wyn::fuzz::FlipCase(name)}) {
    const std::optional<RegistryValue> back = registry.ReadValue(asked);
    FUZZ_CHECK(back.has_value() && back->type == type && back->data == data);
    FUZZ_CHECK(registry.ValueExists(asked));
  }
  FUZZ_CHECK(registry.GetValueNames() == std::vector<std::u16string>{name});

  using wyn::platform::RegDataType;
  const RegDataType expectedType = type == wyn::platform::kRegSz ? RegDataType::rdString
                                   : type == wyn::platform::kRegExpandSz
                                       ? RegDataType::rdExpandString
                                   : type == wyn::platform::kRegDword  ? RegDataType::rdInteger
                                   : type == wyn::platform::kRegBinary ? RegDataType::rdBinary
                                                                       : RegDataType::rdUnknown;
  FUZZ_CHECK(registry.GetDataType(name) == expectedType);

  std::int32_t integer = 0;
  const bool integerRaised = Raises([&] { integer = registry.ReadInteger(name); });
  if (type == wyn::platform::kRegDword && data.size() == 4) {
    std::uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) {
      bits = bits << 8 | data[static_cast<std::size_t>(i)];
    }
    FUZZ_CHECK(!integerRaised && integer == static_cast<std::int32_t>(bits));
  } else {
    FUZZ_CHECK(integerRaised);
  }

  std::u16string text;
  const bool stringRaised = Raises([&] { text = registry.ReadString(name); });
  if (type == wyn::platform::kRegSz || type == wyn::platform::kRegExpandSz) {
    std::u16string expected;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
      const auto c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
      if (c == 0) {
        break;
      }
      expected.push_back(c);
    }
    FUZZ_CHECK(!stringRaised && text == expected);
  } else {
    FUZZ_CHECK(stringRaised);
  }

  Registry writer;
  FUZZ_CHECK(writer.OpenKey(kKey, false));
  FUZZ_CHECK(writer.DeleteValue(wyn::fuzz::FlipCase(name)));
  FUZZ_CHECK(!writer.ReadValue(name).has_value() && writer.GetValueNames().empty());
}

void Walk(Registry& registry, const std::u16string& path, int depth, int& keys) {
  if (depth > 6 || ++keys > kMaxKeysWalked || !registry.OpenKeyReadOnly(path)) {
    return;
  }
  for (const std::u16string& value : registry.GetValueNames()) {
    (void)registry.ReadValue(value);
    (void)registry.GetDataType(value);
    Raises([&] { (void)registry.ReadInteger(value); });
    Raises([&] { (void)registry.ReadString(value); });
  }
  for (const std::u16string& name : registry.GetKeyNames()) {
    Walk(registry, path + u"\\" + name, depth + 1, keys);
  }
}

void AnyStore(std::string_view file) {
  RemoveStore();
  storeReplaced = true;
  {
    std::ofstream out(StoreFile(), std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    FUZZ_CHECK(out.good());
  }
  try {
    Registry registry(wyn::platform::kKeyRead);
    int keys = 0;
    Walk(registry, u"\\", 0, keys);
  } catch (const wyn::ERegistryException&) {
  }
  try {
    Registry registry;
    if (registry.OpenKey(kKey, true)) {
      registry.WriteString(u"Written", u"after reading");
      registry.DeleteKey(kKey);
    }
  } catch (const wyn::ERegistryException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wyn::fuzz::ScratchRoot();
  FreshStore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input[0] == 'S') {
    AnyStore(input.substr(1));
    return 0;
  }
  if (input[0] != 'V') {
    return 0;
  }
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos || size - newline - 1 < 4) {
    return 0;
  }
  const std::u16string name =
      wyn::platform::FromUtf8(input.substr(1, std::min(newline - 1, kMaxName)));
  std::uint32_t type = 0;
  std::memcpy(&type, data + newline + 1, 4);
  OneValue(name, type, std::vector<std::uint8_t>(data + newline + 5, data + size));
  return 0;
}

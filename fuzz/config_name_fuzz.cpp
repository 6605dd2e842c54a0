// Configuration names of a sensor: the shared parser on every fuzzed line, and the library's
// storage as it reads them from the machine registry: AddUnit on a device whose Configurations key
// holds fuzzed subkey names (one a line, UTF-8), then RemoveUnit. Properties, from the storage's
// contract: the new configuration is named one more than the greatest number among the leading run
// of integer names (an optional sign, then decimal digits, within 32 bits) in the registry's order,
// or the storage reports an error when no number is left; it holds the database id; RemoveUnit
// takes away exactly it when it lies in that run; the storage never raises; nothing crashes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "wyn/configuration_name.h"
#include "wyn/exception.h"
#include "wyn/platform.h"
#include "wynBiometrics/wynBiometrics_WinBio_Storage.h"

namespace {

constexpr char16_t kDevice[] = u"ROOT\\WBIOFUZZ\\0000";
constexpr char16_t kConfigurations[] =
    u"\\System\\CurrentControlSet\\Enum\\ROOT\\WBIOFUZZ\\0000\\Device Parameters\\WinBio\\"
    u"Configurations";
constexpr WINBIO_GUID kDatabase = {
    0x3478E3EF, 0x0A0E, 0x40C5, {0x91, 0x79, 0xF9, 0x51, 0x44, 0xC4, 0x7C, 0xE1}};
constexpr std::int32_t kUnit = 7;
constexpr std::size_t kMaxNames = 12;
constexpr std::size_t kMaxNameLength = 24;

// A storage whose unit lookup needs no framework: every unit is the fuzzed device.
class Storage : public wyn::TwynBiometrics_WinBio_Storage {
 public:
  std::u16string GetDeviceInstanceId(std::int32_t) override { return kDevice; }
  std::u16string GetConnectionString() override { return {}; }
  std::u16string GetFilePath(const std::u16string&) override { return u"C:\\fuzz.bio"; }
  ULONG GetStorageType() override { return WINBIO_DATABASE_TYPE_FILE; }
};

// The contract's integer names, written independently of the storage's parser.
std::optional<std::int64_t> Number(std::u16string_view name) {
  std::size_t pos = (!name.empty() && (name[0] == u'+' || name[0] == u'-')) ? 1 : 0;
  if (pos == name.size()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (; pos < name.size(); ++pos) {
    if (name[pos] < u'0' || name[pos] > u'9') {
      return std::nullopt;
    }
    value = value * 10 + (name[pos] - u'0');
    if (value > (std::int64_t{1} << 32)) {
      return std::nullopt;
    }
  }
  if (name[0] == u'-') {
    value = -value;
  }
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return value;
}

std::u16string Decimal(std::int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::vector<std::u16string> KeyNames() {
  wyn::platform::Registry registry(wyn::platform::kKeyRead);
  FUZZ_CHECK(registry.OpenKeyReadOnly(kConfigurations));
  return registry.GetKeyNames();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  wyn::fuzz::ScratchRoot();
  FUZZ_CHECK(wyn::platform::CreateMachineStore());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wyn::platform::Registry;
  {
    Registry registry;
    registry.DeleteKey(kConfigurations);
    registry.CreateKey(kConfigurations);
    FUZZ_CHECK(registry.OpenKey(kConfigurations, false));
    std::size_t count = 0;
    for (std::string_view line :
         wyn::fuzz::SplitLines({reinterpret_cast<const char*>(data), size})) {
      // The shared parser itself, on the whole line, against the contract written out here.
      const std::u16string whole = wyn::platform::FromUtf8(line);
      const std::optional<std::int64_t> expected = Number(whole);
      const std::optional<std::int32_t> parsed = wyn::ParseConfigurationName(whole);
      FUZZ_CHECK(parsed.has_value() == expected.has_value() && (!parsed || *parsed == *expected));
      const std::u16string name = wyn::platform::FromUtf8(line.substr(0, kMaxNameLength));
      // A "\" would make a path of keys, an empty name no key at all.
      if (name.empty() || name.find(u'\\') != std::u16string::npos) {
        continue;
      }
      if (++count > kMaxNames) {
        break;
      }
      registry.CreateKey(name);
    }
  }

  // What the storage must find: the leading run of integer names in the registry's order.
  const std::vector<std::u16string> before = KeyNames();
  std::int64_t greatest = -1;
  for (const std::u16string& name : before) {
    const std::optional<std::int64_t> number = Number(name);
    if (!number) {
      break;
    }
    greatest = std::max(greatest, *number);
  }

  Storage storage;
  int added = 0;
  int removed = 0;
  std::u16string error;
  storage.SetOnAddUnit([&](wyn::TObject*, const WINBIO_GUID& id, std::int32_t unit) {
    FUZZ_CHECK(id == kDatabase && unit == kUnit);
    ++added;
  });
  storage.SetOnRemoveUnit([&](wyn::TObject*, const WINBIO_GUID&, std::int32_t) { ++removed; });
  storage.SetOnError(
      [&](wyn::TObject*, const std::u16string& text, std::int32_t) { error = text; });
  storage.AddUnit(kDatabase, kUnit);

  if (greatest == std::numeric_limits<std::int32_t>::max()) {
    FUZZ_CHECK(added == 0 && !error.empty());
    FUZZ_CHECK(KeyNames() == before);
    return 0;
  }
  FUZZ_CHECK(error.empty() && added == 1);
  const std::u16string created = Decimal(greatest + 1);
  {
    Registry registry(wyn::platform::kKeyRead);
    FUZZ_CHECK(registry.OpenKeyReadOnly(std::u16string(kConfigurations) + u"\\" + created));
    FUZZ_CHECK(registry.ReadString(u"DatabaseId") == wyn::GUIDToBareText(kDatabase));
  }

  // RemoveUnit looks through the same leading run; there the configuration just written is the
  // only one naming the database (the fuzzed keys have no values), so it alone goes.
  const std::vector<std::u16string> middle = KeyNames();
  int expectRemoved = 0;
  for (const std::u16string& name : middle) {
    if (!Number(name)) {
      break;
    }
    expectRemoved += name == created ? 1 : 0;
  }
  storage.RemoveUnit(kDatabase, kUnit);
  FUZZ_CHECK(error.empty() && removed == expectRemoved);
  FUZZ_CHECK(KeyNames().size() + static_cast<std::size_t>(removed) == middle.size());
  return 0;
}

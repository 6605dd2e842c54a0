#include "database_config.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "wyn/platform.h"
#include "wyn/registry_paths.h"

namespace wyn::service {

namespace {

constexpr char16_t kIdentifyFmrValue[] = u"IdentifyFalseMatchRate";
constexpr char16_t kVerifyFmrValue[] = u"VerifyFalseMatchRate";

std::string Percent(double fmr) {
  char text[32];
  std::snprintf(text, sizeof text, "%g %%", fmr * 100);
  return text;
}

// One threshold value: the default when absent, or when unusable (with a problem told).
double ReadRate(platform::Registry& registry, std::u16string_view name, double fallback,
                const std::string& database, std::vector<std::string>& problems) {
  const std::string what = "database " + database + ": " + platform::ToUtf8(name);
  if (!registry.ValueExists(name)) {
    return fallback;
  }
  const platform::RegDataType type = registry.GetDataType(name);
  if (type != platform::RegDataType::rdString && type != platform::RegDataType::rdExpandString) {
    problems.push_back(what + " is not text (a rate in percent, such as \"0.001\"); " +
                       Percent(fallback) + " is used");
    return fallback;
  }
  const std::u16string text = registry.ReadString(name);
  double fmr = 0;
  if (!ParseFalseMatchRate(text, fmr)) {
    problems.push_back(what + " '" + platform::ToUtf8(text) + "' is not a false match rate from " +
                       Percent(MatchThresholds::kStrictestFmr) + " to " +
                       Percent(MatchThresholds::kLoosestFmr) + "; " + Percent(fallback) +
                       " is used");
    return fallback;
  }
  return fmr;
}

}  // namespace

bool ParseFalseMatchRate(std::u16string_view text, double& fmr) {
  std::string ascii;
  for (const char16_t c : text) {
    if (c > 0x7f) {
      return false;
    }
    ascii.push_back(static_cast<char>(c));
  }
  while (!ascii.empty() && (ascii.back() == ' ' || ascii.back() == '\t')) {
    ascii.pop_back();
  }
  if (!ascii.empty() && ascii.back() == '%') {
    ascii.pop_back();
  }
  const char* begin = ascii.c_str();
  char* end = nullptr;
  const double percent = std::strtod(begin, &end);
  while (end != nullptr && (*end == ' ' || *end == '\t')) {
    ++end;
  }
  if (end == begin || end == nullptr || *end != '\0' || !std::isfinite(percent)) {
    return false;
  }
  const double value = percent / 100;
  if (!(value >= MatchThresholds::kStrictestFmr && value <= MatchThresholds::kLoosestFmr)) {
    return false;
  }
  fmr = value;
  return true;
}

MatchThresholds ReadMatchThresholds(const WINBIO_GUID& id, std::vector<std::string>& problems) {
  MatchThresholds thresholds;
  const std::u16string name = GUIDToText(id);
  try {
    platform::Registry registry(platform::kKeyRead);
    if (!registry.OpenKeyReadOnly(std::u16string(registry_paths::kDatabasesKey) + u"\\" + name)) {
      return thresholds;
    }
    const std::string database = platform::ToUtf8(name);
    thresholds.identifyFmr = ReadRate(registry, kIdentifyFmrValue,
                                      MatchThresholds::kDefaultIdentifyFmr, database, problems);
    thresholds.verifyFmr =
        ReadRate(registry, kVerifyFmrValue, MatchThresholds::kDefaultVerifyFmr, database, problems);
  } catch (const std::exception& e) {
    problems.push_back("database " + platform::ToUtf8(name) + ": its thresholds cannot be read (" +
                       e.what() + "); the defaults are used");
  }
  return thresholds;
}

bool WriteDatabaseFilePath(const WINBIO_GUID& id, const std::u16string& filePath) {
  try {
    platform::Registry registry(platform::kKeyWrite);
    if (!registry.OpenKey(std::u16string(registry_paths::kDatabasesKey) + u"\\" + GUIDToText(id),
                          false)) {
      return false;
    }
    registry.WriteString(registry_paths::kFilePathValue, filePath);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::u16string AutoDatabasePath(const WINBIO_GUID& id) {
  return u"\\SYSTEM32\\WINBIODATABASE\\" + GUIDToBareText(id) + u".DAT";
}

}  // namespace wyn::service

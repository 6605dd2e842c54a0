// wbiosensor: touches a virtual sensor of the running service.
//   wbiosensor touch --unit N|waiting (--finger KEY | --bad DETAIL) [--image FILE] [--wait]
// KEY is any text naming a physical finger ("alice-right-index"); the same text is the same
// finger. DETAIL is a reject detail, by number (1-10) or name (too-high, too-low, too-left,
// too-right, too-fast, too-slow, poor-quality, too-skewed, too-short, merge-failure). FILE is an
// 8-bit binary PGM image the sensor reports as what it saw. --unit waiting touches the unit an
// operation waits on now: when several do, one that holds the finger's template, else the lowest.
// A taken touch prints the unit that took it ("unit 2 took the touch"), and says so when that
// unit cannot match the finger because it was enrolled on another kind of sensor.
// Like a reader, the sensor takes a touch only for an operation waiting on that unit; a touch
// nothing takes within a moment is refused (exit code 5). With --wait the finger stays on the
// sensor until an operation takes it (or the command is interrupted).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "grey_image.h"
#include "help_all.h"
#include "wbio_channel.h"

namespace {

using namespace wyn::service;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotRunning = 3;
constexpr int kDenied = 4;
constexpr int kNotTaken = 5;

const std::map<std::string, WINBIO_REJECT_DETAIL> kDetails = {
    {"too-high", WINBIO_FP_TOO_HIGH},         {"too-low", WINBIO_FP_TOO_LOW},
    {"too-left", WINBIO_FP_TOO_LEFT},         {"too-right", WINBIO_FP_TOO_RIGHT},
    {"too-fast", WINBIO_FP_TOO_FAST},         {"too-slow", WINBIO_FP_TOO_SLOW},
    {"poor-quality", WINBIO_FP_POOR_QUALITY}, {"too-skewed", WINBIO_FP_TOO_SKEWED},
    {"too-short", WINBIO_FP_TOO_SHORT},       {"merge-failure", WINBIO_FP_MERGE_FAILURE},
};

std::optional<WINBIO_REJECT_DETAIL> ParseDetail(const std::string& text) {
  if (const auto it = kDetails.find(text); it != kDetails.end()) {
    return it->second;
  }
  if (!text.empty() && text.size() <= 2 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    const int value = std::stoi(text);
    if (value >= 1 && value <= 10) {
      return static_cast<WINBIO_REJECT_DETAIL>(value);
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Touches a virtual sensor of the biometric service."};
  app.footer(
      "Exit codes: 0 taken by an operation, 1 refused by the service, 2 bad usage or input, "
      "3 service not running, 4 not allowed, 5 nothing waited for the touch (no operation "
      "waits on that unit; start one first, or use --wait).");
  app.require_subcommand(1);
  std::string root;
  app.add_option("--root", root, "Machine root (default: WYNBIO_ROOT or /var/lib/wynbiometrics)");
  CLI::App* touch = app.add_subcommand("touch", "Put a finger (or a bad touch) on a sensor");
  std::string unitText;
  std::string finger;
  std::string bad;
  std::string imageFile;
  bool wait = false;
  // Unit ids count from 1; the message names no machine limit.
  const CLI::Validator unitId(
      [](const std::string& text) -> std::string {
        if (text == "waiting") {
          return {};
        }
        if (text.empty() || text.size() > 10 ||
            text.find_first_not_of("0123456789") != std::string::npos || std::stoull(text) == 0 ||
            std::stoull(text) > 0xFFFFFFFFull) {
          return "a unit id is 1, 2, ... (wbio units lists them), or waiting";
        }
        return {};
      },
      "UNIT");
  touch
      ->add_option("--unit", unitText,
                   "Unit id (1, 2, ...), or waiting: the unit an operation waits on")
      ->required()
      ->check(unitId);
  CLI::Option* fingerOption =
      touch->add_option("--finger", finger, "Text naming the finger (at most 256 bytes)");
  CLI::Option* badOption = touch->add_option("--bad", bad, "Reject detail of a bad touch");
  fingerOption->excludes(badOption);
  touch->add_option("--image", imageFile, "8-bit binary PGM image the sensor saw")
      ->check(CLI::ExistingFile);
  touch->add_flag("--wait", wait,
                  "Keep the finger on the sensor until an operation takes it (without it, a "
                  "touch nothing waits for is refused)");
  wyn::tools::AddHelpAll(app, "wbiosensor");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  if (!root.empty()) {
    ::setenv("WYNBIO_ROOT", root.c_str(), 1);
  }

  const unsigned unit = unitText == "waiting" ? 0u : static_cast<unsigned>(std::stoul(unitText));
  TouchRequest request;
  request.unitId = unit;
  request.wait = wait;
  if (fingerOption->count() != 0) {
    if (finger.empty() || finger.size() > kMaxFingerKey) {
      std::fprintf(stderr, "wbiosensor: the finger key must be 1 to %zu bytes\n", kMaxFingerKey);
      return kUsage;
    }
    request.fingerKey = finger;
  } else if (badOption->count() != 0) {
    const auto detail = ParseDetail(bad);
    if (!detail) {
      std::fprintf(stderr, "wbiosensor: unknown reject detail '%s'\n", bad.c_str());
      return kUsage;
    }
    request.bad = true;
    request.rejectDetail = *detail;
  } else {
    std::fprintf(stderr, "wbiosensor: give --finger KEY or --bad DETAIL\n");
    return kUsage;
  }
  if (!imageFile.empty()) {
    std::ifstream in(imageFile, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "wbiosensor: cannot read %s\n", imageFile.c_str());
      return kUsage;
    }
    if (!ParsePgm(data, request.image, error)) {
      std::fprintf(stderr, "wbiosensor: %s: %s\n", imageFile.c_str(), error.c_str());
      return kUsage;
    }
  }

  Channel channel;
  if (!channel.Connect()) {
    std::fprintf(stderr, "wbiosensor: the service is not running (start it with wbiosrvc start)\n");
    return kNotRunning;
  }
  Writer w;
  Encode(w, request);
  std::vector<std::uint8_t> reply;
  if (!channel.Call(Op::kTouch, w.Data(), reply)) {
    std::fprintf(stderr, "wbiosensor: the service went away\n");
    return kNotRunning;
  }
  const std::optional<TouchReply> answer = DecodeTouchReply(reply);
  switch (answer ? answer->result : ReplyResult(reply)) {
    case S_OK:
      if (answer && answer->unitId != 0) {
        std::printf("unit %u took the touch\n", answer->unitId);
      }
      if (answer && answer->knownOn != 0) {
        std::printf(
            "unit %u cannot match this finger: its template was made on another kind of sensor "
            "(unit %u matches it), and prints of one kind do not match on another (touch unit "
            "%u)\n",
            answer->unitId, answer->knownOn, answer->knownOn);
      }
      return kOk;
    case WINBIO_E_NO_CAPTURE_DATA:
      if (unit == 0) {
        std::fprintf(stderr, "wbiosensor: no operation waits for a touch on any unit\n");
        return kNotTaken;
      }
      std::fprintf(stderr,
                   "wbiosensor: nothing waited for a touch on unit %u, so the touch was not taken "
                   "(start the operation first, or touch with --wait)\n",
                   unit);
      return kNotTaken;
    case E_ACCESSDENIED:
      std::fprintf(stderr, "wbiosensor: only an administrator may touch virtual sensors\n");
      return kDenied;
    case WINBIO_E_INVALID_UNIT:
      std::fprintf(stderr, "wbiosensor: there is no unit %u\n", unit);
      return kFailed;
    case WINBIO_E_DEVICE_BUSY:
      std::fprintf(stderr, "wbiosensor: unit %u has too many touches waiting\n", unit);
      return kFailed;
    case E_INVALIDARG:
      std::fprintf(stderr, "wbiosensor: unit %u is not a virtual sensor\n", unit);
      return kFailed;
    default:
      std::fprintf(stderr, "wbiosensor: the service refused the touch (0x%08X)\n",
                   static_cast<unsigned>(ReplyResult(reply)));
      return kFailed;
  }
}

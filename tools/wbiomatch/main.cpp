// wbiomatch: the project's fingerprint engine from a shell, on files; no service involved.
//   wbiomatch extract IMAGE [--out FILE] [--iso] [--keep-poor]   minutiae and quality of an image
//   wbiomatch compare A B [--threshold S]          the calibrated score of two fingers
//   wbiomatch identify PROBE GALLERY_DIR [--threshold S] [--threads N]   the best match in a folder
//   wbiomatch export-iso TEMPLATE OUT               own template -> ISO finger minutiae record
//   wbiomatch import-iso ISO OUT                    ISO finger minutiae record -> own template
// Where a finger is wanted (A, B, PROBE, the gallery's files) an image or a template file may be
// given: the kind is told from the file's first bytes. Images: PGM (P5), BMP (8-bit grey or
// 24-bit), uncompressed 8-bit TIFF, or raw bytes with --raw WxH. Their resolution is the one the
// file states, else --ppi / --ppmm, else 500 ppi.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image_files.h"
#include "wyn/engine/engine.h"

namespace {

namespace fs = std::filesystem;
namespace engine = wyn::engine;
using wyn::tools::FileKind;

// Exit codes a script can act on.
constexpr int kOk = 0;          // done; compare and identify: a match
constexpr int kFailed = 1;      // an output file could not be written
constexpr int kUsage = 2;       // bad arguments
constexpr int kNoFile = 3;      // an input file is missing or unreadable
constexpr int kBadInput = 4;    // not an image or record this program reads, or a damaged one
constexpr int kNoMatch = 5;     // compare, identify: below the threshold
constexpr int kTie = 6;         // identify: several gallery fingers share the best score
constexpr int kPoorSample = 7;  // extract: the image is too poor to enroll (not written)

struct Settings {
  double ppmm = 0;             // from --ppi or --ppmm; 0: the file's, else 500 ppi
  std::uint32_t rawWidth = 0;  // --raw WxH
  std::uint32_t rawHeight = 0;
};

// A finger read from a file: an extracted image or a decoded template.
struct Finger {
  engine::FingerTemplate finger;
  std::optional<engine::Quality> quality;  // images only
};

// Reads `path` as a finger; on failure prints why and returns the exit code.
std::variant<Finger, int> LoadFinger(const std::string& path, const Settings& settings) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!wyn::tools::ReadFile(path, bytes, error)) {
    std::fprintf(stderr, "wbiomatch: %s\n", error.c_str());
    return kNoFile;
  }
  const FileKind kind = wyn::tools::DetectKind(bytes);
  if (settings.rawWidth == 0 && (kind == FileKind::kOwnTemplate || kind == FileKind::kIsoRecord)) {
    auto decoded = kind == FileKind::kOwnTemplate ? engine::DecodeTemplate(bytes)
                                                  : engine::FromIsoRecord(bytes);
    if (!decoded) {
      std::fprintf(stderr, "wbiomatch: %s: damaged %s: %s\n", path.c_str(),
                   kind == FileKind::kOwnTemplate ? "template" : "ISO record",
                   decoded.error().message.c_str());
      return kBadInput;
    }
    return Finger{std::move(decoded).value(), std::nullopt};
  }
  wyn::tools::ImageOrError image =
      settings.rawWidth != 0 ? wyn::tools::DecodeRaw(bytes, settings.rawWidth, settings.rawHeight)
                             : wyn::tools::DecodeImage(bytes);
  if (auto* message = std::get_if<std::string>(&image)) {
    std::fprintf(stderr, "wbiomatch: %s: %s\n", path.c_str(), message->c_str());
    return kBadInput;
  }
  const auto& grey = std::get<wyn::tools::GreyImage>(image);
  const double ppmm = settings.ppmm > 0 ? settings.ppmm : grey.ppmm;
  auto extraction = engine::Extract({grey.pixels.data(), grey.width, grey.height, ppmm});
  if (!extraction) {
    std::fprintf(stderr, "wbiomatch: %s: %s\n", path.c_str(), extraction.error().message.c_str());
    return kBadInput;
  }
  Finger finger;
  finger.finger.impressions.push_back(std::move(extraction->impression));
  finger.quality = extraction->quality;
  return finger;
}

bool Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::string error;
  if (bytes.empty()) {
    std::fprintf(stderr, "wbiomatch: the template is beyond the formats' limits\n");
    return false;
  }
  if (!wyn::tools::WriteFile(path, bytes, error)) {
    std::fprintf(stderr, "wbiomatch: %s\n", error.c_str());
    return false;
  }
  return true;
}

// The scale was checked against impostor comparisons down to FMR 0.001 % (score 50); a higher
// score stands for a rate nobody measured, so it is stated as a bound.
std::string FmrText(double score) {
  if (score > 50)
    return "FMR below 0.001 %";
  const double fmr = engine::FmrForScore(score);
  char text[64];
  std::snprintf(text, sizeof text, "FMR %.3g %%", 100 * fmr);
  return text;
}

// The best score of any impression of `probe` against the finger `candidate`.
double BestScore(const engine::FingerTemplate& probe, const engine::FingerTemplate& candidate) {
  double best = 0;
  for (const engine::Impression& imp : probe.impressions)
    best = std::max(best, engine::Compare(engine::Prepared(imp), candidate));
  return best;
}

int Extract(const std::string& imagePath, const std::string& out, bool iso, bool keepPoor,
            const Settings& settings) {
  auto loaded = LoadFinger(imagePath, settings);
  if (auto* code = std::get_if<int>(&loaded))
    return *code;
  Finger& finger = std::get<Finger>(loaded);
  if (!finger.quality) {
    std::fprintf(stderr, "wbiomatch: %s is a template, not an image\n", imagePath.c_str());
    return kBadInput;
  }
  const engine::Impression& imp = finger.finger.impressions.front();
  const engine::Quality& q = *finger.quality;
  std::printf("%s: %s (quality %u, %zu minutiae, %ux%u at %u pixels/cm)\n", imagePath.c_str(),
              engine::VerdictText(q.verdict), q.score, imp.minutiae.size(), imp.width, imp.height,
              imp.resolution);
  const bool good = q.verdict == engine::Verdict::kGood;
  if (out.empty())
    return good ? kOk : kPoorSample;
  if (!good && !keepPoor) {
    std::fprintf(stderr, "wbiomatch: not written: a poor sample (--keep-poor writes it anyway)\n");
    return kPoorSample;
  }
  const auto bytes =
      iso ? engine::ToIsoRecord(finger.finger) : engine::EncodeTemplate(finger.finger);
  if (!Write(out, bytes))
    return kFailed;
  std::printf("wrote %s (%zu bytes)\n", out.c_str(), bytes.size());
  return good ? kOk : kPoorSample;
}

int Compare(const std::string& a, const std::string& b, double threshold,
            const Settings& settings) {
  auto first = LoadFinger(a, settings);
  if (auto* code = std::get_if<int>(&first))
    return *code;
  auto second = LoadFinger(b, settings);
  if (auto* code = std::get_if<int>(&second))
    return *code;
  const auto& fa = std::get<Finger>(first).finger;
  const auto& fb = std::get<Finger>(second).finger;
  // The side with fewer impressions is the probe, the other the enrolled finger.
  const double score =
      fa.impressions.size() <= fb.impressions.size() ? BestScore(fa, fb) : BestScore(fb, fa);
  const bool match = score >= threshold;
  std::printf("score %.1f (%s): %s at threshold %.1f\n", score, FmrText(score).c_str(),
              match ? "match" : "no match", threshold);
  return match ? kOk : kNoMatch;
}

int Identify(const std::string& probePath, const std::string& folder, double threshold,
             unsigned threads, const Settings& settings) {
  auto probe = LoadFinger(probePath, settings);
  if (auto* code = std::get_if<int>(&probe))
    return *code;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec))
      files.push_back(it->path());
  }
  if (ec) {
    std::fprintf(stderr, "wbiomatch: cannot list %s: %s\n", folder.c_str(), ec.message().c_str());
    return kNoFile;
  }
  std::sort(files.begin(), files.end());
  engine::Gallery gallery;
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto loaded = LoadFinger(files[i].string(), settings);
    if (std::holds_alternative<int>(loaded)) {
      ++skipped;  // LoadFinger said why
      continue;
    }
    auto added = gallery.Add(i, std::get<Finger>(loaded).finger);
    if (!added) {
      std::fprintf(stderr, "wbiomatch: %s: %s\n", files[i].c_str(), added.error().message.c_str());
      ++skipped;
    }
  }
  std::printf("gallery: %zu fingers from %s", gallery.Size(), folder.c_str());
  if (skipped != 0)
    std::printf(" (%zu files skipped)", skipped);
  std::printf("\n");
  if (gallery.Size() == 0) {
    std::fprintf(stderr, "wbiomatch: no finger in %s\n", folder.c_str());
    return kBadInput;
  }
  engine::IdentifyOptions options;
  options.threshold = threshold;
  options.threads = threads;
  // Every impression of the probe; the best outcome wins.
  std::optional<engine::IdentifyResult> best;
  for (const engine::Impression& imp : std::get<Finger>(probe).finger.impressions) {
    engine::IdentifyResult result = gallery.Identify(engine::Prepared(imp), options);
    if (!best || result.score > best->score)
      best = std::move(result);
  }
  switch (best->status) {
    case engine::IdentifyResult::Status::kMatch:
      std::printf("match: %s, score %.1f (%s)\n", files[best->id].filename().c_str(), best->score,
                  FmrText(best->score).c_str());
      return kOk;
    case engine::IdentifyResult::Status::kTie:
      std::printf("tie at score %.1f (%s) between:", best->score, FmrText(best->score).c_str());
      for (std::uint64_t id : best->tied)
        std::printf(" %s", files[id].filename().c_str());
      std::printf("\n");
      return kTie;
    case engine::IdentifyResult::Status::kNoMatch:
    case engine::IdentifyResult::Status::kCancelled:
      break;
  }
  std::printf("no match: best score %.1f (%s) below the threshold %.1f\n", best->score,
              FmrText(best->score).c_str(), threshold);
  return kNoMatch;
}

// export-iso and import-iso: one record format into the other.
int Convert(const std::string& in, const std::string& out, bool toIso) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!wyn::tools::ReadFile(in, bytes, error)) {
    std::fprintf(stderr, "wbiomatch: %s\n", error.c_str());
    return kNoFile;
  }
  auto decoded = toIso ? engine::DecodeTemplate(bytes) : engine::FromIsoRecord(bytes);
  if (!decoded) {
    std::fprintf(stderr, "wbiomatch: %s: not a valid %s: %s\n", in.c_str(),
                 toIso ? "template" : "ISO finger minutiae record",
                 decoded.error().message.c_str());
    return kBadInput;
  }
  const auto written =
      toIso ? engine::ToIsoRecord(decoded.value()) : engine::EncodeTemplate(decoded.value());
  if (!Write(out, written))
    return kFailed;
  std::printf("wrote %s (%zu impressions, %zu bytes)\n", out.c_str(), decoded->impressions.size(),
              written.size());
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The fingerprint engine on files: extract, compare, identify, convert templates."};
  app.footer(
      "Scores are calibrated: 20 = FMR 1 %, 30 = 0.1 %, 40 = 0.01 %.\n"
      "Exit codes: 0 done or match, 1 cannot write, 2 bad usage, 3 missing or unreadable file, "
      "4 not an image or record, or a damaged one, 5 no match, 6 tie, 7 poor sample.");
  app.require_subcommand(1);
  app.fallthrough();
  Settings settings;
  double ppi = 0;
  std::string raw;
  auto* ppiOption = app.add_option("--ppi", ppi, "Image resolution in pixels per inch")
                        ->check(CLI::Range(200, 2000));
  app.add_option("--ppmm", settings.ppmm, "Image resolution in pixels per millimetre")
      ->check(CLI::Range(8.0, 80.0))
      ->excludes(ppiOption);
  app.add_option("--raw", raw, "Images are raw 8-bit pixels of this size, WIDTHxHEIGHT");

  CLI::App* extract = app.add_subcommand("extract", "Extract the minutiae of an image");
  std::string image, out;
  bool iso = false, keepPoor = false;
  extract->add_option("IMAGE", image, "The image")->required();
  extract->add_option("--out", out, "Write the template to this file");
  extract->add_flag("--iso", iso, "Write an ISO finger minutiae record instead");
  extract->add_flag("--keep-poor", keepPoor, "Write the template even of a poor sample");

  double threshold = 30;
  CLI::App* compare = app.add_subcommand("compare", "Score two fingers (images or templates)");
  std::string a, b;
  compare->add_option("A", a, "Image or template")->required();
  compare->add_option("B", b, "Image or template")->required();
  compare->add_option("--threshold", threshold, "Score for a match (default 30: FMR 0.1 %)");

  CLI::App* identify = app.add_subcommand("identify", "Find a finger among a folder's");
  std::string probe, folder;
  unsigned threads = 0;
  identify->add_option("PROBE", probe, "Image or template")->required();
  identify->add_option("GALLERY_DIR", folder, "Folder of images or templates")->required();
  identify->add_option("--threshold", threshold, "Score for a match (default 30: FMR 0.1 %)");
  identify->add_option("--threads", threads, "Worker threads (default: every core)");

  CLI::App* exportIso = app.add_subcommand("export-iso", "Template -> ISO minutiae record");
  CLI::App* importIso = app.add_subcommand("import-iso", "ISO minutiae record -> template");
  std::string from, to;
  exportIso->add_option("TEMPLATE", from, "Template file")->required();
  exportIso->add_option("OUT", to, "ISO record to write")->required();
  importIso->add_option("ISO", from, "ISO record")->required();
  importIso->add_option("OUT", to, "Template file to write")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kOk : kUsage;
  }
  if (ppi > 0)
    settings.ppmm = ppi / 25.4;
  if (!raw.empty()) {
    unsigned w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(raw.c_str(), "%u%c%u%c", &w, &x, &h, &extra) != 3 || x != 'x' || w == 0 ||
        h == 0) {
      std::fprintf(stderr, "wbiomatch: --raw wants WIDTHxHEIGHT, such as 300x300\n");
      return kUsage;
    }
    settings.rawWidth = w;
    settings.rawHeight = h;
  }

  if (extract->parsed())
    return Extract(image, out, iso, keepPoor, settings);
  if (compare->parsed())
    return Compare(a, b, threshold, settings);
  if (identify->parsed())
    return Identify(probe, folder, threshold, threads, settings);
  return Convert(from, to, exportIso->parsed());
}

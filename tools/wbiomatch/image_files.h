// Fingerprint image files for wbiomatch and the engine's benchmarks: the formats readers and
// public fingerprint databases come in, decoded into 8-bit grey pixels.
//
// Contract
// - Reads binary PGM (P5, maxval up to 255, scaled to 0..255), BMP (uncompressed, 8-bit with a
//   palette, taken as the palette entries' luminance, or 24-bit colour, taken as luminance),
//   baseline TIFF (uncompressed, 8-bit grey, one sample per pixel, strips, either byte order,
//   WhiteIsZero inverted) and raw bytes of a size given by the caller.
// - The resolution a file states (BMP pixels per metre, TIFF XResolution with its unit) is
//   returned when it is a plausible fingerprint resolution (8..80 pixels per mm), else 0
//   (unknown); PGM and raw files state none.
// - Any bytes: a decoded image or an English message saying what is wrong; never reads outside
//   the bytes given. Sides are limited to 16384 pixels.
// - DetectKind tells images from template records by their first bytes, so that a tool can take
//   either where a finger is wanted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace wyn::tools {

struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double ppmm = 0;                   // pixels per millimetre the file states; 0: not stated
  std::vector<std::uint8_t> pixels;  // width * height, row after row, top row first
};

// An image, or why the bytes are not one.
using ImageOrError = std::variant<GreyImage, std::string>;

enum class FileKind { kUnknown, kPgm, kBmp, kTiff, kOwnTemplate, kIsoRecord };
FileKind DetectKind(std::span<const std::uint8_t> bytes) noexcept;

// Decodes a PGM, BMP or TIFF image, picked by its first bytes.
ImageOrError DecodeImage(std::span<const std::uint8_t> bytes);
// Raw pixels: exactly width * height bytes.
ImageOrError DecodeRaw(std::span<const std::uint8_t> bytes, std::uint32_t width,
                       std::uint32_t height);

// Reads a whole file; false with `error` set ("cannot open X: No such file or directory").
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error);
// Writes a whole file (replacing it); false with `error` set.
bool WriteFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace wyn::tools

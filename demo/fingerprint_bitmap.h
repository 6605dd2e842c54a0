// The raw sample as a picture: an 8-bit Windows bitmap file (BITMAPINFOHEADER, 256-entry colour
// table), and the way it reaches the temporary folder without trusting what is already there.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wyn::demo {

// One entry of the colour table, as the file stores it (blue, green, red, reserved).
struct TPaletteEntry {
  std::uint8_t Blue;
  std::uint8_t Green;
  std::uint8_t Red;
  std::uint8_t Reserved;
};
static_assert(sizeof(TPaletteEntry) == 4);

// The colour table of every sample picture: a grey ramp, entry i being (i, i, i). A sample byte
// is a grey level from 0 (black) to 255 (white), so every grey has an exact entry and the picture
// loses nothing.
const std::array<TPaletteEntry, 256>& SamplePalette();

// Index of the entry of SamplePalette() nearest (in squared RGB distance, lowest index on a tie)
// to the grey red = green = blue = aGrey.
std::uint8_t NearestPaletteIndex(std::uint8_t aGrey);

// The complete file: 14-byte file header, 40-byte BITMAPINFOHEADER (bottom-up rows, 8 bits per
// pixel, no compression, 256 colours used), the colour table, then the rows, each padded to a
// multiple of 4 bytes. aPixels holds aHeight rows of aWidth bytes, top row first; nothing beyond
// aWidth x aHeight bytes is read. Raises Exception when the file would exceed 4 GiB.
std::vector<std::uint8_t> EncodeSampleBitmap(const std::uint8_t* aPixels, std::uint32_t aWidth,
                                             std::uint32_t aHeight);

// The folder separator of the system's paths ('/' on POSIX, '\\' on Windows).
char16_t PathDelimiter();

// The path of the sample picture: the temporary folder, a path delimiter when the folder does not
// end with one, then "fingerprint.bmp".
std::u16string SampleBitmapPath(const std::u16string& aTempFolder);

// Writes aBytes as the file aPath: first into a new file created exclusively next to it (never an
// existing file or link), then renamed over aPath. Whatever stood at aPath (a file, or a link
// planted there) is replaced, never followed or written through. Raises Exception with the
// system's reason when a step fails; the temporary file is removed then.
void SaveReplacing(const std::u16string& aPath, const std::vector<std::uint8_t>& aBytes);

}  // namespace wyn::demo

// An 8-bit grey bitmap file (BMP with a 256-entry grey palette), as captured samples are saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wbio {

// The file's bytes for `width` x `height` pixels given top row first.
std::vector<std::uint8_t> GreyBitmap(std::uint32_t width, std::uint32_t height,
                                     const std::uint8_t* pixels);

// Writes the bytes to `path`; false, with `error`, when it cannot.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string& error);

}  // namespace wbio

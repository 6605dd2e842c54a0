// A cache file of libfprint prints of distinct synthetic fingers, enrolled once and read by later
// runs: a tag line naming the generator's version, then per print its size as text, a newline
// and libfprint's serialised bytes. Print i is the finger GalleryFingerKey(i) enrolled from its
// ordinary touches. Prints are appended as they are made, so a run cut short keeps its work; a
// file with another tag is ignored (its fingers would look different).
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "virtual_reader.h"

namespace wyn::test {

// Change with the generator: what a key's finger looks like.
inline constexpr const char* kPrintCacheTag = "wyn-synthetic-gallery-3";

inline std::string GalleryFingerKey(std::size_t index) {
  return "gallery-finger-" + std::to_string(index);
}

// The prints the file holds, up to the first one that does not read back.
inline std::vector<Print> LoadPrintCache(const std::string& path) {
  std::vector<Print> prints;
  std::ifstream in(path, std::ios::binary);
  std::string tag;
  if (!in || !std::getline(in, tag) || tag != kPrintCacheTag) {
    return prints;
  }
  std::size_t size = 0;
  while (in >> size && in.get() == '\n' && size > 0 && size < (1u << 24)) {
    std::vector<unsigned char> data(size);
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size))) {
      break;
    }
    Print print = Print::Deserialize(data);
    if (!print) {
      break;
    }
    prints.push_back(std::move(print));
  }
  return prints;
}

// Writes the cache anew with the prints it held that read back (LoadPrintCache), then appends.
class PrintCacheWriter {
 public:
  PrintCacheWriter(const std::string& path, const std::vector<Print>& kept)
      : out_(path, std::ios::binary | std::ios::trunc) {
    out_ << kPrintCacheTag << '\n';
    for (const Print& print : kept) {
      Append(print);
    }
  }
  bool Append(const Print& print) {
    const std::vector<unsigned char> data = print.Serialize();
    if (data.empty()) {
      return false;
    }
    out_ << data.size() << '\n';
    out_.write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    out_.flush();
    return static_cast<bool>(out_);
  }

 private:
  std::ofstream out_;
};

}  // namespace wyn::test

// The sample picture encoder (one row copy per row) against, in the same run, the encoding it
// replaced (a palette lookup per pixel) and the floor: the rows copied into a zeroed buffer of the
// file's size. Sizes: a 256 x 360 sample as the virtual sensor gives, and a large 1024 x 1024 one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fingerprint_bitmap.h"
#include "ratio_reporter.h"

namespace {

constexpr std::uint32_t kPixelOffset = 14 + 40 + 256 * 4;

std::vector<std::uint8_t> Sample(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  }
  return pixels;
}

// The encoding before: the same file, each pixel mapped through the nearest-entry table.
std::vector<std::uint8_t> PerPixelLookup(const std::uint8_t* pixels, std::uint32_t width,
                                         std::uint32_t height) {
  std::vector<std::uint8_t> file = wyn::demo::EncodeSampleBitmap(pixels, 0, 0);  // the headers
  const std::uint64_t stride = (std::uint64_t{width} + 3) & ~std::uint64_t{3};
  file.resize(kPixelOffset + stride * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* source = pixels + std::size_t{y} * width;
    std::uint8_t* row = file.data() + kPixelOffset + (height - 1 - y) * stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      row[x] = wyn::demo::NearestPaletteIndex(source[x]);
    }
  }
  return file;
}

std::vector<std::uint8_t> PlainCopy(const std::uint8_t* pixels, std::uint32_t width,
                                    std::uint32_t height) {
  const std::uint64_t stride = (std::uint64_t{width} + 3) & ~std::uint64_t{3};
  std::vector<std::uint8_t> file(kPixelOffset + stride * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(file.data() + kPixelOffset + (height - 1 - y) * stride,
                pixels + std::size_t{y} * width, width);
  }
  return file;
}

template <auto Encode>
void Run(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  const std::vector<std::uint8_t> pixels = Sample(width, height);
  for (auto _ : state) {
    std::vector<std::uint8_t> file = Encode(pixels.data(), width, height);
    benchmark::DoNotOptimize(file.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height);
}

void BM_Encoder(benchmark::State& state) {
  Run<&wyn::demo::EncodeSampleBitmap>(state);
}
void BM_PerPixelLookup(benchmark::State& state) {
  Run<&PerPixelLookup>(state);
}
void BM_PlainCopy(benchmark::State& state) {
  Run<&PlainCopy>(state);
}

#define WYN_SIZES ->Args({256, 360})->Args({255, 360})->Args({1024, 1024})
BENCHMARK(BM_Encoder) WYN_SIZES;
BENCHMARK(BM_PerPixelLookup) WYN_SIZES;
BENCHMARK(BM_PlainCopy) WYN_SIZES;

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* size : {"/256/360", "/255/360", "/1024/1024"}) {
    pairs.emplace_back(std::string("BM_Encoder") + size, std::string("BM_PerPixelLookup") + size);
    pairs.emplace_back(std::string("BM_Encoder") + size, std::string("BM_PlainCopy") + size);
  }
  return wyn::bench::RunWithRatios(argc, argv, std::move(pairs));
}

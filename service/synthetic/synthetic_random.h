// Seeded randomness for the synthetic fingers: a generator whose output is the same with every
// standard library (the library's distributions are not), seeds derived from keys, and smooth or
// fine random fields.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

namespace wyn::service::synthetic {

inline double SmoothStep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// splitmix64: small, fast and identical everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
  double Normal() {
    const double u1 = std::max(Uniform(), 1e-300);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * Uniform());
  }
  // A normal value with the given spread, clamped at `clamp` spreads.
  double Spread(double sigma, double clamp = 2.5) {
    return sigma * std::clamp(Normal(), -clamp, clamp);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }

 private:
  std::uint64_t state_;
};

inline std::uint64_t HashKey(std::string_view key) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return Rng(h).Next();
}

inline std::uint64_t Derive(std::uint64_t seed, std::uint64_t purpose, std::uint64_t index = 0) {
  Rng mixer(seed ^ (purpose * 0xD1B54A32D192ED03ull) ^ (index * 0x8CB92BA72F3D8DD7ull));
  mixer.Next();
  return mixer.Next();
}

// A smooth random field of roughly unit amplitude: a few plane waves with long wavelengths.
class SmoothField {
 public:
  SmoothField(Rng& rng, int waves, double minWavelength, double maxWavelength) {
    for (int i = 0; i < waves; ++i) {
      const double angle = rng.Uniform(0, 2 * std::numbers::pi);
      const double k = 2 * std::numbers::pi / rng.Uniform(minWavelength, maxWavelength);
      waves_.push_back(
          {k * std::cos(angle), k * std::sin(angle), rng.Uniform(0, 2 * std::numbers::pi)});
    }
    scale_ = waves > 0 ? std::sqrt(2.0 / waves) : 0;
  }
  double At(double x, double y) const {
    double sum = 0;
    for (const auto& w : waves_)
      sum += std::cos(w.kx * x + w.ky * y + w.phase);
    return sum * scale_;
  }

 private:
  struct Wave {
    double kx, ky, phase;
  };
  std::vector<Wave> waves_;
  double scale_ = 0;
};

// Unit normal noise on a coarse grid, interpolated: texture a few pixels across.
class GridNoise {
 public:
  GridNoise(Rng& rng, int width, int height, int step)
      : step_(step), columns_(width / step + 2), rows_(height / step + 2) {
    values_.resize(static_cast<std::size_t>(columns_) * rows_);
    for (auto& v : values_)
      v = static_cast<float>(rng.Normal());
  }
  double At(int x, int y) const {
    const int gx = x / step_, gy = y / step_;
    const double fx = static_cast<double>(x % step_) / step_;
    const double fy = static_cast<double>(y % step_) / step_;
    const float* row = values_.data() + gy * columns_ + gx;
    const double top = row[0] + (row[1] - row[0]) * fx;
    const double bottom = row[columns_] + (row[columns_ + 1] - row[columns_]) * fx;
    return top + (bottom - top) * fy;
  }

 private:
  int step_, columns_, rows_;
  std::vector<float> values_;
};

}  // namespace wyn::service::synthetic

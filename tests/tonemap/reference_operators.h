// The tone-mapping operators in their plain form, the one the tests compare with: one thread,
// each step in the written order and precision; the way in to what each operator computes.
#pragma once

#include "imaging/image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The operators written out literally: one thread, every step in the written order and precision,
// with the faults we mended (published gamma curve, all-black log mapping stays
// black, Reinhard's 0 / 0 is 0 and a non-number key counts as 0, non-numbers stay out of
// the extremes). The operators' fused, parallel passes must give exactly these bytes.

namespace reference {

using Bytes = std::vector<unsigned char>;

inline constexpr float K = 0x1.010102p-8f;

// A double-precision product rounded to single.
inline float product(double coefficient, float sample) {
  return static_cast<float>(coefficient * static_cast<double>(sample));
}

inline std::vector<float> samplesOf(const Fl_RGB_Image* picture) {
  std::vector<float> v(pixelBytesOf(picture));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(pixelsOf(picture)[i]) * K;
  return v;
}

inline Bytes bytesOf(const std::vector<float>& samples) {
  Bytes out;
  for (float v : samples)
    out.push_back(!(v < 1.0f) ? 255
                  : v <= 0.0f ? 0
                              : static_cast<unsigned char>(std::trunc(v * 255.0f + 0.5f)));
  return out;
}

inline void rgbToYxy(float* p) {
  const float r = p[0], g = p[1], b = p[2];
  const float x = (product(0.41239079051481686, r) + product(0.35758427869346565, g)) +
                  product(0.18048077756808048, b);
  const float y = (product(0.21263901456156953, r) + product(0.7151685573869313, g)) +
                  product(0.07219230654494378, b);
  const float zr = product(0.019330819505597233, r), zg = product(0.11919471220074843, g),
              zb = product(0.9505320518631024, b);
  const float s = ((zr + zg) + (x + y)) + zb;
  if (s > 0.0f) {
    p[0] = y, p[1] = x / s, p[2] = y / s;
  } else {
    p[0] = p[1] = p[2] = 0.0f;
  }
}

inline void yxyToRgb(float* p) {
  const float y = p[0], cx = p[1], cy = p[2];
  if (y > 1e-6f && cx > 1e-6f && cy > 1e-6f) {
    const float x = (cx * y) / cy;
    const float z = ((x / cx) - x) - y;
    p[0] = product(-1.5373831365983648, y) +
           (product(-0.49861077071132087, z) + product(3.2409699838253947, x));
    p[1] = product(1.8759678363221062, y) +
           (product(0.041555084575758044, z) - product(0.9692437524463969, x));
    p[2] = product(-0.20397688740384834, y) +
           (product(1.056971565832294, z) + product(0.05563003005731007, x));
  } else {  // the brackets' constants as published for black
    p[0] = product(-1.5373831365983648, y) + 2.7423594e-6f;
    p[1] = product(1.8759678363221062, y) + -9.2768863e-7f;
    p[2] = product(-0.20397688740384834, y) + 1.1126016e-6f;
  }
}

// Log mapping written out step by step, with the published gamma curve.
inline Bytes logMapping(const Fl_RGB_Image* source, float gamma, float stops) {
  const size_t d = static_cast<size_t>(source->d());
  const size_t n = static_cast<size_t>(source->w()) * static_cast<size_t>(source->h());
  std::vector<float> v = samplesOf(source);
  for (size_t i = 0; i < n; ++i) rgbToYxy(&v[i * d]);
  float lmax = 0.0f;
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const float y = v[i * d] > 0.0f ? v[i * d] : 0.0f;
    if (y > lmax) lmax = y;
    sum += std::log(static_cast<double>(y + 2.3e-5f));
  }
  const float lavg = static_cast<float>(
      std::exp(sum / (static_cast<double>(source->w()) * static_cast<double>(source->h()))));
  const float e = static_cast<float>(std::exp(static_cast<double>(stops) * 0.6931471805599453));
  if (lmax > 0.0f) {
    const double b = std::log(static_cast<double>(0.85f)) * -1.4426954091025452;
    const double r = static_cast<double>(lmax / lavg);
    const double divider = std::log10(r + 1.0), inverse = 1.0 / r;
    const float a = 1.0f / lavg;
    for (size_t i = 0; i < n; ++i) {
      const double yw = static_cast<double>(v[i * d] * a) * static_cast<double>(e);
      const double interp = std::log(std::pow(inverse * yw, b) * 8.0 + 2.0);
      const double l = yw < 1.0   ? ((6.0 + yw) * yw) / (yw * 4.0 + 6.0)
                       : yw < 2.0 ? ((0.7662 * yw + 6.0) * yw) / (yw * 3.7658 + 5.9897)
                                  : std::log(yw + 1.0);
      v[i * d] = static_cast<float>(l / (interp * divider));
    }
    for (size_t i = 0; i < n; ++i) yxyToRgb(&v[i * d]);
  } else {  // all black (Lmax = 0): black colour channels, not 0 / 0
    for (size_t i = 0; i < n; ++i) v[i * d] = v[i * d + 1] = v[i * d + 2] = 0.0f;
  }
  if (gamma < 1.0f || gamma > 1.0f) {
    float slope = 4.5f, threshold = 0.018f;
    if (gamma >= 2.1f || gamma <= 1.9f) {
      const float k = gamma >= 2.1f ? (gamma - 2.0f) * 7.5f : (2.0f - gamma) * 7.5f;
      slope = 4.5f / k;
      threshold = 0.018f / k;
    }
    const double exponent = static_cast<double>(0.9f / gamma);
    for (float& s : v)
      s = threshold >= s ? s * slope
                         : static_cast<float>(std::pow(static_cast<double>(s), exponent) *
                                                  static_cast<double>(1.099f) -
                                              static_cast<double>(0.099f));
  }
  return bytesOf(v);
}

// Reinhard 2005 written out step by step.
inline Bytes reinhard(const Fl_RGB_Image* source, float p, float q, float a, float k) {
  const size_t d = static_cast<size_t>(source->d());
  const size_t n = static_cast<size_t>(source->w()) * static_cast<size_t>(source->h());
  std::vector<float> v = samplesOf(source), lum(n);
  for (size_t i = 0; i < n; ++i) {
    const float* c = &v[i * d];
    const float l = (0.2126f * c[0] + 0.7152f * c[1]) + 0.0722f * c[2];
    lum[i] = l > 0.0f ? l : 0.0f;
  }
  const float f = static_cast<float>(std::exp(-static_cast<double>(p)));
  float lav = 0.0f, key = 0.0f;
  bool negativeKey = false;
  if (a != 1.0f || k != 1.0f || q == 0.0f) {
    double s1 = 0.0, s2 = 0.0;
    float lmax = lum[0], lmin = lum[0];
    for (float l : lum) {
      s1 += std::log(static_cast<double>(l + 2.3e-5f));
      s2 += l;
      lmax = std::max(lmax, l);
      lmin = std::min(lmin, l);
    }
    const double count = static_cast<double>(static_cast<uint32_t>(n));
    lav = static_cast<float>(s2 / count);
    const float g = static_cast<float>(std::exp(s1 / count));
    const double lnMax = std::log(static_cast<double>(lmax));
    const double spread = lnMax - std::log(static_cast<double>(lmin));
    const float k1 = static_cast<float>((lnMax - g) / spread);
    if (!(k1 < 0.0f)) {
      key = k1;
    } else {
      const float k2 = static_cast<float>((lnMax - std::log(static_cast<double>(g))) / spread);
      if (!(k2 < 0.0f))
        key = k2;
      else
        negativeKey = true;
    }
  }
  if (std::isnan(key)) key = 0.0f;
  const float m = negativeKey ? 0.3f
                  : q > 0.0f
                      ? q
                      : static_cast<float>(0.3 + 0.7 * std::pow(static_cast<double>(key), 1.4));
  float hi = -1e6f, lo = 1e6f;
  auto respond = [&](float& x, double level) {
    x = x == 0.0f && level == 0.0
            ? 0.0f
            : static_cast<float>(static_cast<double>(x) / (level + static_cast<double>(x)));
    if (x > hi) hi = x;
    if (x < lo) lo = x;
  };
  if (a == 1.0f && k == 0.0f) {
    for (size_t i = 0; i < n; ++i) {
      const double level = std::pow(static_cast<double>(lum[i] * f), static_cast<double>(m));
      for (size_t j = 0; j < d; ++j) respond(v[i * d + j], level);
    }
  } else {
    double cav[3] = {0.0, 0.0, 0.0};
    if (k != 0.0f && a != 1.0f) {
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < 3; ++j) cav[j] += v[i * d + j];
      const double perPixel = 1.0 / static_cast<double>(static_cast<float>(n));
      for (double& c : cav) c *= perPixel;
    }
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < 3; ++j) {
        const float x = v[i * d + j];
        const float il = x * k + lum[i] * (1.0f - k);
        const float ig = static_cast<float>(cav[j] * static_cast<double>(k) +
                                            static_cast<double>(lav * (1.0f - k)));
        const float ia = ig * (1.0f - a) + il * a;
        respond(v[i * d + j], std::pow(static_cast<double>(ia * f), static_cast<double>(m)));
      }
  }
  if (hi != lo) {
    const float r = 1.0f / (hi - lo);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < 3; ++j) v[i * d + j] = (v[i * d + j] - lo) * r;
  }
  return bytesOf(v);
}

}  // namespace reference

// clipHistogram written out plainly: each walk takes its step from the excess at its
// start and visits every step-th bin from there; a pass that places nothing ends the loop.
inline void referenceClip(std::vector<uint32_t>& h, uint32_t limit) {
  const unsigned bins = static_cast<unsigned>(h.size());
  uint32_t excess = 0;
  for (uint32_t v : h) excess += static_cast<int32_t>(v - limit) > 0 ? v - limit : 0;
  const uint32_t increment = excess / bins, upper = limit - increment;
  for (uint32_t& v : h) {
    if (v > limit)
      v = limit;
    else if (v > upper)
      excess -= v - upper, v = limit;
    else
      v += increment, excess -= increment;
  }
  while (excess > 0) {
    const uint32_t before = excess;
    for (unsigned start = 0; start < bins && excess > 0; ++start) {
      const unsigned step = std::max(bins / excess, 1u);
      for (unsigned i = start; i < bins && excess > 0; i += step)
        if (h[i] < limit) ++h[i], --excess;
    }
    if (excess == before) break;
  }
}

namespace reference {

// claheChannel written out plainly on one plane, with the mended faults: region counts of 0 leave
// the plane alone, the spreading walks end (referenceClip), the walk never steps before the
// plane, the weighted sums are 64-bit.
inline void claheChannel(Bytes& plane, uint32_t w, uint32_t h, unsigned char min, unsigned char max,
                         int across, int down, unsigned bins, float clip) {
  uint32_t nx = std::min<uint32_t>(static_cast<uint32_t>(across), 256);
  uint32_t ny = std::min<uint32_t>(static_cast<uint32_t>(down), 256);
  if (nx == 0 || ny == 0 || w % nx != 0 || h % ny != 0 || min >= max) return;
  if (!(clip < 1.0f || clip > 1.0f)) return;
  nx = std::max(nx, 2u);
  ny = std::max(ny, 2u);
  if (clip > 0.0f && clip < 1.1f) clip = 1.1f;
  if (bins == 0) bins = 512;
  const uint32_t xsize = w / nx, ysize = h / ny;
  if (xsize == 0 || ysize == 0) return;  // every block is empty
  const float npix = static_cast<float>(xsize * ysize);
  uint32_t limit = 16384;
  if (clip > 0.0f) {
    const float l = std::trunc(clip * npix / static_cast<float>(bins));
    limit = l < 4294967296.0f ? static_cast<uint32_t>(l) : UINT32_MAX;
    if (limit == 0) limit = 1;
  }
  unsigned char table[256] = {};
  const unsigned binSize = (max - min) / bins + 1;
  for (unsigned v = min; v <= max; ++v) table[v] = static_cast<unsigned char>((v - min) / binSize);
  const float scale = static_cast<float>(max - min) / npix;
  std::vector<std::vector<uint32_t>> maps(nx * ny);
  for (uint32_t r = 0; r < ny; ++r)
    for (uint32_t j = 0; j < nx; ++j) {
      const size_t start = r * (size_t{nx} * xsize + size_t{ysize - 1} * w) + size_t{j} * xsize;
      std::vector<uint32_t>& m = maps[r * nx + j];
      m.assign(bins, 0);
      for (uint32_t y = 0; y < ysize; ++y)
        for (uint32_t x = 0; x < xsize; ++x) ++m[table[plane[start + size_t{y} * w + x]]];
      referenceClip(m, limit);
      uint32_t sum = 0;
      for (uint32_t& bin : m) {
        sum += bin;
        const uint32_t value =
            static_cast<uint32_t>(static_cast<float>(sum) * scale + static_cast<float>(min));
        bin = value > max ? max : value;
      }
    }
  int64_t position = 0;
  for (uint32_t b = 0; b <= ny; ++b) {
    const uint32_t subY = b == 0 || b == ny ? ysize / 2 : ysize;
    const uint32_t upper = b == 0 ? 0 : b - 1, lower = b == ny ? ny - 1 : b;
    for (uint32_t j = 0; j <= nx; ++j) {
      const uint32_t subX = j == 0 || j == nx ? xsize / 2 : xsize;
      const uint32_t left = j == 0 ? 0 : j - 1, right = j == nx ? nx - 1 : j;
      const uint32_t *lu = maps[upper * nx + left].data(), *ru = maps[upper * nx + right].data(),
                     *lb = maps[lower * nx + left].data(), *rb = maps[lower * nx + right].data();
      const uint64_t num = uint64_t{subX} * subY;
      for (uint64_t y = 0; y < subY; ++y)
        for (uint64_t x = 0; x < subX; ++x) {
          unsigned char& v = plane[static_cast<size_t>(position) + y * w + x];
          const unsigned t = table[v];
          v = static_cast<unsigned char>(((subY - y) * ((subX - x) * lu[t] + x * ru[t]) +
                                          y * ((subX - x) * lb[t] + x * rb[t])) /
                                         num);
        }
      position += subX;
    }
    position += (static_cast<int64_t>(subY) - 1) * w;
    position = std::max<int64_t>(position, 0);  // a band of height 0 first (ysize = 1)
  }
}

inline Bytes eclahe(const Fl_RGB_Image* source, int across, int down, float clip) {
  const uint32_t w = static_cast<uint32_t>(source->w()), h = static_cast<uint32_t>(source->h());
  const size_t d = static_cast<size_t>(source->d()), n = size_t{w} * h;
  Bytes out(pixelsOf(source), pixelsOf(source) + n * d);
  for (size_t c = 0; c < 3; ++c) {
    Bytes plane(n);
    for (size_t i = 0; i < n; ++i) plane[i] = out[i * d + c];
    const auto range = std::minmax_element(plane.begin(), plane.end());
    claheChannel(plane, w, h, *range.first, *range.second, across, down, 256, clip);
    for (size_t i = 0; i < n; ++i) out[i * d + c] = plane[i];
  }
  return out;
}

}  // namespace reference

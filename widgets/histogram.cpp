// Builds the viewer's histogram overlay: per-thread counting, bars scaled to the
// fullest bin that is drawn, the frame and middle line, and a nearly transparent background.
#include "widgets/histogram.h"

#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "platform/parallel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

// The overlay's size in bytes, the work of each of its passes.
constexpr size_t overlayBytes = size_t{4} * histogramWidth * histogramHeight;

using ChannelCounts = std::array<std::array<uint32_t, 256>, 3>;

constexpr uint32_t backgroundColour = 0x000000AF;  // black; bars and lines keep this alpha
constexpr uint32_t frameColour = 0x9F9F9FFF;
constexpr uint32_t middleLineColour = 0x9F2F9F9F;
constexpr unsigned char clearAlpha = 32;

// Counts pixels 1 … n − 1: the first pixel is left out, as the overlay always has been.
ChannelCounts countChannels(const Fl_RGB_Image* picture) {
  const unsigned char* pixels = pixelsOf(picture);
  const int64_t depth = picture->d();
  const int64_t counted = static_cast<int64_t>(picture->w()) * picture->h() - 1;
  // As many parts as threads, so each thread counts into its own tables.
  const int parts = threadsFor(static_cast<size_t>(counted) * static_cast<size_t>(depth));
  std::vector<ChannelCounts> partCounts(static_cast<size_t>(parts), ChannelCounts{});
#pragma omp parallel for schedule(static) num_threads(parts)
  for (int part = 0; part < parts; ++part) {
    ChannelCounts& counts = partCounts[static_cast<size_t>(part)];
    const int64_t end = 1 + counted * (part + 1) / parts;
    for (int64_t i = 1 + counted * part / parts; i < end; ++i) {
      const unsigned char* p = pixels + i * depth;
      ++counts[0][p[0]];
      ++counts[1][p[1]];
      ++counts[2][p[2]];
    }
  }
  ChannelCounts total{};
  for (const ChannelCounts& counts : partCounts)
    for (int c = 0; c < 3; ++c)
      for (int b = 0; b < 256; ++b) total[c][b] += counts[c][b];
  return total;
}

// Columns 0 and 255 carry the frame's left and right borders, so only these bins show.
constexpr int firstDrawnBin = 1;
constexpr int lastDrawnBin = 254;

// The tallest bar drawn sets the scale: a bin hidden under the frame (all-black or
// all-white pixels) would otherwise squash every visible bar into the bottom row.
uint32_t fullestDrawnBin(const ChannelCounts& counts) {
  uint32_t fullest = 0;
  for (const auto& channel : counts)
    for (int b = firstDrawnBin; b <= lastDrawnBin; ++b) fullest = std::max(fullest, channel[b]);
  return fullest;
}

int barRow(uint32_t k, float rowsPerCount) {
  const int row = static_cast<int>(static_cast<float>(k) * rowsPerCount);
  return row < histogramHeight ? row : histogramHeight - 1;
}

// Sets the channel's byte in the rows that counts fullest − count … fullest − 1 map to,
// so the bar stands on the bottom edge and the fullest bin reaches the top.
void drawBar(unsigned char* overlay, int column, int channel, uint32_t count, uint32_t fullest,
             float rowsPerCount) {
  if (count == 0) return;
  const uint32_t first = fullest - count;
  auto mark = [&](int row) { overlay[(row * histogramWidth + column) * 4 + channel] = 255; };
  // Below 100 counts consecutive values skip rows, and the bar is drawn as dots.
  if (fullest <= static_cast<uint32_t>(histogramHeight)) {
    for (uint32_t k = first; k < fullest; ++k) mark(barRow(k, rowsPerCount));
    return;
  }
  // Above that consecutive values move at most one row, so the bar is the unbroken run
  // between its ends; walking every value would cost one step per counted pixel.
  const int last = barRow(fullest - 1, rowsPerCount);
  for (int row = barRow(first, rowsPerCount); row <= last; ++row) mark(row);
}

void drawBars(Fl_RGB_Image* overlay, const ChannelCounts& counts) {
  const uint32_t fullest = fullestDrawnBin(counts);
  if (fullest == 0) return;
  const float rowsPerCount = static_cast<float>(histogramHeight) / static_cast<float>(fullest);
  unsigned char* out = mutablePixelsOf(overlay);
#pragma omp parallel for schedule(static) num_threads(threadsFor(overlayBytes))
  for (int b = firstDrawnBin; b <= lastDrawnBin; ++b)
    for (int c = 0; c < 3; ++c) drawBar(out, b, c, counts[c][b], fullest, rowsPerCount);
}

void drawFrame(Fl_RGB_Image* overlay) {
  const int right = histogramWidth - 1;
  const int bottom = histogramHeight - 1;
  drawLine(overlay, 0, 0, right, 0, frameColour);
  // Ends one row below the picture; drawLine clips the point that falls outside.
  drawLine(overlay, right, 0, right, histogramHeight, frameColour);
  drawLine(overlay, 0, bottom, right, bottom, frameColour);
  drawLine(overlay, 0, 0, 0, bottom, frameColour);
  drawLine(overlay, 1, histogramHeight / 2, right - 1, histogramHeight / 2, middleLineColour);
}

// Untouched black pixels become nearly transparent, so the picture shows through
// everywhere but the bars and lines.
void clearBackground(Fl_RGB_Image* overlay) {
  unsigned char* out = mutablePixelsOf(overlay);
#pragma omp parallel for schedule(static) num_threads(threadsFor(overlayBytes))
  for (int i = 0; i < histogramWidth * histogramHeight; ++i) {
    unsigned char* p = out + i * 4;
    if ((p[0] + p[1] + p[2]) / 3 == 0) p[3] = clearAlpha;
  }
}

}  // namespace

bool hasColourPixels(const Fl_RGB_Image* picture) {
  return pixelBytesOf(picture) != 0 && picture->d() >= 3;
}

Fl_RGB_Image* histogramOverlay(const Fl_RGB_Image* picture) {
  if (!hasColourPixels(picture)) return nullptr;
  const ChannelCounts counts = countChannels(picture);
  Fl_RGB_Image* overlay = makeImage(histogramWidth, histogramHeight, 4, backgroundColour);
  if (!overlay) return nullptr;
  drawBars(overlay, counts);
  drawFrame(overlay);
  clearBackground(overlay);
  overlay->uncache();
  return overlay;
}

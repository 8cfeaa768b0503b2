// brivane-cli's batch: each INPUT read, turned, tone-mapped and written, several at once
// within the memory budget and the cores, with one report line per picture.
#pragma once

#include "tools/cli/options.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One INPUT and where its result goes; "-" stands for the standard streams.
struct Job {
  std::string input;
  std::string output;
  OutputFormat format = OutputFormat::png;
};

struct BatchStreams {
  std::FILE* in;       // what an INPUT "-" reads
  std::FILE* picture;  // what an OUTPUT "-" receives
  std::FILE* report;   // the line for each picture written
  std::FILE* err;      // errors and the progress line
  bool progress;
};

// Runs the jobs, jobCount of them at once, and gives the worst exit status of their inputs.
int runBatch(const Options& options, const std::vector<Job>& jobs, int jobCount,
             const BatchStreams& streams);

// What a picture takes while it is processed: per pixel its own four bytes and the
// operator's, and beside them the operator's fixed part for the parameters. A photo of more
// than 8 bits a sample takes widePerPixel instead: its float source (four bytes a channel,
// four channels counted), its 8-bit rendering, the float operator's bytes and the output's
// (the 8-bit result, or a 16-bit PNG's words).
struct PictureCost {
  uint64_t perPixel;
  uint64_t widePerPixel;
  uint64_t fixed;
  // decoding: what the decoder holds a pixel beside (decoderBytesPerPixel).
  uint64_t of(uint64_t width, uint64_t height, bool wide = false, uint64_t decoding = 0) const {
    return width * height * ((wide ? widePerPixel : perPixel) + decoding) + fixed;
  }
  // The most pixels a picture may have to fit the budget.
  uint64_t pixelsWithin(uint64_t budget, bool wide = false, uint64_t decoding = 0) const {
    return budget > fixed ? (budget - fixed) / ((wide ? widePerPixel : perPixel) + decoding) : 0;
  }
};

// The cost with the options' operator and parameters.
PictureCost pictureCost(const Options& options);

// How many INPUTs may be processed at once: the memory budget divided by the largest
// picture's need (its header's size at the options' cost, with the file itself), at most
// the number of cores and of INPUTs, at least 1.
int defaultJobCount(const Options& options);

// brivane-cli's batch: each INPUT read, turned, tone-mapped and written, several at once
// within the memory budget and the cores, with one report line per picture.
#pragma once

#include "tools/cli/options.h"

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

// How many INPUTs may be processed at once: the memory budget divided by the largest
// picture's need (its header's size at the options' cost, with the file itself), at most
// the number of cores and of INPUTs, at least 1.
int defaultJobCount(const Options& options);

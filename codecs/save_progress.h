// The progress both picture writers report while saving: one text form, thinned to about
// 50 steps, so the window's title reads the same whichever format is written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

// Receives the progress text ("Saving in progress ... ( 12.50 % )") at each step.
using SaveProgress = std::function<void(const char* text)>;

// Done steps out of all as the text, for done from 0 up to (never reaching) steps; a step
// that would not change the 1/50th reached is passed over, so the first report is 0.00 %.
inline void reportSaveProgress(const SaveProgress& progress, int64_t done, int64_t steps) {
  constexpr int64_t reportsWanted = 50;
  if (!progress) return;
  if (done > 0 && done * reportsWanted / steps == (done - 1) * reportsWanted / steps) return;
  char text[64];
  std::snprintf(text, sizeof text, "Saving in progress ... ( %.2f %% )",
                static_cast<float>(done) / static_cast<float>(steps) * 100.0f);
  progress(text);
}

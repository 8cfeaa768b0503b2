// brivane-cli's console: whole report and error lines from any number of jobs, and one
// progress line on standard error that redraws in place and is gone when the work is done.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class Console {
public:
  // With showProgress, err receives the progress line; total is the number of INPUTs.
  Console(std::FILE* err, bool showProgress, size_t total, int slots);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Prints the whole line to the stream, the progress line moved out of its way.
  void say(std::FILE* stream, const std::string& line);

  // The job in slot is at this step ("decoding", "writing") of the named INPUT.
  void step(int slot, const std::string& step, const std::string& input);
  // The writer's progress text ("Saving in progress ... ( 12.50 % )") for the job in slot.
  void saving(int slot, const char* text);
  // The job in slot has ended, one way or another.
  void done(int slot);

private:
  struct Slot {
    std::string step;
    std::string input;
    int percent = -1;
  };

  void draw();
  void erase();
  std::string blanked() const;

  std::mutex mutex_;
  std::FILE* err_;
  const bool show_;
  const size_t total_;
  size_t finished_ = 0;
  std::vector<Slot> slots_;
  size_t drawn_ = 0;  // the bytes of the progress line now, at least the columns it takes
};

// brivane-cli's console: every line goes out under one lock, so lines from parallel jobs
// never mix, and the progress line is erased before a line is printed and redrawn after it.
#include "tools/cli/progress.h"

#include "platform/console_text.h"

#include <cstdlib>
#include <cstring>

namespace {

// The line stays within an 80-column terminal, so that "\r" goes back to its start.
constexpr size_t widest = 79;

// Cut to at most widest bytes, never inside a UTF-8 sequence.
std::string cut(const std::string& text) {
  if (text.size() <= widest) return text;
  size_t end = widest;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

Console::Console(std::FILE* err, bool showProgress, size_t total, int slots)
    : err_(err), show_(showProgress), total_(total), slots_(size_t(slots)) {}

Console::~Console() {
  std::lock_guard<std::mutex> lock(mutex_);
  erase();
}

void Console::say(std::FILE* stream, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  erase();
  writeText(stream, line);
  draw();
}

void Console::step(int slot, const std::string& step, const std::string& input) {
  if (!show_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[size_t(slot)] = {step, input, -1};
  draw();
}

void Console::saving(int slot, const char* text) {
  if (!show_) return;
  const char* number = std::strchr(text, '(');
  const int percent = number ? std::atoi(number + 1) : -1;
  std::lock_guard<std::mutex> lock(mutex_);
  if (slots_[size_t(slot)].percent == percent) return;
  slots_[size_t(slot)].percent = percent;
  draw();
}

void Console::done(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++finished_;
  slots_[size_t(slot)] = Slot{};
  draw();
}

// "3 of 20 done, writing photo7.jpg 45 %, decoding photo8.jpg"; nothing when no job runs.
void Console::draw() {
  if (!show_) return;
  std::string line =
      total_ > 1 ? std::to_string(finished_) + " of " + std::to_string(total_) + " done" : "";
  bool busy = false;
  for (const Slot& slot : slots_) {
    if (slot.step.empty()) continue;
    busy = true;
    line += (line.empty() ? "" : ", ") + slot.step + " " + slot.input;
    if (slot.percent >= 0) line += " " + std::to_string(slot.percent) + " %";
  }
  if (!busy) {
    erase();
    return;
  }
  line = cut(line);
  // Letters of a name may take fewer columns than bytes, some two columns: blanks after the
  // new line, counted in bytes, could leave the end of the old one, so it is blanked first.
  writeText(err_, blanked() + line);
  drawn_ = line.size();
}

void Console::erase() {
  if (drawn_ == 0) return;
  writeText(err_, blanked());
  drawn_ = 0;
}

// Back to the start of the line, over the progress line's bytes, which are never fewer than
// its columns, so nothing of it is left.
std::string Console::blanked() const {
  return drawn_ == 0 ? "\r" : "\r" + std::string(drawn_, ' ') + "\r";
}

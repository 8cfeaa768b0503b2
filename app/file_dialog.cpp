// The open and save dialogs: the native chooser or a test's stand-in, shown on the main
// thread, also on behalf of a worker that waits for the answer.
#include "app/file_dialog.h"
#include "platform/folders.h"
#include "platform/paths.h"

#include <FL/Fl.H>
#include <FL/fl_ask.H>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

FileDialogFunction& replacementDialog() {
  static FileDialogFunction dialog;
  return dialog;
}

// The chooser resolves a bare preset name against the current directory, not against
// its starting folder, so the folder is named in the preset too.
std::string presetPath(const FileDialogRequest& request) {
  if (request.directory.empty() || nameStart(request.presetFile) != 0) return request.presetFile;
  return pathInFolder(request.directory, request.presetFile);
}

bool showQuestionBox(const std::string& text, bool question);

int nativeFileDialog(const FileDialogRequest& request, std::string& path) {
  Fl_Native_File_Chooser chooser(request.type);
  chooser.options(request.options);
  chooser.title(request.title.c_str());
  chooser.filter(request.filter.c_str());
  if (!request.directory.empty()) chooser.directory(request.directory.c_str());
  if (!request.presetFile.empty()) chooser.preset_file(presetPath(request).c_str());
  int result = chooser.show();
  if (result != 0) return result;
  const char* picked = chooser.filename();
  if (!picked || !*picked) return -1;
  path = savedName(request, picked, chooser.filter_value());
  // The dialog asked before replacing the name it gave, not the one completed here.
  if (path != picked && (request.options & Fl_Native_File_Chooser::SAVEAS_CONFIRM) &&
      pathExists(path.c_str()) &&
      !showQuestionBox(fileNameOf(path) + " already exists. Replace it?", true))
    return 1;
  return 0;
}

}  // namespace

std::string filterExtension(const std::string& filter, int index) {
  size_t entry = 0;
  for (int i = 0; i < index && entry != std::string::npos; ++i) {
    entry = filter.find('\n', entry);
    if (entry != std::string::npos) ++entry;
  }
  if (index < 0 || entry == std::string::npos) return std::string();
  const size_t end = std::min(filter.find('\n', entry), filter.size());
  const size_t pattern = filter.find("*.", entry);
  if (pattern == std::string::npos || pattern >= end) return std::string();
  // "*.png", "*.{jpg,jpeg}" and "*.jpg;*.jpeg" all start with the name the entry prefers.
  const size_t start = filter[pattern + 2] == '{' ? pattern + 3 : pattern + 2;
  const size_t stop = std::min(filter.find_first_of(",;}\t \n", start), end);
  if (stop == start) return std::string();
  return "." + filter.substr(start, stop - start);
}

std::string savedName(const FileDialogRequest& request, const std::string& picked, int index) {
  const std::string extension = filterExtension(request.filter, index);
  if (!(request.options & Fl_Native_File_Chooser::USE_FILTER_EXT) || extension.empty())
    return picked;
  const size_t start = nameStart(picked);
  const size_t dot = picked.rfind('.');
  if (dot == std::string::npos || dot < start) return picked + extension;
  // Only the proposed name itself: a name the user typed keeps the extension typed.
  const std::string proposed = fileNameOf(request.presetFile);
  if (picked.compare(start, std::string::npos, proposed) != 0) return picked;
  return picked.substr(0, dot) + extension;
}

namespace {

QuestionBoxFunction& replacementQuestionBox() {
  static QuestionBoxFunction box;
  return box;
}

bool showQuestionBox(const std::string& text, bool question) {
  const QuestionBoxFunction& box = replacementQuestionBox();
  if (box) return box(text, question);
  if (!question) {
    // Every notice tells of something not done: the alert's mark and beep say so.
    fl_alert("%s", text.c_str());
    return false;
  }
  // Escape and the close box pick the first button: the answer that changes nothing.
  return fl_choice("%s", "No", "Yes", nullptr, text.c_str()) == 1;
}

// What a worker asks the main thread to show: it owns its own copies of what it shows,
// as an answer may arrive after its worker stopped waiting. Gives a dialog's result
// (0 picked or yes, 1 cancelled or no, -1 error) and a picked path.
using WorkerTask = std::function<int(std::string& path)>;

// The one dialog a worker may be waiting for (only the save job asks for one). Each
// request carries a number, so an answer that arrives after its worker was released
// is recognised and dropped.
struct WorkerDialog {
  std::mutex mutex;
  std::condition_variable answered;
  bool open = false;
  bool waiting = false;
  uint64_t number = 0;
  WorkerTask task;
  std::string path;
  int result = 1;
};

WorkerDialog& workerDialog() {
  static WorkerDialog dialog;
  return dialog;
}

// Runs on the main thread from the event loop's wake-up queue.
void showWorkerDialog(void* data) {
  WorkerDialog& shared = workerDialog();
  const uint64_t number = reinterpret_cast<uintptr_t>(data);
  WorkerTask task;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.waiting || shared.number != number) return;
    task = shared.task;
  }
  std::string path;
  const int result = task(path);
  std::lock_guard<std::mutex> guard(shared.mutex);
  if (!shared.waiting || shared.number != number) return;
  shared.result = result;
  shared.path = path;
  shared.waiting = false;
  shared.answered.notify_all();
}

int runForWorker(WorkerTask task, std::string& path) {
  WorkerDialog& shared = workerDialog();
  std::unique_lock<std::mutex> guard(shared.mutex);
  if (!shared.open) return 1;
  const uint64_t number = ++shared.number;
  shared.task = std::move(task);
  shared.result = 1;
  shared.waiting = true;
  guard.unlock();
  const bool queued =
      Fl::awake(showWorkerDialog, reinterpret_cast<void*>(static_cast<uintptr_t>(number))) == 0;
  guard.lock();
  if (!queued) shared.waiting = false;
  shared.answered.wait(guard, [&] { return !shared.waiting; });
  if (!queued) return -1;
  if (shared.result == 0) path = shared.path;
  return shared.result;
}

int answerFromWorker(const std::string& text, bool question) {
  std::string unused;
  return runForWorker(
      [text, question](std::string&) { return showQuestionBox(text, question) ? 0 : 1; }, unused);
}

}  // namespace

void setFileDialog(FileDialogFunction dialog) { replacementDialog() = std::move(dialog); }

int showFileDialog(const FileDialogRequest& request, std::string& path) {
  const FileDialogFunction& dialog = replacementDialog();
  return dialog ? dialog(request, path) : nativeFileDialog(request, path);
}

int showFileDialogFromWorker(const FileDialogRequest& request, std::string& path) {
  return runForWorker([request](std::string& picked) { return showFileDialog(request, picked); },
                      path);
}

void setQuestionBox(QuestionBoxFunction box) { replacementQuestionBox() = std::move(box); }

bool askFromWorker(const std::string& question) { return answerFromWorker(question, true) == 0; }

void tellFromWorker(const std::string& notice) { answerFromWorker(notice, false); }

void openWorkerDialogs() {
  std::lock_guard<std::mutex> guard(workerDialog().mutex);
  workerDialog().open = true;
}

void closeWorkerDialogs() {
  WorkerDialog& shared = workerDialog();
  std::lock_guard<std::mutex> guard(shared.mutex);
  shared.open = false;
  shared.waiting = false;
  shared.answered.notify_all();
}

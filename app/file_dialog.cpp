// The open and save dialogs: the native chooser or a test's stand-in, shown on the main
// thread, also on behalf of a worker that waits for the answer.
#include "app/file_dialog.h"

#include <FL/Fl.H>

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
  if (request.directory.empty() || request.presetFile.find('/') != std::string::npos)
    return request.presetFile;
  std::string path = request.directory;
  if (path.back() != '/')
    path += '/';
  return path + request.presetFile;
}

int nativeFileDialog(const FileDialogRequest& request, std::string& path) {
  Fl_Native_File_Chooser chooser(request.type);
  chooser.options(request.options);
  chooser.title(request.title.c_str());
  chooser.filter(request.filter.c_str());
  if (!request.directory.empty())
    chooser.directory(request.directory.c_str());
  if (!request.presetFile.empty())
    chooser.preset_file(presetPath(request).c_str());
  int result = chooser.show();
  if (result != 0)
    return result;
  const char* picked = chooser.filename();
  if (!picked || !*picked)
    return -1;
  path = picked;
  return 0;
}

// The one dialog a worker may be waiting for (only the save job asks for one). Each
// request carries a number, so an answer that arrives after its worker was released
// is recognised and dropped.
struct WorkerDialog {
  std::mutex mutex;
  std::condition_variable answered;
  bool open = false;
  bool waiting = false;
  uint64_t number = 0;
  FileDialogRequest request;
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
  FileDialogRequest request;
  {
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (!shared.waiting || shared.number != number)
      return;
    request = shared.request;
  }
  std::string path;
  const int result = showFileDialog(request, path);
  std::lock_guard<std::mutex> guard(shared.mutex);
  if (!shared.waiting || shared.number != number)
    return;
  shared.result = result;
  shared.path = path;
  shared.waiting = false;
  shared.answered.notify_all();
}

}  // namespace

void setFileDialog(FileDialogFunction dialog) {
  replacementDialog() = std::move(dialog);
}

int showFileDialog(const FileDialogRequest& request, std::string& path) {
  const FileDialogFunction& dialog = replacementDialog();
  return dialog ? dialog(request, path) : nativeFileDialog(request, path);
}

int showFileDialogFromWorker(const FileDialogRequest& request, std::string& path) {
  WorkerDialog& shared = workerDialog();
  std::unique_lock<std::mutex> guard(shared.mutex);
  if (!shared.open)
    return 1;
  const uint64_t number = ++shared.number;
  shared.request = request;
  shared.result = 1;
  shared.waiting = true;
  guard.unlock();
  const bool queued = Fl::awake(showWorkerDialog, reinterpret_cast<void*>(static_cast<uintptr_t>(number))) == 0;
  guard.lock();
  if (!queued)
    shared.waiting = false;
  shared.answered.wait(guard, [&] { return !shared.waiting; });
  if (!queued)
    return -1;
  if (shared.result == 0)
    path = shared.path;
  return shared.result;
}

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

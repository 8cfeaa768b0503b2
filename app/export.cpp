// The save flow of the save job: the save dialog, then the PNG, JPEG or TIFF written with the
// progress in the window title, and an alert with the reason when it was not written.
#include "app/WMain.h"
#include "app/file_dialog.h"
#include "app/toolkit_lock.h"
#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "platform/file_identity.h"
#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/shown_name.h"
#include "platform/window_title.h"
#include "road/photo_road.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <cstdio>
#include <string>

namespace {

// The window's label while rows are written, and the title the save job asks for next.
// Setting a window's title waits on Windows for the thread that owns the window, which
// may itself be waiting for the toolkit lock the worker holds: so the worker only leaves
// the text here and the main thread puts it up. Both under the toolkit lock.
char progressLabel[1024];
struct TitleRequest {
  WMain* owner = nullptr;
  bool posted = false;  // a wake-up carrying it is on its way
  bool progress = false;
  char text[sizeof progressLabel] = {};
};
TitleRequest titleRequest;

// The main thread's half: the latest request wins, so a slow loop skips percentages
// rather than falling behind.
void showRequestedTitle(void*) {
  WMain* const owner = titleRequest.owner;
  titleRequest.posted = false;
  if (!owner) return;
  titleRequest.owner = nullptr;
  if (!titleRequest.progress) {
    setWindowTitle(owner->window, owner->title);
    return;
  }
  std::snprintf(progressLabel, sizeof progressLabel, "%s", titleRequest.text);
  setWindowTitle(owner->window, progressLabel);
}

}  // namespace

void WMain::requestTitle(const char* progress) {
  titleRequest.owner = this;
  titleRequest.progress = progress != nullptr;
  std::snprintf(titleRequest.text, sizeof titleRequest.text, "%s", progress ? progress : "");
  // One wake-up at a time: the loop's queue of them is short, and a full one refuses more.
  if (!titleRequest.posted) titleRequest.posted = Fl::awake(showRequestedTitle, nullptr) == 0;
}

void WMain::dropTitleRequest() {
  if (titleRequest.owner == this) titleRequest.owner = nullptr;
}

void WMain::saveResult() {
  FileDialogRequest request;
  request.type = Fl_Native_File_Chooser::BROWSE_SAVE_FILE;
  request.options = Fl_Native_File_Chooser::SAVEAS_CONFIRM | Fl_Native_File_Chooser::USE_FILTER_EXT;
  request.title = "Select PNG file to save.";
  // The first entry is the default; a name typed without an extension takes the chosen one's.
  // One plain pattern each: GTK's chooser then also changes the proposed name's extension
  // when another entry is chosen (it leaves names alone for patterns with braces).
  request.filter = "PNG Image\t*.png\nJPEG Image\t*.jpg\nTIFF Image\t*.tif";

  {
    const ToolkitLock lock;
    request.presetFile = resultName(fileStem, picturePng);
    request.directory = lastDir.empty() ? userProfileDir : lastDir;
  }

  // fileStem is left alone: the next save proposes the loaded file's name again.
  std::string path;
  if (showFileDialogFromWorker(request, path) == 0 && mayWriteTo(path)) {
    std::string reason;
    if (!writeResult(path, reason))
      // With the lock released, as the main thread needs it to show the alert.
      tellFromWorker(shownName(fileNameOf(path)) + " was not saved: " + reason);
  }

  const ToolkitLock lock;
  saving = false;
  // A process job started meanwhile gives the bar back itself, at its end.
  if (!jobs[jobProcess]) showState(restingState());
}

// Writes the result to the path with the wait cursor up; false with the reason when the
// file was not written, and then nothing of it is left.
bool WMain::writeResult(const std::string& path, std::string& reason) {
  const ToolkitLock lock;
  window->cursor(FL_CURSOR_WAIT);
  // Stays the same picture until the writing ends: rotations refuse to act and the
  // intake refuses pictures while this job runs, and apply waits for it.
  const Fl_RGB_Image* picture = resultPicture;
  const FloatImage* samples = resultSamples.get();
  bool written = false;
  {
    const ToolkitUnlock unlocked;
    // A typed ".jpg" or ".jpeg" asks for a JPEG file, ".tif" or ".tiff" for a TIFF one (of
    // 16 bits when the photo had more than 8); every other name is an 8-bit PNG.
    const int type = pictureTypeOfName(path.c_str());
    const EmbeddedData metadata = loadedMetadata();
    written = writeWithProgress([&](const SaveProgress& progress) {
      return writePhotoResult(path.c_str(), type, picture, type == pictureTiff ? samples : nullptr,
                              defaultJpegQuality, progress, metadata, reason);
    });
  }
  window->cursor(FL_CURSOR_DEFAULT);
  Fl::awake();
  return written;
}

// Completes the picked path and decides whether the save goes on. The dialog asked before
// replacing the name as picked, not the name with ".png" added, so that one is asked here;
// and the loaded photo itself is never replaced by the result.
bool WMain::mayWriteTo(std::string& path) {
  if (fileNameOf(path).find('.') == std::string::npos) {
    path += ".png";
    if (pathExists(path.c_str()) &&
        !askFromWorker(fileNameOf(path) + " already exists. Replace it?"))
      return false;
  }
  std::string source;
  {
    const ToolkitLock lock;
    source = sourcePath;
  }
  FileIdentity target;
  FileIdentity loaded;
  if (!fileIdentityOf(path.c_str(), target) || !fileIdentityOf(source.c_str(), loaded) ||
      !(target == loaded))
    return true;
  tellFromWorker(shownName(fileNameOf(path)) +
                 " is the picture being edited; it was not replaced.");
  return false;
}

EmbeddedData WMain::loadedMetadata() {
  const ToolkitLock lock;
  return sourceMetadata;
}

// The writer's progress goes to the title, which returns to the window's own at the end.
bool WMain::writeWithProgress(const std::function<bool(const SaveProgress& progress)>& write) {
  const bool written = write([this](const char* text) {
    const ToolkitLock lock;
    requestTitle(text);
  });
  const ToolkitLock lock;
  requestTitle(nullptr);
  return written;
}

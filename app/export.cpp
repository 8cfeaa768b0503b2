// The save flow of the save job: the save dialog, then the PNG written row by row with
// the progress in the window title.
#include "app/WMain.h"
#include "app/file_dialog.h"
#include "app/intake.h"
#include "codecs/png_writer.h"
#include "widgets/image_button.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <cstdio>

namespace {

// The window's label while rows are written. Only the one save job writes it, and
// only under the toolkit lock.
char progressLabel[1024];

}  // namespace

void WMain::saveResult() {
  FileDialogRequest request;
  request.type = Fl_Native_File_Chooser::BROWSE_SAVE_FILE;
  request.options = Fl_Native_File_Chooser::SAVEAS_CONFIRM | Fl_Native_File_Chooser::USE_FILTER_EXT;
  request.title = "Select PNG file to save.";
  request.filter = "PNG Image\t*.png";

  Fl::lock();
  saving = true;
  request.presetFile = fileStem + "_hdr.png";
  request.directory = lastDir.empty() ? userProfileDir : lastDir;
  Fl::unlock();

  // fileStem is left alone: the next save proposes the loaded file's name again.
  std::string path;
  if (showFileDialogFromWorker(request, path) == 0) {
    if (fileNameOf(path).find('.') == std::string::npos)
      path += ".png";
    Fl::lock();
    window->cursor(FL_CURSOR_WAIT);
    // Stays the same picture until the writing ends: rotations refuse to act and the
    // intake refuses pictures while this job runs, and apply waits for it.
    const Fl_RGB_Image* picture = resultPicture;
    Fl::unlock();
    writePng(picture, path.c_str());
    Fl::lock();
    window->cursor(FL_CURSOR_DEFAULT);
    Fl::awake();
    Fl::unlock();
  }

  Fl::lock();
  copyButton->activate();
  saveButton->activate();
  saving = false;
  Fl::unlock();
}

bool WMain::writePng(const Fl_RGB_Image* picture, const char* path) {
  const bool written = ::writePng(picture, path, [this](const char* text) {
    Fl::lock();
    std::snprintf(progressLabel, sizeof progressLabel, "%s", text);
    window->label(progressLabel);
    Fl::awake();
    Fl::unlock();
  });
  Fl::lock();
  window->label(title);
  Fl::awake();
  Fl::unlock();
  return written;
}

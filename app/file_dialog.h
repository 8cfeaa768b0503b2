// The open and save dialogs and the question box behind one small seam, so window tests
// can answer them in-process; the real ones are the toolkit's native file chooser and fl_choice.
#pragma once

#include <FL/Fl_Native_File_Chooser.H>

#include <functional>
#include <string>

// What a dialog is asked to show; type and options are the native chooser's.
struct FileDialogRequest {
  int type = Fl_Native_File_Chooser::BROWSE_FILE;
  int options = Fl_Native_File_Chooser::NO_OPTIONS;
  std::string title;
  std::string filter;
  std::string presetFile;  // a bare file name, proposed inside directory
  std::string directory;
};

// Answers a request as the native chooser does: 0 with the picked UTF-8 path in path,
// 1 when cancelled, -1 on an error.
using FileDialogFunction = std::function<int(const FileDialogRequest& request, std::string& path)>;

// The extension (".png") of the first pattern of the filter's entry at index, as the
// chooser's filter_value counts them (from 0 on every platform); empty beyond the entries
// (the chooser's own all-files entry) or for an entry without one.
std::string filterExtension(const std::string& filter, int index);

// The name a save dialog with USE_FILTER_EXT stands for when the filter's entry at index was
// chosen: a name without an extension takes the entry's, and so does the proposed name left as
// it was. GTK's chooser changes the proposed name itself when another entry is chosen; the
// Win32 dialog only reports the entry, so without this its JPEG entry would save the proposed
// ".png" name as PNG. A name typed with another extension keeps it.
std::string savedName(const FileDialogRequest& request, const std::string& picked, int index);

// Replaces the dialog (tests); an empty function brings back the native chooser.
void setFileDialog(FileDialogFunction dialog);

// Shows the dialog on the calling thread, which must be the main thread.
int showFileDialog(const FileDialogRequest& request, std::string& path);

// For a worker thread: the dialog is shown on the main thread (X11 windows belong to
// the event loop) while the worker waits without the toolkit lock.
int showFileDialogFromWorker(const FileDialogRequest& request, std::string& path);

// The toolkit's question box: a question (No and Yes, true for Yes) or a notice (the
// toolkit's alert, one Close button, always false), answered on the calling thread, the main one.
using QuestionBoxFunction = std::function<bool(const std::string& text, bool question)>;

// Replaces the question box (tests); an empty function brings back the toolkit's.
void setQuestionBox(QuestionBoxFunction box);

// For a worker, as its dialogs: the box is shown on the main thread while the worker waits
// without the toolkit lock; closed worker dialogs answer No.
bool askFromWorker(const std::string& question);
void tellFromWorker(const std::string& notice);

// Worker dialogs are allowed between openWorkerDialogs and closeWorkerDialogs. Closing
// answers a waiting worker as if its dialog was cancelled, and every later request until
// the next opening too. Whoever is about to wait for such a worker closes first, so that
// wait never depends on the event loop the waiter is blocking.
void openWorkerDialogs();
void closeWorkerDialogs();

// The main window object: every widget, the three pictures, the remembered folder and
// file name, the job slots and the settings store. Its methods live one concern per file.
#pragma once

#include "app/history.h"
#include "codecs/embedded_data.h"
#include "codecs/save_progress.h"
#include "imaging/float_image.h"
#include "version.h"
#include "widgets/image_viewer_notifier.h"
#include "widgets/parameter_field.h"

#include <FL/Fl_RGB_Image.H>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class ConfigLoader;
class Fl_Box;
class Fl_Button;
class Fl_Choice;
class Fl_Double_Window;
class Fl_Group;
class Fl_ImageViewer;
class Fl_Image_Button;
class Fl_Menu_Button;
class Fl_Widget;
class WMain;

// Job kinds, also the indices of the job slots.
enum JobKind : int32_t {
  jobProcess = 0,
  jobRefresh = 1,
  jobSave = 2,
  jobLive = 3,
};
constexpr int jobKindCount = 4;

// The popup menu's entries in their order.
enum MenuEntry : int {
  menuCopy = 0,
  menuRotateLeft = 1,
  menuRotateRight = 2,
  menuToggleTopBar = 3,
  menuLoad = 4,
  menuSave = 5,
  menuUndo = 6,
  menuRedo = 7,
  menuLivePreview = 8
};

// What the top bar offers. The first three follow the pictures; the others hold the bar
// while something runs, and leave what shows as it was.
enum BarState : int {
  barNoPhoto = 0,   // load alone
  barPhoto = 1,     // load, the turns and apply
  barResult = 2,    // copy and save besides
  barApplying = 3,  // apply pressed, its job not under way yet: apply and the turns inactive
  barWorking = 4,   // a job changes the pictures: the whole bar inactive
  barSaving = 5,    // a save job runs: copy and save inactive (the title shows its progress)
  barCopying = 6    // the copy's confirmation shows: the whole window inactive
};

// One change of the operator or its values for the live preview, numbered in the order
// the changes came; only the newest one is ever worked on.
struct LiveRequest {
  uint64_t generation = 0;
  int mode = -1;
  float params[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

// One started job; released by its own finish or by the stopper that waits for it.
struct JobRecord {
  std::thread thread;  // not joinable when the thread could not be created
  int32_t kind = 0;
  WMain* owner = nullptr;
};

class WMain final : public Fl_ImageViewerNotifier {
public:
  WMain(int argc, char** argv);
  ~WMain();
  int run();

  // Viewer listener (window.cpp; onDrop in intake.cpp, onDrawn in topbar.cpp).
  void onMouseMove(Fl_Widget* widget, int x, int y, int inside) override;
  void onClick(Fl_Widget* widget, int x, int y, int button) override;
  void onKey(Fl_Widget* widget, uint16_t key, int shift, int ctrl, int alt) override;
  void onDrop(Fl_Widget* widget, const char* text) override;
  void onDrawn() override;

  // Top bar and popup menu (topbar.cpp).
  void buildTopBar();
  void buildPopupMenu();
  static void repaintWindow(void* data);

  // The top bar's state (bar_state.cpp): its buttons shown and active as the state says,
  // and the state the pictures and a running save give once nothing else holds the bar.
  void showState(BarState state);
  BarState restingState() const;

  // Commands (commands.cpp).
  static void widgetCallback(Fl_Widget* widget, void* data);
  void onWidget(Fl_Widget* widget);
  void onModeChanged();
  void resetParameters();
  void rotateLeft();
  void rotateRight();
  void toggleTopBar();
  // What a click on the button does, when it could be clicked (shown, active).
  void pressButton(Fl_Widget* button);
  // From the process job, under the toolkit lock: the values it runs with, a new state of
  // the history unless they give the state shown.
  void noteApplied(int mode, const float* params);

  // Intake (intake.cpp).
  void openImageDialog();
  void acceptPicture(Fl_RGB_Image* picture, const std::string& path, EmbeddedData metadata = {},
                     FloatImagePtr samples = nullptr);

  // Jobs (jobs.cpp).
  void startJob(int kind);
  void stopJob(int kind);
  void stopAllJobs();
  static void* jobEntry(JobRecord* record);
  static void workerMain(WMain* owner, JobRecord* record);
  // The values apply runs the operator with: a field holding no finite number gives the
  // parameter's default. The caller holds the toolkit lock.
  void appliedValues(int mode, float params[4]) const;
  // The live preview's full-size result when it is the exact one for these values, handed
  // over with its float samples (resultPicture and resultSamples then null); else null. The
  // caller holds the toolkit lock.
  Fl_RGB_Image* takeLiveResult(int mode, const float params[4], FloatImagePtr& samples);

  // Live preview (live.cpp).
  static void onFieldReport(Fl_ParameterField* field, int steps, void* data);
  static void liveTimeout(void* data);
  void fieldsChanged(bool atOnce);
  void requestLive();
  // Waits for the exact result of the values shown, a change still in its pause included.
  void finishLive();
  void setLivePreview(bool on);

  // Export (export.cpp) and clipboard (clipboard.cpp).
  void saveResult();
  bool mayWriteTo(std::string& path);
  bool writeResult(const std::string& path, std::string& reason);
  EmbeddedData loadedMetadata();
  bool writeWithProgress(const std::function<bool(const SaveProgress& progress)>& write);
  // From a worker, under the toolkit lock: the progress text, or null for the normal
  // title, shown by the main thread when it next wakes.
  void requestTitle(const char* progress);
  void dropTitleRequest();
  void copyToClipboard();

  // The window's own keys and its close request (keys.cpp).
  void takeWindowKeys();
  void releaseWindowKeys();

  // Stored window state (state.cpp).
  void loadStoredState();
  void restoreGeometry();
  void storeState();

  // Members in the order the window's plan gives them.
  bool saving = false;
  Fl_Double_Window* window = nullptr;
  Fl_Group* topBar = nullptr;
  Fl_Group* paramGroup = nullptr;
  Fl_Group* separatorGroup = nullptr;
  Fl_Group* buttonGroup = nullptr;
  Fl_Box* backdropBox = nullptr;
  Fl_Group* clientGroup = nullptr;
  Fl_ImageViewer* viewer = nullptr;
  Fl_RGB_Image* backdropPicture = nullptr;
  Fl_RGB_Image* sourcePicture = nullptr;
  Fl_RGB_Image* resultPicture = nullptr;
  // A photo of more than 8 bits a sample: its float samples, which the operators take
  // (sourcePicture, their 8-bit rendering, is what shows), and the result's beside
  // resultPicture for a 16-bit TIFF; both null for an 8-bit photo.
  FloatImagePtr sourceSamples;
  FloatImagePtr resultSamples;
  Fl_Choice* modeChoice = nullptr;
  Fl_ParameterField* paramInputs[4] = {nullptr, nullptr, nullptr, nullptr};
  Fl_Button* resetButton = nullptr;
  Fl_Image_Button* loadButton = nullptr;
  Fl_Image_Button* rotateLeftButton = nullptr;
  Fl_Image_Button* rotateRightButton = nullptr;
  Fl_Image_Button* applyButton = nullptr;
  Fl_Image_Button* copyButton = nullptr;
  Fl_Image_Button* saveButton = nullptr;
  Fl_Menu_Button* popupMenu = nullptr;
  char title[512] = {};
  // Paths are UTF-8 on this platform, the file system's own encoding.
  std::string userProfileDir;
  std::string lastDir;
  std::string fileName;
  std::string fileStem;
  // The loaded picture's file, which a save never replaces.
  std::string sourcePath;
  // Its camera data, XMP and IPTC, which saved results carry on (empty when it had none).
  EmbeddedData sourceMetadata;
  JobRecord* jobs[jobKindCount] = {nullptr, nullptr, nullptr};
  ConfigLoader* config = nullptr;
  // The parameter field the user is typing in, which keeps Space for itself.
  Fl_Widget* editedField = nullptr;
  // The applied states since the photo loaded, and its quarter turns clockwise from then.
  History history;
  int turns = 0;
  // Live preview: on or off (stored), the newest change, the last one the live job finished,
  // and the request whose exact result resultPicture is (while it is liveResult).
  bool livePreview = true;
  LiveRequest liveRequest;
  uint64_t liveDone = 0;
  const Fl_RGB_Image* liveResult = nullptr;
  LiveRequest liveResultFor;
};

// Speed of a picture's road through the real main window (run under an X server, e.g.
// xvfb-run): a 24 MP JPEG dropped until its fitted copy is painted; apply, undo until painted; a
// field's step until the live preview's two stages are painted, and a key's echo meanwhile.
#include "app/WMain.h"
#include "app/startup.h"
#include "tests/jpeg_fixture.h"
#include "tonemap/operators.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Button.H>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int photoWidth = 6000, photoHeight = 4000;

// One window for every benchmark, in a private home and settings folder, with a 24 MP
// photo-like JPEG (smooth light, fine grain, subsampled chroma as cameras write it).
struct Road {
  fs::path folder;
  std::string photo;
  WMain* window = nullptr;

  Road() {
    char pattern[] = "/tmp/brivane-road-bench-XXXXXX";
    folder = mkdtemp(pattern);
    fs::create_directories(folder / "appdata");
    setenv("HOME", folder.c_str(), 1);
    setenv("LOCALAPPDATA", (folder / "appdata").c_str(), 1);
    photo = (folder / "photo.jpg").string();
    writePhoto();
    applySystemLanguage();
    setupToolkit();
    window = new WMain(0, nullptr);
    while (window->window->damage() || !window->window->shown()) Fl::wait(0.01);
  }

  ~Road() {
    delete window;
    fs::remove_all(folder);
  }

  void writePhoto() const {
    std::vector<unsigned char> pixels(static_cast<size_t>(photoWidth) * photoHeight * 3);
    uint32_t grain = 1;
    for (int y = 0; y < photoHeight; ++y)
      for (int x = 0; x < photoWidth; ++x) {
        unsigned char* p = &pixels[(static_cast<size_t>(y) * photoWidth + x) * 3];
        grain = grain * 1664525u + 1013904223u;
        const int noise = static_cast<int>(grain >> 28) - 8;
        p[0] = static_cast<unsigned char>(std::clamp(40 + x * 180 / photoWidth + noise, 0, 255));
        p[1] = static_cast<unsigned char>(std::clamp(60 + y * 150 / photoHeight + noise, 0, 255));
        p[2] = static_cast<unsigned char>(
            std::clamp(200 - (x + y) * 150 / (photoWidth + photoHeight) + noise, 0, 255));
      }
    const std::vector<unsigned char> file =
        testfiles::encodeJpeg(testfiles::cameraLayout(photoWidth, photoHeight), pixels);
    std::ofstream(photo, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), file.size());
  }

  bool jobsDone() const {
    return !window->jobs[jobProcess] && !window->jobs[jobRefresh] && !window->jobs[jobSave];
  }

  void waitForJobs() const {
    while (!jobsDone()) Fl::wait(0.001);
  }

  void drop() {
    Fl::e_text = const_cast<char*>(photo.c_str());
    Fl::e_length = static_cast<int>(photo.size());
    window->viewer->handle(FL_PASTE);
  }

  // The photo loaded, the operator chosen at its defaults, the live preview as asked.
  void prepare(int mode, bool live) {
    window->setLivePreview(live);
    if (!window->sourcePicture) {
      drop();
      waitForJobs();
    }
    window->modeChoice->value(mode);
    window->modeChoice->do_callback();
    window->resetParameters();
    waitForLive();
  }

  bool liveDone() const {
    return !window->jobs[jobLive] && !Fl::has_timeout(WMain::liveTimeout, window);
  }

  // Until the live job is done and its last paint made, so that none falls into a timing.
  void waitForLive() const {
    while (!liveDone() || !jobsDone()) Fl::wait(0.001);
    Fl::wait(0.0);
    Fl::flush();
  }

  // A key pressed in the field, through the window's own dispatch.
  void key(Fl_ParameterField* field, int keysym, const char* text) {
    Fl::focus(field);
    Fl::e_keysym = keysym;
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>(text);
    Fl::e_length = static_cast<int>(std::char_traits<char>::length(text));
    Fl::handle(FL_KEYBOARD, window->window);
  }

  // One step of the first field, up and down in turn, so each is a change.
  void step(bool up) { key(window->paramInputs[0], up ? FL_Up : FL_Down, ""); }

  // Until the view-sized first stage of the step is painted: the viewer paints a new copy.
  void waitForPreview(const Fl_RGB_Image* shown) const {
    while (window->viewer->scaledImage() == shown) Fl::wait(0.0005);
    Fl::flush();
  }

  // Until the exact result of the newest change is in and painted.
  void waitForResult() const {
    while (window->liveDone != window->liveRequest.generation) Fl::wait(0.0005);
    Fl::flush();
  }
};

Road& road() {
  static Road shared;
  return shared;
}

// Drop to the first paint of the fitted picture; the histogram's refresh job runs after.
void BM_DropToFirstPaint(benchmark::State& state) {
  Road& r = road();
  for (auto _ : state) {
    r.drop();
    Fl::flush();
    state.PauseTiming();
    r.waitForJobs();
    state.ResumeTiming();
  }
  state.counters["MP"] = photoWidth * photoHeight / 1e6;
}
// Wall time throughout: the main thread sleeps while the jobs work, so its CPU time
// would say nothing and would stretch the runs to many more iterations than needed.
BENCHMARK(BM_DropToFirstPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Apply until the result and its histogram are painted, per operator at its defaults.
void BM_ApplyToPainted(benchmark::State& state) {
  Road& r = road();
  const int mode = static_cast<int>(state.range(0));
  if (!r.window->sourcePicture) {
    r.drop();
    r.waitForJobs();
  }
  // Off, so that apply runs the operator instead of taking the live preview's result.
  r.prepare(mode, false);
  for (auto _ : state) {
    r.window->applyButton->do_callback();
    r.waitForJobs();
    Fl::flush();
  }
  state.SetLabel(r.window->modeChoice->text());
}
BENCHMARK(BM_ApplyToPainted)
    ->DenseRange(modeLogMapping, modeEclahe)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// Undo until the operator's result, computed again from the photo, is painted: each
// operator gone back to from another one's result (the redo between is not timed).
void BM_UndoToPainted(benchmark::State& state) {
  Road& r = road();
  const int mode = static_cast<int>(state.range(0));
  // Without the live preview, whose results apply would reuse.
  r.window->setLivePreview(false);
  r.drop();
  r.waitForJobs();
  for (int applied : {mode, (mode + 1) % operatorCount}) {
    r.window->modeChoice->value(applied);
    r.window->modeChoice->do_callback();
    r.window->resetParameters();
    r.window->applyButton->do_callback();
    r.waitForJobs();
  }
  const Fl_Menu_Item* entries = r.window->popupMenu->menu();
  for (auto _ : state) {
    r.window->popupMenu->picked(&entries[menuUndo]);
    r.waitForJobs();
    Fl::flush();
    state.PauseTiming();
    r.window->popupMenu->picked(&entries[menuRedo]);
    r.waitForJobs();
    state.ResumeTiming();
  }
  state.SetLabel(operatorTable[mode].title);
}
BENCHMARK(BM_UndoToPainted)
    ->DenseRange(modeLogMapping, modeEclahe)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// A step in a field until the live preview's first stage (range 1) or its exact result
// (range 2) is painted, per operator.
void BM_LiveStepToPainted(benchmark::State& state) {
  Road& r = road();
  const int mode = static_cast<int>(state.range(0));
  const bool exact = state.range(1) == 2;
  r.prepare(mode, true);
  bool up = true;
  for (auto _ : state) {
    const Fl_RGB_Image* shown = r.window->viewer->scaledImage();
    r.step(up);
    up = !up;
    if (exact)
      r.waitForResult();
    else
      r.waitForPreview(shown);
    state.PauseTiming();
    r.waitForLive();
    state.ResumeTiming();
  }
  state.SetLabel(std::string(r.window->modeChoice->text()) + (exact ? ", exact" : ", preview"));
}
BENCHMARK(BM_LiveStepToPainted)
    ->ArgsProduct({{modeLogMapping, modeReinhard05, modeEclahe}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

// A digit typed into a field until the field shows it, while the exact stage of a step runs;
// "during" is the share of keys echoed before that stage was done.
void BM_KeyEchoWhileExactStageRuns(benchmark::State& state) {
  Road& r = road();
  r.prepare(modeReinhard05, true);
  Fl_ParameterField* typedInto = r.window->paramInputs[3];
  bool up = true;
  int64_t during = 0;
  for (auto _ : state) {
    const Fl_RGB_Image* shown = r.window->viewer->scaledImage();
    r.step(up);
    up = !up;
    r.waitForPreview(shown);
    const auto start = std::chrono::steady_clock::now();
    r.key(typedInto, '0', "0");
    Fl::flush();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    if (r.window->jobs[jobLive]) ++during;
    // A trailing zero changes no value; the field is put back as it was.
    typedInto->showValue(0.0f);
    r.waitForLive();
  }
  state.counters["during"] = static_cast<double>(during) / static_cast<double>(state.iterations());
}
// A fixed count: each key waits out the pause after typing, which the timing leaves out.
BENCHMARK(BM_KeyEchoWhileExactStageRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40);

}  // namespace

BENCHMARK_MAIN();

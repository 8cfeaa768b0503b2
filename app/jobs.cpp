// The worker jobs: one short-lived thread per job kind (process, refresh, save, live), their
// slots, and the locking every worker and every stopper follows.
#include "app/WMain.h"
#include "app/file_dialog.h"
#include "app/intake.h"
#include "app/live.h"
#include "app/operator_seam.h"
#include "app/toolkit_lock.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "platform/repaint.h"
#include "road/parameter_text.h"
#include "road/photo_road.h"
#include "tonemap/operators.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>

#include <system_error>
#include <utility>

namespace {

// Wakes the loop so worker changes are drawn now, hands the keyboard back to the viewer
// and redraws the whole window; called with the toolkit lock held.
void refreshWindow(WMain* owner) {
  Fl::awake();
  owner->viewer->take_focus();
  repaintWholeWindow(owner->window);
}

// Rebuilds the viewer's histogram when it shows a picture; true when it did.
bool rebuildHistogram(WMain* owner) {
  if (!owner->viewer->scaledImage()) return false;
  owner->viewer->buildHistogram();
  owner->viewer->redraw();
  return true;
}

OperatorFunction& replacementOperator() {
  static OperatorFunction function;
  return function;
}

void processBody(WMain* owner) {
  float params[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  int mode = 0;
  const Fl_RGB_Image* source = nullptr;
  const FloatImage* samples = nullptr;
  // The live preview's exact result for these values, which the operator need not make again.
  Fl_RGB_Image* reused = nullptr;
  FloatImagePtr reusedSamples;
  {
    const ToolkitLock lock;
    owner->window->cursor(FL_CURSOR_WAIT);
    mode = owner->modeChoice->value();
    owner->showState(barWorking);
    // Deactivating asks for the greyed repaint, which the sleeping loop makes only once it
    // is woken: unwoken, the bar would go on looking live while it ignores clicks.
    Fl::awake();
    owner->appliedValues(mode, params);
    reused = owner->takeLiveResult(mode, params, reusedSamples);
    releaseImage(owner->resultPicture);
    owner->resultSamples.reset();
    if (owner->config) owner->config->setModeParams(mode, params);
    owner->noteApplied(mode, params);
    // Nothing replaces the source while this job runs: every path that could stops the
    // jobs first or refuses to act while a process job is in its slot.
    source = owner->sourcePicture;
    samples = owner->sourceSamples.get();
  }

  FloatImagePtr resultSamples = std::move(reusedSamples);
  Fl_RGB_Image* result = reused;
  if (!result) result = runOperatorOnPhoto(mode, source, samples, params, resultSamples);

  {
    const ToolkitLock lock;
    owner->resultPicture = result;
    owner->resultSamples = result ? std::move(resultSamples) : nullptr;
    // A result the live preview handed over stays its result for these values.
    owner->liveResult = reused;
    if (result) {
      owner->viewer->setImage(result, fitModeFor(result));
      // B and the middle button show the photo as it was, at the same view.
      owner->viewer->setBeforeImage(owner->sourcePicture);
    }
    owner->window->cursor(FL_CURSOR_DEFAULT);
    owner->showState(owner->restingState());
    owner->topBar->redraw();
  }

  if (result) {
    const ToolkitLock lock;
    rebuildHistogram(owner);
  }

  const ToolkitLock lock;
  refreshWindow(owner);
}

void refreshBody(WMain* owner) {
  const ToolkitLock lock;
  rebuildHistogram(owner);
  refreshWindow(owner);
}

void saveBody(WMain* owner) {
  owner->saveResult();
  const ToolkitLock lock;
  refreshWindow(owner);
}

void finishJob(WMain* owner, JobRecord* record) {
  const ToolkitLock lock;
  releaseJob(owner, record);
}

}  // namespace

void setOperatorFunction(OperatorFunction function) { replacementOperator() = std::move(function); }

Fl_RGB_Image* runOperator(int mode, const Fl_RGB_Image* source, const float* params) {
  const OperatorFunction& replacement = replacementOperator();
  return replacement ? replacement(mode, source, params) : applyOperator(mode, source, params);
}

Fl_RGB_Image* runOperatorOnPhoto(int mode, const Fl_RGB_Image* source, const FloatImage* samples,
                                 const float* params, FloatImagePtr& resultSamples) {
  PhotoResult result = tonemapPhoto(mode, source, samples, params, runOperator);
  shapeResult(result, ResultForm::shown);
  resultSamples = std::move(result.wide);
  return result.picture.release();
}

void releaseJob(WMain* owner, JobRecord* record) {
  if (owner->jobs[record->kind] != record) return;
  owner->jobs[record->kind] = nullptr;
  record->thread.detach();
  delete record;
}

void WMain::appliedValues(int mode, float params[4]) const {
  float defaults[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  operatorDefaults(mode, defaults);
  // A field holding no finite number (nan, inf, 1e400, beyond a float) runs at its default:
  // the operators would turn it into a picture of one colour.
  for (int i = 0; i < 4; ++i) params[i] = parameterOrDefault(paramInputs[i]->value(), defaults[i]);
}

Fl_RGB_Image* WMain::takeLiveResult(int mode, const float params[4], FloatImagePtr& samples) {
  if (!resultPicture || resultPicture != liveResult || liveResultFor.mode != mode) return nullptr;
  for (int i = 0; i < operatorParamCount(mode); ++i)
    if (liveResultFor.params[i] != params[i]) return nullptr;
  Fl_RGB_Image* result = resultPicture;
  resultPicture = nullptr;
  samples = std::move(resultSamples);
  return result;
}

void WMain::startJob(int kind) {
  if (kind < 0 || kind >= jobKindCount) return;
  stopJob(kind);
  JobRecord* record = new JobRecord;
  record->kind = kind;
  record->owner = this;
  jobs[kind] = record;
  if (kind == jobSave) {
    // At once, not when the worker first gets the lock: events waiting before it would
    // otherwise slip through.
    saving = true;
    openWorkerDialogs();
  }
  // The caller holds the toolkit lock, so the new thread cannot reach its finish (which
  // needs the lock) before the handle is stored in the record.
  try {
    record->thread = std::thread(jobEntry, record);
  } catch (const std::system_error&) {
    // The record stays in its slot without a thread until the next stop releases it.
    if (kind == jobSave) saving = false;
  }
}

void WMain::stopJob(int kind) {
  if (kind < 0 || kind >= jobKindCount) return;
  JobRecord* record = jobs[kind];
  if (!record) return;
  jobs[kind] = nullptr;
  if (kind == jobSave) closeWorkerDialogs();
  // The job may need the lock for its last widget updates: wait with it released.
  const ToolkitUnlock unlocked;
  if (record->thread.joinable()) record->thread.join();
  delete record;
}

void WMain::stopAllJobs() {
  for (int kind = 0; kind < jobKindCount; ++kind) stopJob(kind);
}

void* WMain::jobEntry(JobRecord* record) {
  if (record) workerMain(record->owner, record);
  return nullptr;
}

void WMain::workerMain(WMain* owner, JobRecord* record) {
  switch (record->kind) {
    case jobProcess:
      processBody(owner);
      break;
    case jobRefresh:
      refreshBody(owner);
      break;
    case jobSave:
      saveBody(owner);
      break;
    case jobLive:
      // It gives its slot up itself, in the same turn of the lock as it finds no newer change.
      runLiveJob(owner, record);
      return;
    default:
      break;
  }
  finishJob(owner, record);
}

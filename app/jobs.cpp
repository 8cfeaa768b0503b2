// The worker jobs: one short-lived thread per job kind (process, refresh, save), their
// slots, and the locking every worker and every stopper follows.
#include "app/WMain.h"
#include "app/file_dialog.h"
#include "app/intake.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "platform/repaint.h"
#include "tonemap/operators.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Group.H>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <system_error>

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
  if (!owner->viewer->scaledImage())
    return false;
  owner->viewer->buildHistogram();
  owner->viewer->redraw();
  return true;
}

void processBody(WMain* owner) {
  float params[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  Fl::lock();
  owner->window->cursor(FL_CURSOR_WAIT);
  const int mode = owner->modeChoice->value();
  owner->topBar->deactivate();
  // Deactivating asks for the greyed repaint, which the sleeping loop makes only once it
  // is woken: unwoken, the bar would go on looking live while it ignores clicks.
  Fl::awake();
  releaseImage(owner->resultPicture);
  float defaults[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  operatorDefaults(mode, defaults);
  // A field holding no finite number (nan, inf, 1e400, beyond a float) runs at its default:
  // the operators would turn it into a picture of one colour.
  for (int i = 0; i < 4; ++i) {
    const double typed = std::atof(owner->paramInputs[i]->value());
    params[i] = std::fabs(typed) <= FLT_MAX ? static_cast<float>(typed) : defaults[i];
  }
  if (owner->config)
    owner->config->setModeParams(mode, params);
  // Nothing replaces the source while this job runs: every path that could stops the
  // jobs first or refuses to act while a process job is in its slot.
  const Fl_RGB_Image* source = owner->sourcePicture;
  Fl::unlock();

  Fl_RGB_Image* result = source ? applyOperator(mode, source, params) : nullptr;

  Fl::lock();
  owner->resultPicture = result;
  if (result) {
    owner->viewer->setImage(result, fitModeFor(result));
    // B and the middle button show the photo as it was, at the same view.
    owner->viewer->setBeforeImage(owner->sourcePicture);
    owner->copyButton->show();
    owner->saveButton->show();
  } else {
    owner->copyButton->hide();
    owner->saveButton->hide();
  }
  owner->window->cursor(FL_CURSOR_DEFAULT);
  owner->topBar->activate();
  owner->rotateLeftButton->activate();
  owner->rotateRightButton->activate();
  owner->copyButton->activate();
  owner->applyButton->activate();
  owner->topBar->redraw();
  Fl::unlock();

  if (result) {
    Fl::lock();
    rebuildHistogram(owner);
    Fl::unlock();
  }

  Fl::lock();
  refreshWindow(owner);
  Fl::unlock();
}

void refreshBody(WMain* owner) {
  Fl::lock();
  rebuildHistogram(owner);
  refreshWindow(owner);
  Fl::unlock();
}

void saveBody(WMain* owner) {
  owner->saveResult();
  Fl::lock();
  refreshWindow(owner);
  Fl::unlock();
}

// The end of every job: whoever empties the slot first releases the record. A stopper
// that already took it out is waiting for this thread and releases it itself.
void finishJob(WMain* owner, JobRecord* record) {
  Fl::lock();
  if (owner->jobs[record->kind] == record) {
    owner->jobs[record->kind] = nullptr;
    record->thread.detach();
    delete record;
  }
  Fl::unlock();
}

}  // namespace

void WMain::startJob(int kind) {
  if (kind < 0 || kind >= jobKindCount)
    return;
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
    if (kind == jobSave)
      saving = false;
  }
}

void WMain::stopJob(int kind) {
  if (kind < 0 || kind >= jobKindCount)
    return;
  JobRecord* record = jobs[kind];
  if (!record)
    return;
  jobs[kind] = nullptr;
  if (kind == jobSave)
    closeWorkerDialogs();
  // The job may need the lock for its last widget updates: wait with it released.
  Fl::unlock();
  if (record->thread.joinable())
    record->thread.join();
  delete record;
  Fl::lock();
}

void WMain::stopAllJobs() {
  for (int kind = 0; kind < jobKindCount; ++kind)
    stopJob(kind);
}

void* WMain::jobEntry(JobRecord* record) {
  if (record)
    workerMain(record->owner, record);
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
    default:
      break;
  }
  finishJob(owner, record);
}

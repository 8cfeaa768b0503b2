// The live preview: the fields' checks and error colour, their steps, the pause after typing,
// and the live job, which shows a change on a view-sized copy of the photo, then exactly.
#include "app/live.h"

#include "app/WMain.h"
#include "app/intake.h"
#include "app/operator_seam.h"
#include "app/toolkit_lock.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "platform/repaint.h"
#include "tonemap/operators.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// How long typing must pause before the preview follows.
constexpr double typingPause = 0.15;
// One step of a parameter, and of the whole ones (the eCLAHE dividers).
constexpr double valueStep = 0.1;
constexpr double wholeStep = 1.0;
// Stepped values are kept in hundredths, as the fields show them.
constexpr double hundredths = 100.0;

// The number a text holds when it is nothing else (spaces aside), and finite as a float.
bool numberOf(const char* text, double& number) {
  char* end = nullptr;
  number = std::strtod(text, &end);
  if (end == text) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  return *end == '\0' && std::fabs(number) <= FLT_MAX;
}

// The field's value when it is a number within the parameter's range (its tooltip's).
bool usableValue(const char* text, const OperatorParameter& parameter, float& value) {
  double number = 0.0;
  if (!numberOf(text, number)) return false;
  value = static_cast<float>(number);
  return value >= parameter.minimum && value <= parameter.maximum;
}

// Checks the operator's fields, marking each one that cannot be used; true with their values
// when every one can.
bool checkFields(WMain& m, int mode, float params[4]) {
  const OperatorInfo* info = operatorInfo(mode);
  bool usable = info != nullptr;
  for (int i = 0; i < 4; ++i) {
    params[i] = 0.0f;
    const bool used = info && i < info->paramCount;
    const bool good = !used || usableValue(m.paramInputs[i]->value(), info->params[i], params[i]);
    m.paramInputs[i]->markInvalid(!good);
    usable = usable && good;
  }
  return usable;
}

// Moves the field's value by the steps, within the parameter's range; a text that is no
// number is left as it is (false).
bool stepField(Fl_ParameterField* field, const OperatorParameter& parameter, int steps) {
  double now = 0.0;
  if (!numberOf(field->value(), now)) return false;
  const double step = parameter.whole ? wholeStep : valueStep;
  const double next = std::round((now + steps * step) * hundredths) / hundredths;
  field->showValue(
      static_cast<float>(std::clamp<double>(next, parameter.minimum, parameter.maximum)));
  return true;
}

bool sameValues(const LiveRequest& a, int mode, const float params[4]) {
  if (a.mode != mode) return false;
  for (int i = 0; i < operatorParamCount(mode); ++i)
    if (a.params[i] != params[i]) return false;
  return true;
}

// Asks for the paint from a worker holding the lock; the keyboard stays where it is, in
// the field being typed in.
void repaintLive(WMain* owner) {
  owner->viewer->redraw();
  repaintWholeWindow(owner->window);
  Fl::awake();
}

// The photo at the size of the view, made once for as long as the view stays.
struct FittedSource {
  ViewFrame frame;
  PictureGuard picture;
  int x = 0, y = 0;

  const Fl_RGB_Image* at(const Fl_RGB_Image* source, const ViewFrame& view) {
    if (picture && frame == view) return picture.get();
    frame = view;
    picture.reset(resampleForView(source, view, x, y));
    return picture.get();
  }
};

bool isNewest(const WMain* owner, const LiveRequest& request) {
  return request.generation == owner->liveRequest.generation;
}

// The first stage: the operator on the view-sized photo, painted unless a newer change
// came meanwhile (false then).
bool showPreview(WMain* owner, const LiveRequest& request, const Fl_RGB_Image* source,
                 const ViewFrame& view, FittedSource& fitted) {
  const Fl_RGB_Image* small = fitted.at(source, view);
  Fl_RGB_Image* preview = small ? applyOperator(request.mode, small, request.params) : nullptr;
  const ToolkitLock lock;
  if (!isNewest(owner, request)) {
    releaseImage(preview);
    return false;
  }
  if (!preview) return true;
  owner->viewer->showPreview(preview, view, fitted.x, fitted.y);
  repaintLive(owner);
  return true;
}

// The second stage: the exact result, as apply makes it, which becomes the window's result
// unless a newer change came meanwhile.
void showResult(WMain* owner, const LiveRequest& request, const Fl_RGB_Image* source,
                const FloatImage* samples) {
  FloatImagePtr resultSamples;
  Fl_RGB_Image* result =
      runOperatorOnPhoto(request.mode, source, samples, request.params, resultSamples);
  const ToolkitLock lock;
  if (!isNewest(owner, request)) {
    releaseImage(result);
    return;
  }
  owner->liveDone = request.generation;
  releaseImage(owner->resultPicture);
  owner->resultPicture = result;
  owner->resultSamples = result ? std::move(resultSamples) : nullptr;
  owner->liveResult = result;
  owner->liveResultFor = request;
  if (result) {
    owner->viewer->replaceImage(result, fitModeFor(result));
    owner->viewer->setBeforeImage(source);
    owner->viewer->buildHistogram();
  }
  owner->showState(owner->restingState());
  owner->topBar->redraw();
  repaintLive(owner);
}

}  // namespace

void runLiveJob(WMain* owner, JobRecord* record) {
  FittedSource fitted;
  for (;;) {
    LiveRequest request;
    ViewFrame view;
    const Fl_RGB_Image* source = nullptr;
    const FloatImage* samples = nullptr;
    {
      const ToolkitLock lock;
      if (owner->liveDone == owner->liveRequest.generation || !owner->sourcePicture) {
        owner->liveDone = owner->liveRequest.generation;
        releaseJob(owner, record);
        return;
      }
      request = owner->liveRequest;
      view = owner->viewer->frame();
      // Nothing replaces the source while this job is in its slot: every path that could
      // stops it first.
      source = owner->sourcePicture;
      samples = owner->sourceSamples.get();
    }
    if (showPreview(owner, request, source, view, fitted))
      showResult(owner, request, source, samples);
  }
}

void WMain::onFieldReport(Fl_ParameterField* field, int steps, void* data) {
  WMain* m = static_cast<WMain*>(data);
  if (steps == 0) {
    m->fieldsChanged(false);
    return;
  }
  const OperatorInfo* info = operatorInfo(m->modeChoice->value());
  const long index =
      std::find(std::begin(m->paramInputs), std::end(m->paramInputs), field) - m->paramInputs;
  if (!info || index >= info->paramCount) return;
  if (stepField(field, info->params[index], steps)) m->fieldsChanged(true);
}

void WMain::liveTimeout(void* data) { static_cast<WMain*>(data)->requestLive(); }

void WMain::fieldsChanged(bool atOnce) {
  Fl::remove_timeout(liveTimeout, this);
  float params[4];
  // A value that cannot be used is marked and keeps the last good picture.
  if (!checkFields(*this, modeChoice->value(), params) || !livePreview) return;
  if (atOnce)
    requestLive();
  else
    Fl::add_timeout(typingPause, liveTimeout, this);
}

void WMain::requestLive() {
  Fl::remove_timeout(liveTimeout, this);
  const int mode = modeChoice->value();
  float params[4];
  if (!livePreview || !sourcePicture || !checkFields(*this, mode, params)) return;
  // Apply, a save being written and a copy's confirmation hold the pictures: the change
  // waits its turn.
  if (saving || jobs[jobProcess] || !window->active()) {
    Fl::add_timeout(typingPause, liveTimeout, this);
    return;
  }
  // With nothing on its way, the result shown may be these values' already.
  const bool idle = !jobs[jobLive] && liveDone == liveRequest.generation;
  if (idle && resultPicture && resultPicture == liveResult &&
      sameValues(liveResultFor, mode, params))
    return;
  liveRequest.generation += 1;
  liveRequest.mode = mode;
  std::copy(params, params + 4, liveRequest.params);
  if (!jobs[jobLive]) startJob(jobLive);
}

void WMain::finishLive() {
  if (Fl::has_timeout(liveTimeout, this)) requestLive();
  stopJob(jobLive);
}

void WMain::setLivePreview(bool on) {
  livePreview = on;
  if (config) config->setLivePreview(on);
  if (on) {
    fieldsChanged(true);
    return;
  }
  // What is on its way ends as it would have: the exact result of the newest change.
  Fl::remove_timeout(liveTimeout, this);
  stopJob(jobLive);
}

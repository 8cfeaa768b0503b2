// What the widgets do: the one callback and its dispatch, the operator's parameter
// fields, reset, the rotations, the popup menu's entries and the top-bar toggle.
#include "app/WMain.h"

#include "app/intake.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "imaging/pixelops.h"
#include "tonemap/operators.h"
#include "widgets/image_button.h"
#include "widgets/image_viewer.h"

#include <FL/Fl.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>

#include <algorithm>

namespace {

// A quarter turn of a picture and of the float samples beside it.
struct Turn {
  Fl_RGB_Image* (*picture)(const Fl_RGB_Image*);
  FloatImagePtr (*samples)(const FloatImage*);
  int quarters;  // clockwise: 1, counter-clockwise: 3
};

constexpr Turn clockwise{rotateClockwise, rotateImageClockwise, 1};
constexpr Turn counterClockwise{rotateCounterClockwise, rotateImageCounterClockwise, 3};

// The operator's values in the fields it uses; the others stay empty.
void showParameters(Fl_ParameterField* const fields[4], int mode, const float values[4]) {
  const int used = operatorParamCount(mode);
  for (int i = 0; i < 4; ++i) {
    if (i < used)
      fields[i]->showValue(values[i]);
    else
      fields[i]->value("");
  }
}

// Replaces the picture by its turned copy; a failed turn leaves it as it was. Its float
// samples turn with it; should they fail, they are dropped, so that the operators never
// take samples that stand otherwise than the picture.
bool turnInPlace(Fl_RGB_Image*& picture, FloatImagePtr& samples, Turn turn) {
  Fl_RGB_Image* turned = turn.picture(picture);
  if (!turned) return false;
  releaseImage(picture);
  picture = turned;
  if (samples) samples = turn.samples(samples.get());
  return true;
}

void showFitted(Fl_ImageViewer* viewer, Fl_RGB_Image* picture) {
  viewer->setImage(picture, fitModeFor(picture));
  viewer->redraw();
}

// The quarter turns clockwise after one more turn.
int turnedBy(int turns, Turn turn) { return (turns + turn.quarters) & 3; }

// The shorter way from one number of quarter turns to another.
Turn turnToward(int from, int to) { return ((to - from) & 3) == 3 ? counterClockwise : clockwise; }

// Both pictures turn; the viewer shows the result when there is one, else the source.
// False when the source could not turn.
bool turnPictures(WMain& m, Turn turn) {
  const bool turned = m.sourcePicture && turnInPlace(m.sourcePicture, m.sourceSamples, turn);
  if (turned) m.turns = turnedBy(m.turns, turn);
  if (m.resultPicture) {
    if (turnInPlace(m.resultPicture, m.resultSamples, turn)) {
      showFitted(m.viewer, m.resultPicture);
      m.viewer->setBeforeImage(m.sourcePicture);
    }
  } else if (m.sourcePicture) {
    showFitted(m.viewer, m.sourcePicture);
  } else {
    m.viewer->redraw();
  }
  m.startJob(jobRefresh);
  return turned;
}

void turnPicturesTo(WMain& m, int turns) {
  while (m.turns != turns && turnPictures(m, turnToward(m.turns, turns))) {
  }
}

void turnSourceTo(WMain& m, int turns) {
  while (m.turns != turns && m.sourcePicture) {
    const Turn turn = turnToward(m.turns, turns);
    if (!turnInPlace(m.sourcePicture, m.sourceSamples, turn)) return;
    m.turns = turnedBy(m.turns, turn);
  }
}

// A turn is a state of its own, undone by turning back.
void noteTurned(WMain& m) {
  const AppliedState* shown = m.history.current();
  if (!shown || shown->turns == m.turns) return;
  AppliedState turned = *shown;
  turned.turns = m.turns;
  m.history.record(turned);
}

// A process job reads the source and a save job writes the result out: neither may
// change under them.
void rotateCommand(WMain& m, void (WMain::*rotate)()) {
  if (m.jobs[jobProcess] || m.jobs[jobSave]) return;
  // The live job reads the source and replaces the result: its newest change is finished first.
  m.stopJob(jobLive);
  m.showState(barWorking);
  (m.*rotate)();
  noteTurned(m);
  m.showState(m.restingState());
  m.topBar->redraw();
}

void copyResult(WMain& m) {
  // Copy and save take the exact result of the values shown, waiting for it when it is on its way.
  m.finishLive();
  if (m.resultPicture) m.copyToClipboard();
}

// Stopping a save job would wait for its writing on this thread, and the window would
// freeze until the file is written: apply is refused instead.
void startProcessing(WMain& m) {
  if (m.saving) return;
  // First, as a live job's last result shows the state the pictures give.
  m.stopAllJobs();
  m.showState(barApplying);
  m.startJob(jobProcess);
}

void startSaving(WMain& m) {
  m.finishLive();
  if (!m.resultPicture) return;
  m.showState(barSaving);
  m.startJob(jobSave);
}

void chooseOperator(WMain& m, int mode) {
  if (mode >= 0 && mode < operatorCount)
    m.modeChoice->value(mode);
  else
    m.modeChoice->value(static_cast<const Fl_Menu_Item*>(nullptr));
  m.onModeChanged();
}

void showPhotoAt(WMain& m, int turns) {
  releaseImage(m.resultPicture);
  turnSourceTo(m, turns);
  showFitted(m.viewer, m.sourcePicture);
  m.viewer->setBeforeImage(nullptr);
  m.showState(barPhoto);
  m.startJob(jobRefresh);
  m.topBar->redraw();
}

// The operator runs again from the photo as it stood then, through apply's own job, with the
// state's operator and values in the fields.
void runAgain(WMain& m, const AppliedState& state) {
  turnSourceTo(m, state.ranAt);
  chooseOperator(m, state.mode);
  showParameters(m.paramInputs, state.mode, state.values);
  startProcessing(m);
  if (state.turns == state.ranAt) return;
  // Its result turns on from there once it is ready.
  m.stopJob(jobProcess);
  turnPicturesTo(m, state.turns);
}

// Undo or redo: the window shows the state moved to, computed anew when its result is not
// the one shown. A running apply ends first, so its state is in the history.
void moveInHistory(WMain& m, const AppliedState* (History::*move)()) {
  // As for drops: a save's result must stay, and a copy's confirmation holds the lock.
  if (m.saving || !m.window->active()) return;
  m.stopAllJobs();
  const AppliedState* now = m.history.current();
  if (!now) return;
  const AppliedState shown = *now;
  const AppliedState* next = (m.history.*move)();
  if (!next) return;
  const AppliedState state = *next;
  if (!state.applied)
    showPhotoAt(m, state.turns);
  else if (sameResult(shown, state))
    turnPicturesTo(m, state.turns);
  else
    runAgain(m, state);
}

void onMenuPick(WMain& m) {
  switch (m.popupMenu->value()) {
    case menuCopy:
      copyResult(m);
      break;
    case menuRotateLeft:
      rotateCommand(m, &WMain::rotateLeft);
      break;
    case menuRotateRight:
      rotateCommand(m, &WMain::rotateRight);
      break;
    case menuToggleTopBar:
      m.toggleTopBar();
      break;
    case menuLoad:
      m.pressButton(m.loadButton);
      break;
    case menuSave:
      m.pressButton(m.saveButton);
      break;
    case menuUndo:
      moveInHistory(m, &History::undo);
      break;
    case menuRedo:
      moveInHistory(m, &History::redo);
      break;
    case menuLivePreview:
      m.setLivePreview(m.popupMenu->menu()[menuLivePreview].value() != 0);
      break;
    default:
      break;
  }
}

}  // namespace

void WMain::widgetCallback(Fl_Widget* widget, void* data) {
  if (data) static_cast<WMain*>(data)->onWidget(widget);
}

void WMain::onWidget(Fl_Widget* widget) {
  if (widget == modeChoice)
    onModeChanged();
  else if (widget == resetButton)
    resetParameters();
  else if (widget == loadButton)
    openImageDialog();
  else if (widget == applyButton)
    startProcessing(*this);
  else if (widget == copyButton)
    copyResult(*this);
  else if (widget == saveButton)
    startSaving(*this);
  else if (widget == rotateLeftButton)
    rotateCommand(*this, &WMain::rotateLeft);
  else if (widget == rotateRightButton)
    rotateCommand(*this, &WMain::rotateRight);
  else if (widget == popupMenu)
    onMenuPick(*this);
}

void WMain::onModeChanged() {
  const int mode = modeChoice->value();
  // Only the three operators use fields; no selection changes none.
  const int used = operatorParamCount(mode);
  if (used > 0) {
    for (int i = 0; i < 4; ++i) {
      // The ranges in the tooltips are advice to apply, which enforces none of them; the
      // live preview leaves a value outside them alone.
      paramInputs[i]->tooltip(i < used ? operatorTable[mode].params[i].tooltip : "N/A");
      if (i < used)
        paramInputs[i]->activate();
      else
        paramInputs[i]->deactivate();
    }
    if (config) {
      float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      config->getModeParams(mode, values);
      showParameters(paramInputs, mode, values);
      fieldsChanged(true);
    } else {
      resetParameters();
    }
  }
  topBar->redraw();
}

void WMain::resetParameters() {
  const int mode = modeChoice->value();
  float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (!operatorDefaults(mode, values)) return;
  showParameters(paramInputs, mode, values);
  // Also makes this operator the stored last mode.
  if (config) config->setModeParams(mode, values);
  fieldsChanged(true);
}

void WMain::rotateLeft() { turnPictures(*this, counterClockwise); }

void WMain::rotateRight() { turnPictures(*this, clockwise); }

void WMain::pressButton(Fl_Widget* button) {
  if (button->visible() && button->active_r()) button->do_callback();
}

void WMain::noteApplied(int mode, const float* params) {
  const AppliedState* shown = history.current();
  if (!shown) return;
  AppliedState state;
  state.applied = true;
  state.mode = mode;
  std::copy(params, params + operatorParamCount(mode), state.values);
  state.ranAt = turns;
  state.turns = turns;
  if (!sameResult(*shown, state)) history.record(state);
}

void WMain::toggleTopBar() {
  if (topBar->visible_r())
    topBar->hide();
  else
    topBar->show();
  viewer->setCoveredTop(topBar->visible() ? topBar->h() : 0);
}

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
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Button.H>

#include <initializer_list>

namespace {

using Turn = Fl_RGB_Image* (*)(const Fl_RGB_Image*);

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

// Replaces the picture by its turned copy; a failed turn leaves it as it was.
bool turnInPlace(Fl_RGB_Image*& picture, Turn turn) {
  Fl_RGB_Image* turned = turn(picture);
  if (!turned) return false;
  releaseImage(picture);
  picture = turned;
  return true;
}

void showFitted(Fl_ImageViewer* viewer, Fl_RGB_Image* picture) {
  viewer->setImage(picture, fitModeFor(picture));
  viewer->redraw();
}

// Both pictures turn; the viewer shows the result when there is one, else the source.
void turnPictures(WMain& m, Turn turn) {
  if (m.sourcePicture) turnInPlace(m.sourcePicture, turn);
  if (m.resultPicture) {
    if (turnInPlace(m.resultPicture, turn)) {
      showFitted(m.viewer, m.resultPicture);
      m.viewer->setBeforeImage(m.sourcePicture);
    }
  } else if (m.sourcePicture) {
    showFitted(m.viewer, m.sourcePicture);
  } else {
    m.viewer->redraw();
  }
  m.startJob(jobRefresh);
}

// A process job reads the source and a save job writes the result out: neither may
// change under them.
void rotateCommand(WMain& m, void (WMain::*rotate)()) {
  if (m.jobs[jobProcess] || m.jobs[jobSave]) return;
  // The live job reads the source and replaces the result: its newest change is finished first.
  m.stopJob(jobLive);
  m.topBar->deactivate();
  (m.*rotate)();
  m.topBar->activate();
  m.topBar->redraw();
}

void setActive(std::initializer_list<Fl_Image_Button*> buttons, bool active) {
  for (Fl_Image_Button* button : buttons) {
    if (active)
      button->activate();
    else
      button->deactivate();
  }
}

void copyFromButton(WMain& m) {
  // Copy and save take the exact result of the values shown, waiting for it when it is on its way.
  m.finishLive();
  if (!m.resultPicture) return;
  const auto buttons = {m.rotateLeftButton, m.rotateRightButton, m.copyButton, m.saveButton};
  setActive(buttons, false);
  m.copyToClipboard();
  setActive(buttons, true);
}

void copyFromMenu(WMain& m) {
  m.finishLive();
  const auto buttons = {m.copyButton, m.saveButton};
  setActive(buttons, false);
  if (m.resultPicture) m.copyToClipboard();
  setActive(buttons, true);
}

// Stopping a save job would wait for its writing on this thread, and the window would
// freeze until the file is written: apply is refused instead.
void startProcessing(WMain& m) {
  if (m.saving) return;
  setActive({m.applyButton, m.rotateLeftButton, m.rotateRightButton}, false);
  m.stopAllJobs();
  m.startJob(jobProcess);
}

void startSaving(WMain& m) {
  m.finishLive();
  if (!m.resultPicture) return;
  setActive({m.copyButton, m.saveButton}, false);
  m.startJob(jobSave);
}

void onMenuPick(WMain& m) {
  switch (m.popupMenu->value()) {
    case menuCopy:
      copyFromMenu(m);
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
    copyFromButton(*this);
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

void WMain::rotateLeft() { turnPictures(*this, rotateCounterClockwise); }

void WMain::rotateRight() { turnPictures(*this, rotateClockwise); }

void WMain::toggleTopBar() {
  if (topBar->visible_r())
    topBar->hide();
  else
    topBar->show();
}

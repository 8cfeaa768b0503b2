// The top bar's states: which of its buttons show and which are inactive, with the bar as a
// whole and the window, for each thing the window can be doing.
#include "app/WMain.h"

#include "widgets/image_button.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <initializer_list>

namespace {

void setShown(std::initializer_list<Fl_Widget*> widgets, bool shown) {
  for (Fl_Widget* widget : widgets) {
    if (shown)
      widget->show();
    else
      widget->hide();
  }
}

// The toolkit changes nothing, and asks for no paint, when a widget already is as asked.
void setActive(std::initializer_list<Fl_Widget*> widgets, bool active) {
  for (Fl_Widget* widget : widgets) {
    if (active)
      widget->activate();
    else
      widget->deactivate();
  }
}

}  // namespace

void WMain::showState(BarState state) {
  // A job's own: its buttons keep what they were, greyed with the bar, until its end
  // shows the state it leaves.
  setActive({topBar}, state != barWorking);
  if (state == barWorking) return;
  if (state == barNoPhoto || state == barPhoto || state == barResult) {
    setShown({applyButton, rotateLeftButton, rotateRightButton}, state != barNoPhoto);
    setShown({copyButton, saveButton}, state == barResult);
  }
  const bool copying = state == barCopying;
  setActive({applyButton}, state != barApplying);
  setActive({rotateLeftButton, rotateRightButton}, state != barApplying && !copying);
  setActive({copyButton, saveButton}, state != barSaving && !copying);
  setActive({window}, !copying);
}

BarState WMain::restingState() const {
  if (saving) return barSaving;
  if (!sourcePicture) return barNoPhoto;
  return resultPicture ? barResult : barPhoto;
}

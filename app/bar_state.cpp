// The top bar's states: which of its buttons show and which are inactive, with the bar as a
// whole and the window, for each thing the window can be doing.
#include "app/WMain.h"

#include "widgets/image_button.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <initializer_list>

namespace {

using Switch = void (Fl_Widget::*)();

// The toolkit changes nothing, and asks for no paint, when a widget already is as asked.
void turn(std::initializer_list<Fl_Widget*> widgets, bool on, Switch onCall, Switch offCall) {
  for (Fl_Widget* widget : widgets) (widget->*(on ? onCall : offCall))();
}

void setShown(std::initializer_list<Fl_Widget*> widgets, bool shown) {
  turn(widgets, shown, &Fl_Widget::show, &Fl_Widget::hide);
}

void setActive(std::initializer_list<Fl_Widget*> widgets, bool active) {
  turn(widgets, active, &Fl_Widget::activate, &Fl_Widget::deactivate);
}

}  // namespace

void WMain::showState(BarState state) {
  // A job's own: its buttons keep what they were, greyed with the bar, until its end
  // shows the state it leaves.
  setActive({topBar}, state != barWorking);
  if (state == barWorking) return;
  // Only the pictures change what shows; the other states leave it as it was.
  if (state == barNoPhoto || state == barPhoto || state == barResult) {
    setShown({applyButton, rotateLeftButton, rotateRightButton}, state != barNoPhoto);
    setShown({copyButton, saveButton}, state == barResult);
  }
  const bool copying = state == barCopying;
  setActive({applyButton}, state != barApplying);
  setActive({rotateLeftButton, rotateRightButton}, state != barApplying && !copying);
  setActive({copyButton, saveButton}, state != barSaving && !copying);
  // The confirmation is the window's own: nothing in it takes a click until it closes.
  setActive({window}, !copying);
}

BarState WMain::restingState() const {
  if (saving) return barSaving;
  if (!sourcePicture) return barNoPhoto;
  return resultPicture ? barResult : barPhoto;
}

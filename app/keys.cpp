// The main window's own keys and close request: the popup menu's shortcuts and Enter in a
// field act whatever widget holds the keyboard, and Escape leaves the window open.
#include "app/WMain.h"

#include "widgets/image_button.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Float_Input.H>
#include <FL/Fl_Menu_Button.H>

namespace {

// The one main window whose keys are looked at before its focused widget sees them.
WMain* keyOwner = nullptr;

Fl_Float_Input* focusedField(const WMain& m) {
  for (Fl_Float_Input* field : m.paramInputs) {
    if (field && field == Fl::focus()) return field;
  }
  return nullptr;
}

// A field being edited keeps Space, and Ctrl+C while it has selected text.
bool editedFieldKeeps(const WMain& m, const Fl_Menu_Item* item) {
  Fl_Float_Input* field = focusedField(m);
  if (!field || field != m.editedField) return false;
  const long entry = item - m.popupMenu->menu();
  return entry == menuToggleTopBar || (entry == menuCopy && field->position() != field->mark());
}

// The popup menu's shortcuts, taken before the focused widget could use them as its own
// (a field moves its caret on Ctrl+Left); true when one acted.
bool takeShortcut(WMain& m) {
  if (Fl::grab()) return false;
  const Fl_Menu_Item* item = m.popupMenu->menu()->test_shortcut();
  // Redo's second shortcut, which a menu entry cannot show.
  if (!item && Fl::test_shortcut(FL_CTRL + 'y')) item = &m.popupMenu->menu()[menuRedo];
  if (!item || editedFieldKeeps(m, item)) return false;
  m.editedField = nullptr;
  m.popupMenu->picked(item);
  return true;
}

// Enter in a parameter field applies, as the apply button does.
bool takeEnter(WMain& m) {
  const int key = Fl::event_key();
  if (Fl::grab() || (key != FL_Enter && key != FL_KP_Enter) || !focusedField(m)) return false;
  m.editedField = nullptr;
  m.pressButton(m.applyButton);
  return true;
}

// A field is being edited from a click into it, or a key it used, until a click elsewhere
// or one of the window's shortcuts.
void noteEditing(WMain& m, int event, int used) {
  Fl_Float_Input* field = focusedField(m);
  if (event == FL_PUSH)
    m.editedField = field && Fl::pushed() == field ? field : nullptr;
  else if (event == FL_KEYBOARD && used && field)
    m.editedField = field;
}

int dispatch(int event, Fl_Window* window) {
  if (!keyOwner || window != keyOwner->window) return Fl::handle_(event, window);
  if (event == FL_KEYBOARD && (takeShortcut(*keyOwner) || takeEnter(*keyOwner))) return 1;
  const int used = Fl::handle_(event, window);
  noteEditing(*keyOwner, event, used);
  return used;
}

// Escape reaches a window's callback as a shortcut; the window manager's close does not.
void closeRequested(Fl_Widget* window, void*) {
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  window->hide();
}

}  // namespace

void WMain::takeWindowKeys() {
  keyOwner = this;
  Fl::event_dispatch(dispatch);
  window->callback(closeRequested);
}

void WMain::releaseWindowKeys() {
  if (keyOwner != this) return;
  keyOwner = nullptr;
  Fl::event_dispatch(nullptr);
}

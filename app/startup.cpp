// The locale, label font and toolkit look that the program sets up before building its
// window; kept out of main.cpp so the window tests start the same way.
#include "app/startup.h"

#include "app/WMain.h"
#include "app/toolkit_options.h"

#include "platform/language.h"

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

namespace {

// The toolkit keeps the font name pointer, so both names are program-lifetime constants.
LanguageLook chosen = languageLook(languageOther);

const Fl_Font labelFont = FL_FREE_FONT;

}  // namespace

void applySystemLanguage() {
  chosen = languageLook(systemLanguage());
  setProcessLocale(chosen.locale);
}

void setupToolkit() {
  // First, as any question about an option would make the toolkit write its preference files.
  takeToolkitOptions();
  Fl::set_font(labelFont, chosen.font);
  // The class name of the program's first releases; desktop files, window rules and docks
  // that users set up key on it, so it stays.
  Fl_Window::default_xclass("vantorelle");
  fl_message_font(labelFont, 11);
  // The toolkit's boxes are otherwise untitled windows, which a task bar shows without a name.
  fl_message_title_default(productName);
  Fl_Tooltip::font(labelFont);
  Fl_Tooltip::size(12);
  Fl_Tooltip::color(0x15151500);
  Fl_Tooltip::textcolor(0xff663300);
  Fl::option(Fl::OPTION_SHOW_TOOLTIPS, true);
  // This toolkit has no "flat" scheme; the plain one is the closest flat look.
  Fl::scheme("none");
}

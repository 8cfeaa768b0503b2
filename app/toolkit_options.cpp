// The toolkit's options read from its preference files without ever writing them: FLTK's own
// first reading rewrites fltk.org/fltk.prefs for the user and the machine, creating both, and
// its own file chooser writes fltk.org/filechooser.prefs each time it shows.
#include "app/toolkit_options.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Preferences.H>

#include <cstdlib>
#include <cstring>

namespace {

// The toolkit's own state these preparations reach: both are private statics, and an
// explicit instantiation may name a private member (access is not checked there). Each
// instantiation below defines the function of its tag, which hands out the member's address.
struct OptionsRead {
  using Type = unsigned char;
};
struct ChooserPreferences {
  using Type = Fl_Preferences*;
};
OptionsRead::Type* reach(OptionsRead);
ChooserPreferences::Type* reach(ChooserPreferences);
template <typename Tag, typename Tag::Type* Member>
struct Reach {
  friend typename Tag::Type* reach(Tag) { return Member; }
};
// Fl::option marks its options read only in its own first reading, which looks the
// "options" group up by name: that lookup counts as a change, so each preference file is
// written back when the reading ends, and created (with its folder) where there was none.
template struct Reach<OptionsRead, &Fl::options_read_>;
// FLTK's own file chooser (the native chooser's stand-in where GTK's is missing) sets and
// flushes its preview choice each time it is shown, which writes filechooser.prefs.
template struct Reach<ChooserPreferences, &Fl_File_Chooser::prefs_>;

// Each option with its name in the files and the toolkit's own default.
struct Option {
  Fl::Fl_Option option;
  const char* key;
  int standard;
};
const Option options[] = {
    {Fl::OPTION_ARROW_FOCUS, "ArrowFocus", 0},    {Fl::OPTION_VISIBLE_FOCUS, "VisibleFocus", 1},
    {Fl::OPTION_DND_TEXT, "DNDText", 1},          {Fl::OPTION_SHOW_TOOLTIPS, "ShowTooltips", 1},
    {Fl::OPTION_FNFC_USES_GTK, "FNFCUsesGTK", 1},
};
constexpr size_t optionCount = sizeof options / sizeof options[0];

// The values one file sets. Its group is found by index, as the lookup by name would mark
// the file changed; nothing here changes it, so it is not written when closed.
void readOptions(Fl_Preferences::Root root, int (&values)[optionCount]) {
  Fl_Preferences file(root, "fltk.org", "fltk");
  for (int group = 0; group < file.groups(); ++group) {
    if (std::strcmp(file.group(group), "options") != 0) continue;
    Fl_Preferences found(file, group);
    for (size_t i = 0; i < optionCount; ++i) {
      int value = -1;
      found.get(options[i].key, value, -1);
      if (value >= 0) values[i] = value;
    }
  }
}

// The chooser's preferences as a copy in memory of the user's file (its favourite folders
// and preview choice): a preference object with no parent lives in memory only.
void keepChooserPreferencesInMemory() {
  Fl_Preferences*& chooser = *reach(ChooserPreferences{});
  if (chooser) return;
  chooser = new Fl_Preferences(static_cast<Fl_Preferences*>(nullptr), "filechooser");
  Fl_Preferences file(Fl_Preferences::USER, "fltk.org", "filechooser");
  for (int i = 0; i < file.entries(); ++i) {
    char* value = nullptr;
    file.get(file.entry(i), value, "");
    chooser->set(file.entry(i), value);
    std::free(value);
  }
}

}  // namespace

void takeToolkitOptions() {
  int values[optionCount];
  for (size_t i = 0; i < optionCount; ++i) values[i] = options[i].standard;
  // The machine's settings first, the user's over them, as the toolkit has it.
  readOptions(Fl_Preferences::SYSTEM, values);
  readOptions(Fl_Preferences::USER, values);
  *reach(OptionsRead{}) = 1;
  for (size_t i = 0; i < optionCount; ++i) Fl::option(options[i].option, values[i] != 0);
  keepChooserPreferencesInMemory();
}

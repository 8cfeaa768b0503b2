// The toolkit's own options (tooltips, focus, drag and drop of text, the file chooser),
// taken in without the toolkit writing its preference files shared by every FLTK program.
#pragma once

// Reads the machine's and then the user's toolkit options, as the toolkit would, and hands
// them over so that it never reads (and rewrites) the files itself. Must come before
// anything asks the toolkit for an option: the first such question would write them.
void takeToolkitOptions();

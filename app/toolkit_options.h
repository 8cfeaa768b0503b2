// The toolkit's own options (tooltips, focus, drag and drop of text, the file chooser),
// taken in without the toolkit writing its preference files shared by every FLTK program.
#pragma once

// Reads the machine's and then the user's toolkit options, as the toolkit would, and hands
// them over so that it never reads (and rewrites) the files itself; gives FLTK's own file
// chooser its preferences as a copy in memory. Must come before anything asks the toolkit
// for an option (the first such question would write the files) or builds a file chooser.
void takeToolkitOptions();

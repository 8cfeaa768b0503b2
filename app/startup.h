// The process-wide preparations before the main window exists: locale and label font
// from the system language, and the toolkit's look. The program and its tests share them.
#pragma once

// Sets the C runtime locale of the system language and chooses the label font.
void applySystemLanguage();

// Takes the toolkit's options in without its preference files being written, names the
// label font, sets the window class, the message and tooltip look, switches tooltips on and
// chooses the plain scheme.
void setupToolkit();

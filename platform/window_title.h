// The main window's title text, set on the main thread: the toolkit's label, and where the
// system may read the text after the call returns, a copy it can read.
#pragma once

class Fl_Window;

// The window keeps the pointer as its label, so text must live as long as the title shows.
void setWindowTitle(Fl_Window* window, const char* text);

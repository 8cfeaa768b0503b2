// The program icon on a window's frame and in the task bar, handed over the way this
// platform's window manager takes it.
#pragma once

class Fl_Window;

// Gives the shown window the program icon in a large (64 pixels) and a small (16) size;
// without the icon pictures the window keeps the system's default.
void setWindowIcons(Fl_Window* window);

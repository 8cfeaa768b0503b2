// The whole-window repaint a worker asks for once its result is in: the toolkit's redraw,
// and where the system keeps its own picture of the window, that one invalidated too.
#pragma once

class Fl_Window;

// Callable from a worker holding the toolkit lock: it sends nothing the main thread must answer.
void repaintWholeWindow(Fl_Window* window);

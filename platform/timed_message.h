// A modal message window with an information sign and an OK button that closes itself
// after a time-out, for confirmations that need no answer (on Windows the system's box).
#pragma once

#include <FL/Fl_Window.H>

// How the message window ended.
enum TimedMessageEnd {
  timedMessageClosed = 1,    // OK, Return, Escape or the window's close box
  timedMessageTimedOut = 2,  // the time-out passed
};

// Shows the message over owner (or centred on the screen when null) and runs the event
// loop until it closes; the owner's other windows get no input meanwhile.
int showTimedMessage(const Fl_Window* owner, const char* text, const char* caption,
                     int milliseconds);

// The self-closing message window: the toolkit's message look (font, sizes) with an
// information sign, closed by its OK button or by a timer.
#include "platform/timed_message.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>

#include <algorithm>

namespace {

struct MessageState {
  Fl_Window* window = nullptr;
  int end = timedMessageClosed;
};

void onTimeOut(void* data) {
  MessageState* state = static_cast<MessageState*>(data);
  state->end = timedMessageTimedOut;
  state->window->hide();
}

void onOk(Fl_Widget*, void* data) { static_cast<MessageState*>(data)->window->hide(); }

}  // namespace

int showTimedMessage(const Fl_Window* owner, const char* text, const char* caption,
                     int milliseconds) {
  const int margin = 10, sign = 50, buttonW = 90, buttonH = 25;
  int textW = 0, textH = 0;
  fl_font(fl_message_font_, fl_message_size_);
  fl_measure(text, textW, textH, 0);
  const int w = std::max(margin + sign + margin + textW + margin, buttonW + 2 * margin);
  const int h = margin + std::max(sign, textH) + margin + buttonH + margin;

  Fl_Window window(w, h, caption);
  MessageState state;
  state.window = &window;
  Fl_Box signBox(margin, margin, sign, sign, "i");
  signBox.box(FL_THIN_UP_BOX);
  signBox.labelfont(FL_TIMES_BOLD);
  signBox.labelsize(34);
  signBox.color(FL_WHITE);
  signBox.labelcolor(FL_BLUE);
  Fl_Box textBox(margin + sign + margin, margin, textW, std::max(sign, textH), text);
  // The text brings its own line breaks; wrapping would break it again at the box edge.
  textBox.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  textBox.labelfont(fl_message_font_);
  textBox.labelsize(fl_message_size_);
  Fl_Return_Button ok(w - margin - buttonW, h - margin - buttonH, buttonW, buttonH, "OK");
  ok.callback(onOk, &state);
  window.end();
  window.set_modal();
  if (owner)
    window.position(owner->x() + (owner->w() - w) / 2, owner->y() + (owner->h() - h) / 2);
  else
    window.hotspot(&window);

  window.show();
  Fl::add_timeout(milliseconds / 1000.0, onTimeOut, &state);
  while (window.shown()) Fl::wait();
  Fl::remove_timeout(onTimeOut, &state);
  return state.end;
}

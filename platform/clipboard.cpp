// The clipboard picture on X11: a BMP file image served from an unmapped window of our
// own, in pieces (the INCR protocol) when it is larger than one X request can carry.
#include "platform/clipboard.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t bmpHeaderBytes = 14 + 40;
constexpr uint64_t maxBmpBytes = 0x7FFFFFFFu;  // the header's sizes are 32-bit

using Bytes = std::shared_ptr<const std::vector<unsigned char>>;

// A reader served in pieces keeps the data it started with, even when the clipboard
// changes meanwhile.
struct Transfer {
  Window requestor;
  Atom property;
  Bytes data;
  size_t sent;
};

struct Clipboard {
  Window owner = 0;
  Atom selection = 0, targets = 0, bmpType = 0, incr = 0;
  Bytes bmp;  // null while we offer nothing
  std::vector<Transfer> transfers;
  size_t chunk = 0;
};

Clipboard& clipboard() {
  static Clipboard state;
  return state;
}

void putLE(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A bottom-up 24-bit BMP file of the picture's colours (alpha is dropped); false when
// its size would not fit the format.
Bytes encodeBmp(const Fl_RGB_Image* picture) {
  const uint64_t w = picture->w(), h = picture->h(), depth = picture->d();
  const uint64_t rowBytes = (w * 3 + 3) / 4 * 4;
  const uint64_t total = bmpHeaderBytes + rowBytes * h;
  if (depth < 3 || total > maxBmpBytes)
    return nullptr;
  auto bmp = std::make_shared<std::vector<unsigned char>>(total, 0);
  unsigned char* head = bmp->data();
  head[0] = 'B';
  head[1] = 'M';
  putLE(head + 2, static_cast<uint32_t>(total), 4);
  putLE(head + 10, static_cast<uint32_t>(bmpHeaderBytes), 4);
  putLE(head + 14, 40, 4);
  putLE(head + 18, static_cast<uint32_t>(w), 4);
  putLE(head + 22, static_cast<uint32_t>(h), 4);
  putLE(head + 26, 1, 2);
  putLE(head + 28, 24, 2);
  putLE(head + 34, static_cast<uint32_t>(rowBytes * h), 4);
  const unsigned char* pixels = picture->array;
  unsigned char* rows = head + bmpHeaderBytes;
  const int64_t height = static_cast<int64_t>(h);
#pragma omp parallel for schedule(static)
  for (int64_t y = 0; y < height; ++y) {
    const unsigned char* from = pixels + static_cast<uint64_t>(y) * w * depth;
    unsigned char* to = rows + static_cast<uint64_t>(height - 1 - y) * rowBytes;
    for (uint64_t x = 0; x < w; ++x, from += depth, to += 3) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  return bmp;
}

// The largest property piece one request carries, with room for the request itself.
size_t chunkBytes() {
  long units = XExtendedMaxRequestSize(fl_display);
  if (units == 0)
    units = XMaxRequestSize(fl_display);
  return static_cast<size_t>(std::min<long>(units * 4 - 1024, 1 << 20));
}

void sendNotify(const XSelectionRequestEvent& request, Atom property) {
  XEvent reply = {};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(fl_display, request.requestor, False, NoEventMask, &reply);
}

// Answers TARGETS and image/bmp; anything else is refused.
void answerRequest(const XSelectionRequestEvent& request) {
  Clipboard& state = clipboard();
  // Clients from before ICCCM 2 leave the property out and mean the target.
  const Atom property = request.property ? request.property : request.target;
  if (request.target == state.targets) {
    const Atom offered[2] = {state.targets, state.bmpType};
    XChangeProperty(fl_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered), 2);
  } else if (request.target != state.bmpType || !state.bmp) {
    sendNotify(request, None);
    return;
  } else if (state.bmp->size() <= state.chunk) {
    XChangeProperty(fl_display, request.requestor, property, state.bmpType, 8, PropModeReplace, state.bmp->data(),
                    static_cast<int>(state.bmp->size()));
  } else {
    // The reader deletes the property after each piece; each deletion asks for the next.
    const long lowerBound = static_cast<long>(state.bmp->size());
    XSelectInput(fl_display, request.requestor, PropertyChangeMask);
    XChangeProperty(fl_display, request.requestor, property, state.incr, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&lowerBound), 1);
    state.transfers.push_back({request.requestor, property, state.bmp, 0});
  }
  sendNotify(request, property);
}

// Sends the next piece of a transfer in pieces; an empty piece ends it.
bool continueTransfer(const XPropertyEvent& event) {
  Clipboard& state = clipboard();
  for (auto it = state.transfers.begin(); it != state.transfers.end(); ++it) {
    if (it->requestor != event.window || it->property != event.atom)
      continue;
    const size_t piece = std::min(state.chunk, it->data->size() - it->sent);
    XChangeProperty(fl_display, it->requestor, it->property, state.bmpType, 8, PropModeReplace,
                    it->data->data() + it->sent, static_cast<int>(piece));
    it->sent += piece;
    if (piece == 0) {
      XSelectInput(fl_display, it->requestor, NoEventMask);
      state.transfers.erase(it);
    }
    return true;
  }
  return false;
}

// Sees every X event before the toolkit; takes only the ones meant for our window and
// for the readers of our transfers.
int onXEvent(void* xevent, void*) {
  const XEvent& event = *static_cast<XEvent*>(xevent);
  Clipboard& state = clipboard();
  switch (event.type) {
    case SelectionRequest:
      if (event.xselectionrequest.owner != state.owner)
        return 0;
      answerRequest(event.xselectionrequest);
      return 1;
    case SelectionClear:
      if (event.xselectionclear.window != state.owner)
        return 0;
      state.bmp.reset();
      return 1;
    case PropertyNotify:
      return event.xproperty.state == PropertyDelete && continueTransfer(event.xproperty);
    default:
      return 0;
  }
}

bool ensureOwnerWindow() {
  Clipboard& state = clipboard();
  if (state.owner)
    return true;
  fl_open_display();
  if (!fl_display)
    return false;
  state.owner = XCreateSimpleWindow(fl_display, RootWindow(fl_display, fl_screen), 0, 0, 1, 1, 0, 0, 0);
  state.selection = XInternAtom(fl_display, "CLIPBOARD", False);
  state.targets = XInternAtom(fl_display, "TARGETS", False);
  state.bmpType = XInternAtom(fl_display, "image/bmp", False);
  state.incr = XInternAtom(fl_display, "INCR", False);
  state.chunk = chunkBytes();
  Fl::add_system_handler(onXEvent, nullptr);
  return state.owner != 0;
}

}  // namespace

bool pictureToClipboard(const Fl_RGB_Image* picture) {
  if (!picture || picture->w() <= 0 || picture->h() <= 0 || !picture->array)
    return false;
  if (!ensureOwnerWindow())
    return false;
  Bytes bmp = encodeBmp(picture);
  if (!bmp)
    return false;
  Clipboard& state = clipboard();
  // The current time always wins the selection; an event's time may lie before the last
  // change of owner and be refused.
  XSetSelectionOwner(fl_display, state.selection, state.owner, CurrentTime);
  if (XGetSelectionOwner(fl_display, state.selection) != state.owner)
    return false;
  state.bmp = std::move(bmp);
  return true;
}

// The clipboard picture on X11: PNG and BMP file images served from an unmapped window of
// our own, in pieces (the INCR protocol) when larger than one X request can carry, and
// handed to a clipboard manager at exit so that it outlives the program.
#include "platform/clipboard.h"
#include "platform/parallel.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <X11/Xatom.h>
#include <png.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr uint64_t bmpHeaderBytes = 14 + 40;
constexpr uint64_t maxBmpBytes = 0x7FFFFFFFu;  // the header's sizes are 32-bit
// The first reader of the PNG waits for its encoding, so speed counts more than size:
// a fast level, and one cheap filter instead of trying five on every row.
constexpr int pngLevel = 1;
constexpr int pngFilter = PNG_FILTER_SUB;
// A manager that stays silent this long is taken for broken, so the program still ends.
constexpr std::chrono::milliseconds managerPatience(3000);

using Bytes = std::shared_ptr<const std::vector<unsigned char>>;
using Clock = std::chrono::steady_clock;

// The copied pixels, kept until the PNG is first asked for.
struct Pixels {
  int width = 0, height = 0, depth = 0;
  std::vector<unsigned char> bytes;
};

// A reader served in pieces keeps the data it started with, even when the clipboard
// changes meanwhile.
struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  Bytes data;
  size_t sent;
};

struct Clipboard {
  Window owner = 0;
  Atom selection = 0, targets = 0, multiple = 0, pngType = 0, bmpType = 0, incr = 0;
  Atom manager = 0, saveTargets = 0, keptTargets = 0;
  Bytes bmp;  // null while we offer nothing
  Bytes png;  // null until first asked for
  Pixels pixels;
  std::vector<Transfer> transfers;
  size_t chunk = 0;
  bool handoverPending = false;
};

Clipboard& clipboard() {
  static Clipboard state;
  return state;
}

void putLE(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A bottom-up 24-bit BMP file of the picture's colours (alpha is dropped); false when
// its size would not fit the format.
Bytes encodeBmp(const Fl_RGB_Image* picture) {
  const uint64_t w = picture->w(), h = picture->h(), depth = picture->d();
  const uint64_t rowBytes = (w * 3 + 3) / 4 * 4;
  const uint64_t total = bmpHeaderBytes + rowBytes * h;
  if (depth < 3 || total > maxBmpBytes) return nullptr;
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
#pragma omp parallel for schedule(static) num_threads(threadsFor(size_t(h) * rowBytes))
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

void appendPngBytes(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// The only frame libpng jumps out of on an error; it holds no object with a destructor.
bool writePngRows(png_structp png, png_infop info, const Pixels& pixels,
                  std::vector<unsigned char>* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, appendPngBytes, nullptr);
  png_set_compression_level(png, pngLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, pngFilter);
  png_set_IHDR(png, info, pixels.width, pixels.height, 8,
               pixels.depth == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t rowBytes = static_cast<size_t>(pixels.width) * pixels.depth;
  for (int row = 0; row < pixels.height; ++row)
    png_write_row(png, pixels.bytes.data() + row * rowBytes);
  png_write_end(png, nullptr);
  return true;
}

// A PNG file of the pixels in memory, or null when libpng fails.
Bytes encodePng(const Pixels& pixels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  auto out = std::make_shared<std::vector<unsigned char>>();
  const bool written = info && writePngRows(png, info, pixels, out.get());
  png_destroy_write_struct(&png, &info);
  return written ? out : nullptr;
}

// The PNG once it exists; the pixels go then, as nothing else needs them.
Bytes pngData() {
  Clipboard& state = clipboard();
  if (!state.png && state.bmp) state.png = encodePng(state.pixels);
  if (state.png) state.pixels = Pixels();
  return state.png;
}

Bytes dataFor(Atom target) {
  Clipboard& state = clipboard();
  if (target == state.bmpType) return state.bmp;
  if (target == state.pngType) return pngData();
  return nullptr;
}

// The largest property piece one request carries, with room for the request itself.
size_t chunkBytes() {
  long units = XExtendedMaxRequestSize(fl_display);
  if (units == 0) units = XMaxRequestSize(fl_display);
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

void putAtoms(Window window, Atom property, const Atom* atoms, int count) {
  XChangeProperty(fl_display, window, property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms), count);
}

// Puts the data in the requestor's property at once, or announces it in pieces when one
// request cannot carry it: the reader deletes the property after each piece, and each
// deletion asks for the next.
void sendData(Window requestor, Atom property, Atom type, const Bytes& data) {
  Clipboard& state = clipboard();
  if (data->size() <= state.chunk) {
    XChangeProperty(fl_display, requestor, property, type, 8, PropModeReplace, data->data(),
                    static_cast<int>(data->size()));
    return;
  }
  const long lowerBound = static_cast<long>(data->size());
  XSelectInput(fl_display, requestor, PropertyChangeMask);
  XChangeProperty(fl_display, requestor, property, state.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&lowerBound), 1);
  state.transfers.push_back({requestor, property, type, data, 0});
}

// TARGETS and the two pictures; false for anything else.
bool convertTarget(Window requestor, Atom target, Atom property) {
  Clipboard& state = clipboard();
  if (target == state.targets) {
    const Atom offered[] = {state.targets, state.multiple, state.pngType, state.bmpType};
    putAtoms(requestor, property, offered, 4);
    return true;
  }
  const Bytes data = dataFor(target);
  if (!data) return false;
  sendData(requestor, property, target, data);
  return true;
}

// MULTIPLE: the requestor's property lists (target, property) pairs; each pair we cannot
// convert gets None for its property.
bool convertMultiple(Window requestor, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* list = nullptr;
  const bool read =
      XGetWindowProperty(fl_display, requestor, property, 0, LONG_MAX / 4, False, AnyPropertyType,
                         &type, &format, &count, &after, &list) == Success &&
      list && format == 32;
  if (read) {
    // Xlib hands 32-bit items over as longs, the size of an Atom.
    Atom* pairs = reinterpret_cast<Atom*>(list);
    for (unsigned long i = 0; i + 1 < count; i += 2)
      if (pairs[i] == clipboard().multiple || !convertTarget(requestor, pairs[i], pairs[i + 1]))
        pairs[i + 1] = None;
    XChangeProperty(fl_display, requestor, property, type, 32, PropModeReplace, list,
                    static_cast<int>(count));
  }
  if (list) XFree(list);
  return read;
}

void answerRequest(const XSelectionRequestEvent& request) {
  // Clients from before ICCCM 2 leave the property out and mean the target.
  const Atom property = request.property ? request.property : request.target;
  const bool converted = request.target == clipboard().multiple
                             ? request.property && convertMultiple(request.requestor, property)
                             : convertTarget(request.requestor, request.target, property);
  sendNotify(request, converted ? property : None);
}

// Sends the next piece of a transfer in pieces; an empty piece ends it.
bool continueTransfer(const XPropertyEvent& event) {
  Clipboard& state = clipboard();
  auto it =
      std::find_if(state.transfers.begin(), state.transfers.end(), [&](const Transfer& transfer) {
        return transfer.requestor == event.window && transfer.property == event.atom;
      });
  if (it == state.transfers.end()) return false;
  const size_t piece = std::min(state.chunk, it->data->size() - it->sent);
  XChangeProperty(fl_display, it->requestor, it->property, it->type, 8, PropModeReplace,
                  it->data->data() + it->sent, static_cast<int>(piece));
  it->sent += piece;
  if (piece > 0) return true;
  const Window requestor = it->requestor;
  state.transfers.erase(it);
  const bool stillReading =
      std::any_of(state.transfers.begin(), state.transfers.end(),
                  [&](const Transfer& transfer) { return transfer.requestor == requestor; });
  if (!stillReading) XSelectInput(fl_display, requestor, NoEventMask);
  return true;
}

bool isTransferPiece(const XPropertyEvent& event) {
  const auto& transfers = clipboard().transfers;
  return event.state == PropertyDelete &&
         std::any_of(transfers.begin(), transfers.end(), [&](const Transfer& transfer) {
           return transfer.requestor == event.window && transfer.property == event.atom;
         });
}

// The events meant for our window and for the readers of our transfers.
bool isOurs(const XEvent& event) {
  const Clipboard& state = clipboard();
  switch (event.type) {
    case SelectionRequest:
      return event.xselectionrequest.owner == state.owner;
    case SelectionClear:
      return event.xselectionclear.window == state.owner;
    case SelectionNotify:
      return event.xselection.requestor == state.owner;
    case PropertyNotify:
      return isTransferPiece(event.xproperty);
    default:
      return false;
  }
}

void handle(const XEvent& event) {
  Clipboard& state = clipboard();
  switch (event.type) {
    case SelectionRequest:
      answerRequest(event.xselectionrequest);
      break;
    case SelectionClear:
      state.bmp.reset();
      state.png.reset();
      state.pixels = Pixels();
      break;
    case SelectionNotify:
      // The manager's answer to SAVE_TARGETS, whether it kept the picture or not.
      if (event.xselection.target == state.saveTargets) state.handoverPending = false;
      if (event.xselection.property != None)
        XDeleteProperty(fl_display, state.owner, event.xselection.property);
      break;
    case PropertyNotify:
      continueTransfer(event.xproperty);
      break;
  }
}

// Sees every X event before the toolkit and takes only ours.
int onXEvent(void* xevent, void*) {
  const XEvent& event = *static_cast<XEvent*>(xevent);
  if (!isOurs(event)) return 0;
  handle(event);
  return 1;
}

Bool isOursForXlib(Display*, XEvent* event, XPointer) { return isOurs(*event); }

// Serves the manager without the toolkit's loop, which would run the program's callbacks
// at its end; the other events stay queued.
void serveUntilHandedOver() {
  Clipboard& state = clipboard();
  Clock::time_point giveUp = Clock::now() + managerPatience;
  while (state.handoverPending) {
    XEvent event;
    if (XCheckIfEvent(fl_display, &event, isOursForXlib, nullptr)) {
      handle(event);
      giveUp = Clock::now() + managerPatience;
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
    if (left <= 0) break;
    XFlush(fl_display);
    pollfd connection = {ConnectionNumber(fl_display), POLLIN, 0};
    poll(&connection, 1, static_cast<int>(std::min<long long>(left, 100)));
  }
  state.handoverPending = false;
}

Atom atom(const char* name) { return XInternAtom(fl_display, name, False); }

bool ensureOwnerWindow() {
  Clipboard& state = clipboard();
  if (state.owner) return true;
  fl_open_display();
  if (!fl_display) return false;
  state.owner =
      XCreateSimpleWindow(fl_display, RootWindow(fl_display, fl_screen), 0, 0, 1, 1, 0, 0, 0);
  state.selection = atom("CLIPBOARD");
  state.targets = atom("TARGETS");
  state.multiple = atom("MULTIPLE");
  state.pngType = atom("image/png");
  state.bmpType = atom("image/bmp");
  state.incr = atom("INCR");
  state.manager = atom("CLIPBOARD_MANAGER");
  state.saveTargets = atom("SAVE_TARGETS");
  state.keptTargets = atom("BRIVANE_KEPT_TARGETS");
  state.chunk = chunkBytes();
  Fl::add_system_handler(onXEvent, nullptr);
  return state.owner != 0;
}

Pixels copyPixels(const Fl_RGB_Image* picture) {
  Pixels pixels;
  pixels.width = picture->w();
  pixels.height = picture->h();
  pixels.depth = picture->d();
  const unsigned char* from = picture->array;
  pixels.bytes.assign(from,
                      from + static_cast<size_t>(pixels.width) * pixels.height * pixels.depth);
  return pixels;
}

}  // namespace

bool pictureToClipboard(const Fl_RGB_Image* picture) {
  if (!picture || picture->w() <= 0 || picture->h() <= 0 || !picture->array) return false;
  if (picture->d() != 3 && picture->d() != 4) return false;
  if (!ensureOwnerWindow()) return false;
  Bytes bmp = encodeBmp(picture);
  if (!bmp) return false;
  Clipboard& state = clipboard();
  // The current time always wins the selection; an event's time may lie before the last
  // change of owner and be refused.
  XSetSelectionOwner(fl_display, state.selection, state.owner, CurrentTime);
  if (XGetSelectionOwner(fl_display, state.selection) != state.owner) return false;
  state.bmp = std::move(bmp);
  state.png.reset();
  state.pixels = copyPixels(picture);
  return true;
}

void handClipboardToManager() {
  Clipboard& state = clipboard();
  if (!state.bmp || XGetSelectionOwner(fl_display, state.selection) != state.owner) return;
  if (XGetSelectionOwner(fl_display, state.manager) == None) return;
  // The manager asks for the PNG first thing; encoding it now keeps the wait for the
  // manager's requests short.
  pngData();
  const Atom kept[] = {state.pngType, state.bmpType};
  putAtoms(state.owner, state.keptTargets, kept, 2);
  XConvertSelection(fl_display, state.manager, state.saveTargets, state.keptTargets, state.owner,
                    CurrentTime);
  state.handoverPending = true;
  serveUntilHandedOver();
}

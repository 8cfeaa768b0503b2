// The clipboard picture and the self-closing message box on Windows: the CF_DIB data read
// back through the system's clipboard, and the system box closed the way a user closes it.
#include <gtest/gtest.h>

#include "platform/clipboard.h"
#include "platform/timed_message.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct PictureCase {
  const char* name;
  int width, height, depth;
};

// Every pixel its own colour; alpha runs through opaque, clear and values between.
unsigned char sample(int x, int y, int channel) {
  switch (channel) {
    case 0:
      return static_cast<unsigned char>(40 * x + 7 * y + 11);
    case 1:
      return static_cast<unsigned char>(90 * y + 13 * x + 3);
    case 2:
      return static_cast<unsigned char>(255 - 29 * x - 61 * y);
    default: {
      static const unsigned char alphas[] = {255, 0, 128, 255, 64, 200, 1, 255};
      return alphas[(x + 3 * y) % 8];
    }
  }
}

std::unique_ptr<Fl_RGB_Image> makePicture(const PictureCase& size) {
  auto* pixels = new unsigned char[size_t(size.width) * size.height * size.depth];
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x)
      for (int c = 0; c < size.depth; ++c)
        pixels[(size_t(y) * size.width + x) * size.depth + c] = sample(x, y, c);
  auto picture = std::make_unique<Fl_RGB_Image>(pixels, size.width, size.height, size.depth);
  picture->alloc_array = 1;
  return picture;
}

// The clipboard's CF_DIB block as bytes; empty when there is none.
std::vector<unsigned char> clipboardDib() {
  std::vector<unsigned char> bytes;
  if (!OpenClipboard(nullptr)) return bytes;
  HANDLE block = GetClipboardData(CF_DIB);
  const void* data = block ? GlobalLock(block) : nullptr;
  if (data) {
    const auto* start = static_cast<const unsigned char*>(data);
    bytes.assign(start, start + GlobalSize(block));
    GlobalUnlock(block);
  }
  CloseClipboard();
  return bytes;
}

// The colour the picture's pixel should leave on the bitmap, which starts black: exact
// without alpha, else blended within one step, since the system's blending rounds (Wine's
// takes even an opaque 255 to 254).
bool colourMatches(const PictureCase& size, int x, int y, int channel, int found) {
  const int colour = sample(x, y, channel);
  if (size.depth < 4) return found == colour;
  return std::abs(found - colour * sample(x, y, 3) / 255) <= 1;
}

const PictureCase pictureCases[] = {
    {"rgb 3x2", 3, 2, 3},
    {"odd width 5x3, padded rows", 5, 3, 3},
    {"rgba 4x4, varied alpha", 4, 4, 4},
    {"single pixel", 1, 1, 3},
};

TEST(ClipboardWin, pictureReachesTheClipboardAsBottomUpBgrDib) {
  for (const PictureCase& size : pictureCases) {
    SCOPED_TRACE(size.name);
    std::unique_ptr<Fl_RGB_Image> picture = makePicture(size);
    ASSERT_TRUE(pictureToClipboard(picture.get()));

    const std::vector<unsigned char> dib = clipboardDib();
    ASSERT_GE(dib.size(), sizeof(BITMAPINFOHEADER));
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib.data(), sizeof(header));
    EXPECT_EQ(header.biSize, 40u);
    EXPECT_EQ(header.biWidth, size.width);
    EXPECT_EQ(header.biHeight, size.height);  // positive: bottom-up
    EXPECT_EQ(header.biPlanes, 1);
    // Wine's screen is true colour, so the bitmap's colours come as 24 bits, without alpha.
    ASSERT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biCompression, DWORD(BI_RGB));
    const size_t stride = (size_t(size.width) * 3 + 3) / 4 * 4;
    ASSERT_GE(dib.size(), sizeof(header) + stride * size.height);

    for (int y = 0; y < size.height; ++y) {
      const unsigned char* row = dib.data() + sizeof(header) + stride * size_t(size.height - 1 - y);
      for (int x = 0; x < size.width; ++x)
        for (int c = 0; c < 3; ++c)
          EXPECT_TRUE(colourMatches(size, x, y, c, row[x * 3 + 2 - c]))
              << "pixel " << x << ", " << y << " channel " << c << ": " << int(row[x * 3 + 2 - c])
              << " for " << int(sample(x, y, c));
    }
  }
}

TEST(ClipboardWin, missingOrEmptyPicturesAreRefused) {
  unsigned char pixel[3] = {1, 2, 3};
  Fl_RGB_Image noWidth(pixel, 0, 1, 3), noHeight(pixel, 1, 0, 3), noPixels(nullptr, 2, 2, 3);
  const Fl_RGB_Image* const refused[] = {nullptr, &noWidth, &noHeight, &noPixels};
  for (const Fl_RGB_Image* picture : refused) EXPECT_FALSE(pictureToClipboard(picture));
}

TEST(ClipboardWin, handingToAManagerReturnsAtOnce) {
  std::unique_ptr<Fl_RGB_Image> picture = makePicture({"", 2, 2, 3});
  ASSERT_TRUE(pictureToClipboard(picture.get()));
  handClipboardToManager();
  // The system keeps the data: it is still there afterwards.
  EXPECT_FALSE(clipboardDib().empty());
}

TEST(TimedMessageWin, userThirtyTwoExportsTheTimedBox) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  ASSERT_NE(user32, nullptr);
  EXPECT_NE(GetProcAddress(user32, "MessageBoxTimeoutW"), nullptr);
}

// Clicks OK on the box with this caption once it shows after the delay; gives up after a
// while so that a box that never shows fails the test instead of hanging it.
class BoxCloser {
public:
  BoxCloser(std::wstring caption, std::chrono::milliseconds delay)
      : thread([this, caption, delay] { run(caption, delay); }) {}
  ~BoxCloser() {
    stop = true;
    thread.join();
  }
  bool closedBox() const { return closed; }

private:
  void run(const std::wstring& caption, std::chrono::milliseconds delay) {
    const auto start = Clock::now() + delay;
    while (!stop && Clock::now() < start)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto end = start + std::chrono::seconds(20);
    while (!stop && Clock::now() < end) {
      HWND box = FindWindowW(nullptr, caption.c_str());
      if (box) {
        closed = true;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<bool> closed{false};
  std::thread thread;
};

struct BoxCase {
  const char* name;
  bool withOwner;
  const char* caption;
  const wchar_t* wideCaption;
};

TEST(TimedMessageWin, boxClosedByOkReportsClosed) {
  const BoxCase cases[] = {
      {"no owner", false, "Notify", L"Notify"},
      // The caption is found by its UTF-16 form only when the UTF-8 one was converted.
      {"shown owner, non-ASCII caption", true, "Notify \xEC\x95\x8C\xEB\xA6\xBC",
       L"Notify \uC54C\uB9BC"},
  };
  for (const BoxCase& box : cases) {
    SCOPED_TRACE(box.name);
    Fl_Window owner(200, 100, "owner");
    if (box.withOwner) {
      owner.show();
      Fl::check();
    }
    int end = 0;
    bool closed = false;
    {
      BoxCloser closer(box.wideCaption, std::chrono::milliseconds(0));
      // Long enough that only the click can end it.
      end = showTimedMessage(box.withOwner ? &owner : nullptr, "Current image copied.\nSecond line",
                             box.caption, 60000);
      closed = closer.closedBox();
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(end, timedMessageClosed);
    owner.hide();
  }
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(TimedMessageWin, boxClosesItselfAfterTheTimeOut) {
  // Wine exports the timed box but never times it out.
  if (underWine()) GTEST_SKIP() << "Wine's MessageBoxTimeoutW does not time out";
  // Closes the box should the time-out fail, so that the test ends.
  BoxCloser closer(L"Timed notify", std::chrono::seconds(10));
  const auto start = Clock::now();
  EXPECT_EQ(showTimedMessage(nullptr, "Closes by itself", "Timed notify", 300),
            timedMessageTimedOut);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(250));
}

}  // namespace

// The clipboard picture on Windows: drawn by the toolkit into a screen-compatible bitmap and
// handed to the system as a bottom-up device-independent bitmap (CF_DIB), colours only.
#include "platform/clipboard.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <windows.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t headerBytes = sizeof(BITMAPINFOHEADER);

// The DIB depth for the bitmap's bits per pixel, and the bytes of its colour table.
void dibDepth(int bitsPerPixel, WORD& bitCount, uint64_t& tableBytes) {
  if (bitsPerPixel < 2) {
    bitCount = 1;
    tableBytes = 8;
  } else if (bitsPerPixel <= 4) {
    bitCount = 4;
    tableBytes = 64;
  } else if (bitsPerPixel <= 8) {
    bitCount = 8;
    tableBytes = 1024;
  } else {
    bitCount = 24;
    tableBytes = 0;
  }
}

// A header with room for the largest colour table, which GetDIBits may fill in.
struct DibInfo {
  BITMAPINFOHEADER header;
  RGBQUAD table[256];
};

// The block of header, colour table and pixels filled from the bitmap, or null. The
// palette of dc must already be chosen.
HGLOBAL dibBlock(HDC dc, HBITMAP bitmap, const BITMAPINFOHEADER& header, uint64_t tableBytes) {
  const UINT rows = UINT(header.biHeight);
  DibInfo info{};
  info.header = header;
  GetDIBits(dc, bitmap, 0, rows, nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  uint64_t imageBytes = info.header.biSizeImage;
  if (imageBytes == 0)
    imageBytes = (header.biBitCount * uint64_t(header.biWidth) + 31) / 32 * 4 * rows;
  const uint64_t total = headerBytes + tableBytes + imageBytes;
  // The header keeps the pixel bytes in a DWORD, and the block must fit the address space.
  if (imageBytes > UINT32_MAX || total > SIZE_MAX) return nullptr;
  info.header.biSizeImage = DWORD(imageBytes);

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(total));
  if (!block) return nullptr;
  unsigned char* bytes = static_cast<unsigned char*>(GlobalLock(block));
  if (!bytes) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(bytes, &info.header, headerBytes);
  const int copied = GetDIBits(dc, bitmap, 0, rows, bytes + headerBytes + tableBytes,
                               reinterpret_cast<BITMAPINFO*>(bytes), DIB_RGB_COLORS);
  GlobalUnlock(block);
  if (copied == 0) {
    GlobalFree(block);
    return nullptr;
  }
  return block;
}

// Replaces the clipboard's contents (opened by the caller, closed here) with the bitmap as
// CF_DIB; true when the system took the data.
bool bitmapToClipboardDib(HBITMAP bitmap) {
  EmptyClipboard();
  BITMAP bitmapInfo{};
  BITMAPINFOHEADER header{};
  uint64_t tableBytes = 0;
  const bool described = GetObjectW(bitmap, sizeof(bitmapInfo), &bitmapInfo) != 0;
  header.biSize = sizeof(BITMAPINFOHEADER);
  header.biWidth = bitmapInfo.bmWidth;
  header.biHeight = bitmapInfo.bmHeight;  // positive: rows from the bottom up
  header.biPlanes = 1;
  header.biCompression = BI_RGB;
  dibDepth(bitmapInfo.bmBitsPixel, header.biBitCount, tableBytes);

  HDC dc = GetDC(nullptr);
  HPALETTE oldPalette =
      SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
  RealizePalette(dc);
  HGLOBAL block = described ? dibBlock(dc, bitmap, header, tableBytes) : nullptr;
  // Once handed over the block belongs to the system.
  const bool placed = block && SetClipboardData(CF_DIB, block);
  if (block && !placed) GlobalFree(block);
  CloseClipboard();
  SelectPalette(dc, oldPalette, FALSE);
  ReleaseDC(nullptr, dc);
  return placed;
}

}  // namespace

bool pictureToClipboard(const Fl_RGB_Image* picture) {
  // A bitmap of no size would come back as one monochrome pixel.
  if (!picture || picture->w() <= 0 || picture->h() <= 0 || !picture->array) return false;
  HDC screen = fl_gc ? fl_gc : GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, picture->w(), picture->h());
  if (screen != fl_gc) ReleaseDC(nullptr, screen);
  if (!bitmap) return false;
  // A picture with alpha is blended onto the bitmap: only its colours reach the clipboard.
  // The macros push and pop the unclipped region around the drawing themselves.
  fl_begin_offscreen(bitmap);
  const_cast<Fl_RGB_Image*>(picture)->draw(0, 0);
  fl_end_offscreen();
  if (!OpenClipboard(nullptr)) {
    DeleteObject(bitmap);
    return false;
  }
  const bool placed = bitmapToClipboardDib(bitmap);
  DeleteObject(bitmap);
  return placed;
}

// The system keeps CF_DIB data itself after the program that placed it has ended, so
// there is no clipboard manager to hand it to.
void handClipboardToManager() {}

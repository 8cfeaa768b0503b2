// The picture intake: dropped text or the open dialog's pick, the first readable picture
// among the paths, and everything a newly accepted picture changes in the window.
#include "app/intake.h"

#include "app/WMain.h"
#include "app/file_dialog.h"
#include "codecs/picture_file.h"
#include "config/config_loader.h"
#include "imaging/image.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "platform/shown_name.h"
#include "platform/window_title.h"
#include "road/photo_road.h"
#include "tonemap/operators.h"
#include "widgets/image_viewer.h"

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace {

const char* const fileScheme = "file://";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes text; a '%' without two hex digits stays as it is. False when the
// text encodes a zero byte, which no path can hold.
bool percentDecode(const std::string& text, std::string& decoded) {
  decoded.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) {
      decoded += text[i];
      continue;
    }
    const char byte = static_cast<char>(high * 16 + low);
    if (byte == '\0') return false;
    decoded += byte;
    i += 2;
  }
  return true;
}

// A file:// URI's path, or empty when it names another host or cannot be a path.
std::string pathOfFileUri(const std::string& uri) {
  const size_t hostStart = std::strlen(fileScheme);
  const size_t pathStart = uri.find('/', hostStart);
  if (pathStart == std::string::npos) return std::string();
  const std::string host = uri.substr(hostStart, pathStart - hostStart);
  if (!host.empty() && host != "localhost") return std::string();
  std::string path;
  return percentDecode(uri.substr(pathStart), path) ? path : std::string();
}

// The window holds the source, the viewer's copy of it and its copy for the before view,
// the operator's work with its result and the viewer's copy of that at once. A photo of more
// than 8 bits a sample holds besides all that its float samples, the float operator's work
// and its float result, kept for a 16-bit save.
constexpr PictureHolding windowHolding = {4, 4 * sizeof(float), true};

// Any of the three operators may be applied to the picture, with the parameters each would
// run with (stored, else its defaults).
PictureCost windowCost(const ConfigLoader* config) {
  std::vector<OperatorRun> runs;
  for (int mode : {modeLogMapping, modeReinhard05, modeEclahe}) {
    OperatorRun run = {mode, {0.0f, 0.0f, 0.0f, 0.0f}};
    operatorDefaults(mode, run.params);
    if (config) config->getModeParams(mode, run.params);
    runs.push_back(run);
  }
  return pictureCost(windowHolding, runs);
}

// The picture of a readable file whose header shows it fits the memory budget, or null,
// as for any file that gives no picture, with the float samples of a high-range one. A
// damaged file shows what decodes.
Fl_RGB_Image* loadWithinBudget(const std::string& path, const ConfigLoader* config,
                               DecodeReport& report, FloatImagePtr& samples) {
  const uint64_t budget = memoryBudgetBytes();
  const PhotoFile photo = readPhoto(path, budget);
  if (photo.file.status != readOk) return nullptr;
  return decodeWithin(photo, windowCost(config), budget, report, samples);
}

}  // namespace

std::vector<std::string> splitText(const char* text, char separator) {
  std::vector<std::string> pieces;
  if (!text) return pieces;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p != separator && *p != '\0') continue;
    pieces.emplace_back(start, p);
    if (*p == '\0') return pieces;
    start = p + 1;
  }
}

std::string pathOfDropLine(const std::string& line) {
  std::string piece = line;
  if (!piece.empty() && piece.back() == '\r') piece.pop_back();
  if (piece.compare(0, std::strlen(fileScheme), fileScheme) == 0) return pathOfFileUri(piece);
  return piece;
}

int fitModeFor(const Fl_RGB_Image* picture) { return picture->w() < picture->h() ? 1 : 0; }

void WMain::onDrop(Fl_Widget* widget, const char* text) {
  // While a copy shows its confirmation the window is inactive and holds the toolkit
  // lock once more: waiting for a job that needs the lock would then never end.
  if (saving || !window->active()) return;
  stopAllJobs();
  if (widget != viewer || !text || !*text) return;
  for (const std::string& line : splitText(text, '\n')) {
    const std::string path = pathOfDropLine(line);
    if (path.empty()) continue;
    DecodeReport report;
    FloatImagePtr samples;
    Fl_RGB_Image* picture = loadWithinBudget(path, config, report, samples);
    if (picture) {
      acceptPicture(picture, path, std::move(report.metadata), std::move(samples));
      return;
    }
  }
}

void WMain::acceptPicture(Fl_RGB_Image* picture, const std::string& path, EmbeddedData metadata,
                          FloatImagePtr samples) {
  releaseImage(sourcePicture);
  sourcePicture = picture;
  sourceSamples = std::move(samples);
  sourceMetadata = std::move(metadata);
  turns = 0;
  history.clear(AppliedState());
  viewer->setImage(picture, fitModeFor(picture));
  viewer->setBeforeImage(nullptr);
  viewer->redraw();

  sourcePath = path;
  lastDir = folderOf(path);
  fileName = fileNameOf(path);
  if (config) config->setLastPath(lastDir.c_str());
  fileStem = stemOf(fileName);

  // A name's control characters would reach the window manager raw.
  std::snprintf(title, sizeof title, "%s : %s v.%s", shownName(fileStem).c_str(), productName,
                productVersion);
  setWindowTitle(window, title);

  startJob(jobRefresh);
  releaseImage(resultPicture);
  resultSamples.reset();

  showState(barPhoto);
  topBar->redraw();
}

void WMain::openImageDialog() {
  // The picture would be refused after the dialog anyway, as drops are.
  if (saving) return;
  FileDialogRequest request;
  request.type = Fl_Native_File_Chooser::BROWSE_FILE;
  request.options = Fl_Native_File_Chooser::PREVIEW;
  request.title = "Select image file to load.";
  // The toolkit's patterns, not the Windows dialog's "*.png;*.jpg" lists (which match no
  // file here): alternatives go in braces, and letters match in either case.
  // The camera raw names are those of the formats LibRaw reads that cameras still write.
  request.filter =
      "Supported Image\t*.{png,jpg,jpeg,bmp,tif,tiff,hdr,dng,cr2,cr3,crw,nef,nrw,arw,srf,sr2,orf,rw2,raf,pef,srw,x3f,mrw,3fr,erf,kdc,dcr,mos,mef,iiq,rwl}\n"
      "PNG Image\t*.png\n"
      "JPEG Image\t*.{jpg,jpeg}\n"
      "Windows BMP\t*.bmp\n"
      "TIFF Image\t*.{tif,tiff}\n"
      "Camera raw\t*.{dng,cr2,cr3,crw,nef,nrw,arw,srf,sr2,orf,rw2,raf,pef,srw,x3f,mrw,3fr,erf,kdc,dcr,mos,mef,iiq,rwl}\n"
      "Radiance HDR\t*.hdr";
  request.directory = lastDir.empty() ? userProfileDir : lastDir;
  std::string path;
  if (showFileDialog(request, path) == 0) onDrop(viewer, path.c_str());
}

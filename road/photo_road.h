// One photo's road past its reading: decoded within the memory budget, the operator run on its
// 8-bit picture or its float samples, the result brought to the form its use takes, and the
// file of the result named and written by type and depth.
#pragma once

#include "codecs/decode_report.h"
#include "codecs/embedded_data.h"
#include "codecs/save_progress.h"
#include "imaging/float_image.h"
#include "imaging/image.h"
#include "road/photo_cost.h"
#include "road/photo_file.h"
#include "tonemap/operators.h"

#include <FL/Fl_RGB_Image.H>

#include <cstdint>
#include <string>

// The picture of the file (standing as its camera meant, its colours sRGB, the float samples
// of a high-range one in samples) when its header shows that it fits the budget at the cost;
// null as decodePicture gives it. A damaged file gives what decodes.
Fl_RGB_Image* decodeWithin(const PhotoFile& photo, const PictureCost& cost, uint64_t budget,
                           DecodeReport& report, FloatImagePtr& samples);

// A result as the window shows it and the writers take it: the 8-bit picture, the float
// image, or both.
struct PhotoResult {
  PictureGuard picture;
  FloatImagePtr wide;
};

// What runs an operator on an 8-bit picture: applyOperator, or a window test's stand-in.
using EightBitOperator = Fl_RGB_Image* (*)(int mode, const Fl_RGB_Image* source,
                                           const float* params);

// The operator of the mode on the photo: on its float samples when it has them, else on its
// 8-bit picture (as before high-range photos were read, to the byte). The float result for
// samples, the 8-bit one for a picture; neither for a failure or for no photo at all.
PhotoResult tonemapPhoto(int mode, const Fl_RGB_Image* source, const FloatImage* samples,
                         const float params[4], EightBitOperator eightBit = applyOperator);

enum class ResultForm {
  shown,       // the 8-bit picture, with the float image beside it where the operator made one
  eightBit,    // the 8-bit picture alone
  sixteenBit,  // the float image alone, for a 16-bit file
};

// The result in the form: the form it lacks made from the one it has, what the form does not
// hold let go.
void shapeResult(PhotoResult& result, ResultForm form);

// STEM_hdr.png, or .jpg for pictureJpeg, or .tif for pictureTiff: the file a result of the
// photo whose name has the stem goes to unless another is asked for.
std::string resultName(const std::string& stem, int type);

// The result written to the path as a file of the type (pictureJpeg, pictureTiff, else PNG):
// from the float image at 16 bits a sample when one is given (PNG and TIFF), else from the
// 8-bit picture (JPEG at the quality), with the photo's metadata. False with the writer's
// reason, and then nothing of the file is left.
bool writePhotoResult(const char* path, int type, const Fl_RGB_Image* picture,
                      const FloatImage* wide, int quality, const SaveProgress& progress,
                      const EmbeddedData& metadata, std::string& reason);

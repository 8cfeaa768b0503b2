// The steps of a photo's road that both programs take the same way: decoding within the
// budget, the operator's choice of samples, the result's form, its file's name and writer.
#include "road/photo_road.h"

#include "codecs/jpeg_writer.h"
#include "codecs/picture_file.h"
#include "codecs/png_writer.h"
#include "codecs/tiff_writer.h"
#include "tonemap/float_image.h"

Fl_RGB_Image* decodeWithin(const PhotoFile& photo, const PictureCost& cost, uint64_t budget,
                           DecodeReport& report, FloatImagePtr& samples) {
  return decodePicture(photo.file.type, photo.bytes(), photo.length(),
                       cost.pixelsWithin(budget, photo.bytes(), photo.length()), &report, &samples);
}

PhotoResult tonemapPhoto(int mode, const Fl_RGB_Image* source, const FloatImage* samples,
                         const float params[4], EightBitOperator eightBit) {
  PhotoResult result;
  if (samples)
    result.wide = applyOperatorWide(mode, samples, params);
  else if (source)
    result.picture.reset(eightBit(mode, source, params));
  return result;
}

void shapeResult(PhotoResult& result, ResultForm form) {
  if (form == ResultForm::sixteenBit) {
    if (result.picture && !result.wide) result.wide = fromPicture(result.picture.get());
    result.picture.reset();
    return;
  }
  if (result.wide && !result.picture) result.picture.reset(toPicture(result.wide.get()));
  if (form == ResultForm::eightBit) result.wide.reset();
}

std::string resultName(const std::string& stem, int type) {
  const char* extension = type == pictureJpeg   ? "_hdr.jpg"
                          : type == pictureTiff ? "_hdr.tif"
                                                : "_hdr.png";
  return stem + extension;
}

bool writePhotoResult(const char* path, int type, const Fl_RGB_Image* picture,
                      const FloatImage* wide, int quality, const SaveProgress& progress,
                      const EmbeddedData& metadata, std::string& reason) {
  if (type == pictureJpeg) return writeJpeg(picture, path, quality, progress, metadata, &reason);
  if (type == pictureTiff)
    return wide ? writeTiff16(wide, path, progress, metadata, &reason)
                : writeTiff(picture, path, progress, metadata, &reason);
  return wide ? writePng16(wide, path, progress, metadata, &reason)
              : writePng(picture, path, progress, metadata, &reason);
}

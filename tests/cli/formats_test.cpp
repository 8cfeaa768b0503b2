// Output formats: JPEG by name or by --format, 16-bit PNG and TIFF holding the result, and
// JPEG outputs past what JPEG allows refused before the work.
#include "tests/cli/cli_fixtures.h"
#include "codecs/sample_word.h"
#include "platform/paths.h"
#include "tonemap/float_image.h"
#include "tests/wide_files.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace clifixtures;

TEST_F(Cli, JpegOutputByItsNameOrByFormat) {
  fs::create_directory(dir / "results");
  fs::copy_file(path("in.bmp"), path("other.bmp"));
  const struct {
    std::vector<std::string> args;
    std::string written;
    const Bytes& signature;
  } cases[] = {
      {{path("in.png"), "-o", path("a.jpg")}, "a.jpg", jpegSignature},
      {{path("in.png"), "-o", path("a.JPEG"), "--quality", "70"}, "a.JPEG", jpegSignature},
      {{"--format=jpeg", path("in.png"), "-o", path("a.out")}, "a.out", jpegSignature},
      {{"--format", "jpeg", path("in.png"), path("other.bmp"), "-o", path("results")},
       "results/in_hdr.jpg",
       jpegSignature},
      {{"--format", "png", path("in.png"), "-o", path("results")},
       "results/in_hdr.png",
       pngSignature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasSignature(read(path(c.written)), c.signature));
    PictureGuard picture(load(path(c.written)));
    ASSERT_NE(picture.get(), nullptr);
    EXPECT_EQ(picture.get()->w(), 4);
  }
}

// What the tool makes of a photo: the float operator on the samples decodePicture keeps for a
// high-range file, else the 8-bit operator on its picture; as 16-bit words or as bytes.
struct ExpectedResult {
  std::vector<uint16_t> words;
  Bytes bytes;
};

ExpectedResult expectedResult(const std::string& input, int mode) {
  float params[4];
  operatorDefaults(mode, params);
  const PictureFile file = readPictureFile(input.c_str());
  FloatImagePtr wide;
  PictureGuard picture(
      decodePicture(file.type, file.bytes.get(), file.length, UINT64_MAX, nullptr, &wide));
  ExpectedResult expected;
  if (!picture.get()) return expected;
  PictureGuard narrow(wide ? nullptr : applyOperator(mode, picture.get(), params));
  const FloatImagePtr result =
      wide ? applyOperatorWide(mode, wide.get(), params) : fromPicture(narrow.get());
  if (!result) return expected;
  for (size_t i = 0; i < result->sampleCount(); ++i)
    expected.words.push_back(wordOfSample(result->pixels[i]));
  PictureGuard bytes(toPicture(result.get()));
  expected.bytes = bytesOf(bytes.get());
  return expected;
}

// --depth 16 and TIFF output, from an 8-bit PNG and from a 16-bit one (libpng's): PNG and
// TIFF files of 16 bits hold the result's words, 8-bit ones its bytes, which for an 8-bit
// INPUT are the bytes the PNG route has always written.
TEST_F(Cli, SixteenBitAndTiffOutputsHoldTheResult) {
  ASSERT_TRUE(testfiles::writePng16Fixture(path("wide.png"), 23, 17, 3));
  fs::create_directory(dir / "results");
  enum Kind { png8, png16, tiff8, tiff16 };
  const std::string in = path("in.png"), wide = path("wide.png");
  const struct {
    std::vector<std::string> args;
    std::string written;
    Kind kind;
    const std::string& input;
  } cases[] = {
      {{"--depth", "16", in, "-o", path("a.png")}, "a.png", png16, in},
      {{"--depth=16", in, "-o", path("a.tif")}, "a.tif", tiff16, in},
      {{"--format", "tiff", in, "-o", path("a.out")}, "a.out", tiff8, in},
      {{in, "-o", path("a.TIFF")}, "a.TIFF", tiff8, in},
      {{"--depth", "8", in, "-o", path("b.tif")}, "b.tif", tiff8, in},
      {{"--format=tiff", "--depth", "16", in, "-o", path("results/")},
       "results/in_hdr.tif",
       tiff16,
       in},
      {{"--depth", "16", wide, "-o", path("w.tif")}, "w.tif", tiff16, wide},
      {{"--depth", "16", wide, "-o", path("w.png")}, "w.png", png16, wide},
      {{wide, "-o", path("w8.png")}, "w8.png", png8, wide},
      {{wide, "-o", path("w8.tif")}, "w8.tif", tiff8, wide},
      {{"--depth", "16", wide, "-o", "-"}, "", png16, wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    const ExpectedResult expected = expectedResult(c.input, 0);
    ASSERT_FALSE(expected.bytes.empty());
    std::string file = path(c.written);
    if (c.written.empty()) file = write("stream.png", Bytes(r.out.begin(), r.out.end()));
    if (c.kind == png8) {
      EXPECT_EQ(pixelsIn(file), expected.bytes);
    } else if (c.kind == png16) {
      const testfiles::PngRead back = testfiles::readPng16(file);
      ASSERT_TRUE(back.read);
      EXPECT_EQ(back.samples, expected.words);
    } else {
      const testfiles::TiffRead back = testfiles::readTiff(file);
      ASSERT_TRUE(back.read);
      EXPECT_EQ(back.bits, c.kind == tiff16 ? 16 : 8);
      EXPECT_EQ(back.samples, c.kind == tiff16 ? expected.words
                                               : std::vector<uint16_t>(expected.bytes.begin(),
                                                                       expected.bytes.end()));
    }
  }
}

// libjpeg writes nothing wider or taller than 65500 pixels: such an output is refused from the
// INPUT's header, as turned, before any work on its pixels (whose data here would not even
// decode). The largest JPEG it does write is written.
TEST_F(Cli, AJpegOutputPastWhatJpegAllowsIsRefusedBeforeTheWork) {
  write("wide.png", testfiles::pngOf(70000, 2, PNG_COLOR_TYPE_RGB, {}, Bytes(40, 'j')));
  write("tall.png", testfiles::pngOf(2, 65501, PNG_COLOR_TYPE_RGB, {}, Bytes(40, 'j')));
  const struct {
    std::vector<std::string> args;  // INPUT -o OUTPUT last
    std::string problem;
  } cases[] = {
      {{path("wide.png"), "-o", path("out.jpg")}, "wider than JPEG allows: 70000 px; use PNG"},
      {{path("tall.png"), "-o", path("out.jpg")}, "taller than JPEG allows: 65501 px; use PNG"},
      {{"-r", "left", path("wide.png"), "-o", path("out.jpg")},
       "taller than JPEG allows: 70000 px; use PNG"},
      {{"-r", "left", "-r", "right", path("wide.png"), "-o", path("out.jpeg")},
       "wider than JPEG allows: 70000 px; use PNG"},
      {{path("wide.png"), "-o", path("out.png")}, "broken picture data"},  // PNG takes it
  };
  // Into a folder, where --format asks for JPEG.
  fs::create_directory(dir / "results");
  const Outcome folder = runTool({"--format", "jpeg", path("tall.png"), "-o", path("results")});
  EXPECT_EQ(folder.status, 2);
  EXPECT_EQ(folder.err, "brivane-cli: " + path("tall.png") + ": cannot write " + path("results") +
                            preferredSeparator +
                            "tall_hdr.jpg: taller than JPEG allows: 65501 px; use PNG\n");
  EXPECT_TRUE(fs::is_empty(dir / "results"));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Outcome r = runTool(c.args);
    const std::string& input = c.args[c.args.size() - 3];
    const std::string& output = c.args.back();
    EXPECT_EQ(r.status, 2);
    const bool jpeg = c.problem.find("JPEG") != std::string::npos;
    EXPECT_EQ(r.err, "brivane-cli: " + input + ": " +
                         (jpeg ? "cannot write " + output + ": " : "") + c.problem + "\n");
    EXPECT_FALSE(fs::exists(testfiles::pathOf(output)));
  }
  PictureGuard widest(patternPicture(65500, 1));
  ASSERT_TRUE(writePng(widest.get(), path("widest.png").c_str(), nullptr));
  const Outcome r = runTool({"-q", path("widest.png"), "-o", path("widest.jpg")});
  EXPECT_EQ(r.status, 0) << r.err;
  PictureGuard written(load(path("widest.jpg")));
  ASSERT_NE(written.get(), nullptr);
  EXPECT_EQ(written.get()->w(), 65500);
}

}  // namespace

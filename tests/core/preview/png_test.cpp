/*
 * Checks how preview SVGs become PNG images: file name rules, image size, pixel content, painting
 * in bands, text, and refusals. The tests build an SVG, rasterise it, and decode the PNG back to
 * pixels with a small reader of their own. That reader skips checksums, so another test has
 * pngcheck examine whole files as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/io/deflate.h"
#include "core/preview/picture.h"
#include "core/preview/preview_file.h"
#include "support/run_binary.h"
#include "support/temp_dir.h"

namespace corvantile {
namespace {

// Decoded pixels, row by row from the top, four bytes each in the order red, green, blue, alpha.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
    // The cast comes first so that the product is computed in size_t and not in 32 bits; x and y
    // must lie inside the image.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  // Each character goes through uint8_t because char may be signed, and a byte of 0x80 or more
  // would otherwise spread its sign over the higher bits.
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Decodes the 8-bit RGBA PNGs the encoder writes (filters none, sub, up).
Image decode(const std::string& png) {
  Image img;
  std::string data;
  // Skips the 8-byte signature. Each chunk is a 4-byte length, a 4-byte type, the data and a
  // 4-byte checksum, hence 12 bytes beyond the data.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t len = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    if (type == "IHDR") {
      img.width = be32(png, at + 8);
      img.height = be32(png, at + 12);
    } else if (type == "IDAT") {
      // The image data is one zlib stream that may be cut into several chunks, so the pieces are
      // joined before inflating.
      data += png.substr(at + 8, len);
    }
    at += 12 + len;
  }
  const auto raw = deflate::inflate(data, deflate::Wrapper::Zlib, std::size_t{1} << 32);
  EXPECT_TRUE(raw.has_value());
  const std::size_t row = std::size_t{img.width} * 4;
  img.rgba.assign(row * img.height, 0);
  for (std::uint32_t y = 0; y < img.height; ++y) {
    // Every row starts with a byte naming its filter, so rows in the inflated data are row + 1
    // bytes apart.
    const std::size_t in = y * (row + 1);
    const int filter = (*raw)[in];
    for (std::size_t i = 0; i < row; ++i) {
      std::uint8_t v = static_cast<std::uint8_t>((*raw)[in + 1 + i]);
      // Left is the same channel one pixel back, four bytes earlier; outside the image both
      // neighbours count as 0. They are read from decoded output, so bytes must be restored in
      // order, with sums wrapping at 256.
      const std::uint8_t left = i >= 4 ? img.rgba[y * row + i - 4] : 0;
      const std::uint8_t up = y > 0 ? img.rgba[(y - 1) * row + i] : 0;
      if (filter == 1) v = static_cast<std::uint8_t>(v + left);
      if (filter == 2) v = static_cast<std::uint8_t>(v + up);
      img.rgba[y * row + i] = v;
    }
  }
  return img;
}

// A picture of the given view box, its left half red, its right half blue.
std::string halves(double w, double h, options::Background bg = options::Background::Transparent) {
  std::string svg = preview::svg_header({0, 0, w, h}, bg);
  svg += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(w / 2) + "\" height=\"" + std::to_string(h) +
         "\" fill=\"#FF0000\"/>\n";
  // The blue part runs from a quarter to three quarters of the height, which leaves background
  // above and below it on the right.
  svg += "<rect x=\"" + std::to_string(w / 2) + "\" y=\"" + std::to_string(h / 4) + "\" width=\"" +
         std::to_string(w / 2) + "\" height=\"" + std::to_string(h / 2) + "\" fill=\"#0000FF\"/>\n</svg>\n";
  return svg;
}

geom2d::VectorSketch circle_sketch() {
  geom2d::VectorSketch s;
  geom2d::Path2D p;
  p.start = {10, 0};
  p.segs = {geom2d::ArcSeg{{5, 0}, 5, 0, 0, true}};
  p.closed = true;
  p.layer = "a";
  // The same circle again, but open and on a second layer whose name needs escaping, so the
  // picture holds both path styles and two layers.
  geom2d::Path2D q = p;
  q.layer = "b & c";
  q.closed = false;
  s.paths = {p, q};
  s.bounds = {0, -5, 10, 5};
  return s;
}

TEST(PreviewFile, PngTargets) {
  for (const char* p : {"out.png", "out.PNG", "out.Png", "dir/out.png", "a.b.png"}) {
    EXPECT_TRUE(preview::is_png_target(p)) << p;
  }
  // A name that is nothing but .png counts as having no extension.
  for (const char* p : {"out.svg", "out.pngx", "out", ".png", "dir/", "..", "out.pn"}) {
    EXPECT_FALSE(preview::is_png_target(p)) << p;
  }
  // A target that is not a PNG gets the SVG text back unchanged.
  const auto svg = preview::preview_content("<svg/>", "x.svg", 100);
  EXPECT_EQ(*svg, "<svg/>");
}

TEST(PreviewFile, ImageSizes) {
  struct Case {
    double w, h;
    std::uint32_t width;
    std::uint32_t want_w, want_h;
  };
  // The height follows the shape of the view box and is rounded up: 800 * 200 / 300 is 533.3, so
  // 534. A width of 0 is raised to 16.
  for (const Case& c : {Case{100, 200, 1200, 1200, 2400}, Case{300, 200, 800, 800, 534},
                        Case{100, 100, 0, 16, 16}, Case{100, 100, 16, 16, 16}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.width));
    const auto png = preview::rasterize_png(halves(c.w, c.h), c.width);
    ASSERT_TRUE(png.has_value()) << core::display_core_error(png.error());
    const Image img = decode(*png);
    EXPECT_EQ(img.width, c.want_w);
    EXPECT_EQ(img.height, c.want_h);
  }
}

TEST(PreviewFile, PixelsAcrossBands) {
  // Painted 7 rows at a time, the image is the one painted whole.
  const std::string svg = preview::render_vector_picture(circle_sketch(), {});
  // 10000 rows are more than the image has, so this one is painted in a single band.
  const auto whole = preview::rasterize_png_in_bands(svg, 300, 10000);
  const auto banded = preview::rasterize_png_in_bands(svg, 300, 7);
  ASSERT_TRUE(whole.has_value());
  ASSERT_TRUE(banded.has_value());
  const Image a = decode(*whole);
  const Image b = decode(*banded);
  ASSERT_EQ(a.rgba.size(), b.rgba.size());
  int worst = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
  // Edges may be smoothed a little differently where a band starts.
  EXPECT_LE(worst, 2);

  // 400 by 100 at 800 pixels gives 200 rows. Rows 12 and 13 below lie on either side of the first
  // band boundary, and 199 is in the short last band.
  const Image img = decode(*preview::rasterize_png_in_bands(halves(400, 100), 800, 13));
  ASSERT_EQ(img.height, 200u);
  for (const std::uint32_t y : {0u, 12u, 13u, 100u, 199u}) {
    EXPECT_EQ(img.at(10, y), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << y;
  }
  // The blue rectangle covers the middle half of the rows on the right.
  EXPECT_EQ(img.at(790, 10)[3], 0) << "transparent";
  // Blue spans 25 to 75 in the picture, which is rows 50 to 149; the samples stay one row inside
  // to avoid the edges.
  EXPECT_EQ(img.at(790, 51), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(img.at(790, 148), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  EXPECT_EQ(img.at(790, 190)[3], 0);

  // The light background covers the whole image.
  const Image light = decode(*preview::rasterize_png(halves(400, 100, options::Background::Light), 400));
  // This corner is outside both rectangles, so its colour can come only from the background.
  EXPECT_EQ(light.at(399, 0), (std::array<std::uint8_t, 4>{0xFA, 0xFA, 0xF8, 255}));
}

TEST(PreviewFile, PngcheckAcceptsPictures) {
  const std::vector<std::string> pictures{halves(100, 50),
                                          preview::render_vector_picture(circle_sketch(), {})};
  const testing::TempDir dir;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto png = preview::rasterize_png(pictures[i], 300);
    ASSERT_TRUE(png.has_value());
    const auto path = dir.write("p" + std::to_string(i) + ".png", *png);
    testing::RunOptions run;
    run.args = {path.string()};
    const testing::RunResult r = testing::run_program("/usr/bin/pngcheck", run);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
}

// Text is drawn through the system's fonts.
TEST(PreviewFile, TextIsDrawn) {
  std::string svg = preview::svg_header({0, 0, 100, 40}, options::Background::Transparent);
  preview::svg_text(svg, 5, 30, 30, "#000000", "Hi there");
  svg += "</svg>\n";
  const Image img = decode(*preview::rasterize_png(svg, 200));
  std::size_t inked = 0;
  // Starts at the first alpha byte and steps by pixel. The background is transparent, so a pixel
  // more than half opaque belongs to the text.
  for (std::size_t i = 3; i < img.rgba.size(); i += 4) inked += img.rgba[i] > 128 ? 1 : 0;
  EXPECT_GT(inked, 500u);
  // The image is 200 by 80, or 16000 pixels, so letters must cover more than 500 but fewer than
  // 8000; a solid block would fail.
  EXPECT_LT(inked, img.rgba.size() / 4 / 2);
}

TEST(PreviewFile, Refusals) {
  const auto bad = preview::rasterize_png("<svg", 100);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, core::CoreErrorKind::SvgParse);
  // Well-formed XML is not enough: the root element here is not svg.
  EXPECT_FALSE(preview::rasterize_png("<html/>", 100).has_value());
  // Twenty times as tall as wide at 16384 pixels: far beyond the bound.
  for (const auto& [svg, width] :
       {std::pair{halves(10, 200), 16384u}, std::pair{halves(10, 10), 600000000u}}) {
    // The first picture would have 16384 by 327680 pixels, over 5 billion; the second, 600 million
    // square, has a pixel count far beyond 32 bits.
    const auto r = preview::rasterize_png(svg, width);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(core::display_core_error(r.error()), "invalid option: preview is too large to rasterise");
  }
}

}  // namespace
}  // namespace corvantile

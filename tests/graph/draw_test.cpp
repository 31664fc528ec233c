#include "graph/draw.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "graph/font_data.h"
#include "graph/fonts.h"

namespace velandra::graph {
namespace {

constexpr Color kWhite{255, 255, 255, 255};
constexpr Color kInk{200, 10, 10, 255};

Image whiteImage(int w, int h) {
  Image img(w, h);
  Fill(img, {0, 0}, {w, h}, kWhite);
  return img;
}

using PixelSet = std::set<std::pair<int, int>>;

PixelSet painted(const Image& img, Color c) {
  PixelSet out;
  for (int y = 0; y < img.Height(); ++y) {
    for (int x = 0; x < img.Width(); ++x) {
      if (img.At(x, y) == c) out.insert({x, y});
    }
  }
  return out;
}

PixelSet row(int y, int x0, int x1) {  // x0..x1 inclusive
  PixelSet out;
  for (int x = x0; x <= x1; ++x) out.insert({x, y});
  return out;
}

PixelSet column(int x, int y0, int y1) {  // y0..y1 inclusive
  PixelSet out;
  for (int y = y0; y <= y1; ++y) out.insert({x, y});
  return out;
}

TEST(DrawTest, FillReplacesPixelsInsteadOfBlending) {
  Image img(4, 4);
  img.Set(1, 1, Color{10, 20, 30, 40});
  Fill(img, {0, 0}, {2, 2}, Color{1, 2, 3, 255});
  EXPECT_EQ(img.At(1, 1), (Color{1, 2, 3, 255}));
  EXPECT_EQ(img.At(2, 2), (Color{0, 0, 0, 0}));  // max is excluded
}

TEST(DrawTest, LinesPaintExactlyTheirPixels) {
  struct Case {
    const char* Name;
    void (*Draw)(Image&);
    PixelSet Want;
  };
  const Case cases[] = {
      {"hline of zero length", [](Image& i) { Hline(i, 10, 10, 5, kInk); }, {}},
      {"hline leaves the right end", [](Image& i) { Hline(i, 10, 15, 5, kInk); }, row(5, 10, 14)},
      {"hline with swapped ends", [](Image& i) { Hline(i, 15, 10, 5, kInk); }, row(5, 10, 14)},
      {"vline of one pixel", [](Image& i) { Vline(i, 3, 7, 7, kInk); }, column(3, 7, 7)},
      {"vline paints both ends", [](Image& i) { Vline(i, 3, 9, 4, kInk); }, column(3, 4, 9)},
      {"hline clipped left and right", [](Image& i) { Hline(i, -5, 500, 0, kInk); }, row(0, 0, 39)},
      {"vline clipped top and bottom", [](Image& i) { Vline(i, 39, -3, 99, kInk); },
       column(39, 0, 19)},
      {"lines outside the image",
       [](Image& i) {
         Hline(i, 0, 40, -1, kInk);
         Hline(i, 0, 40, 20, kInk);
         Vline(i, -1, 0, 19, kInk);
         Vline(i, 40, 0, 19, kInk);
       },
       {}},
  };
  for (const Case& c : cases) {
    Image img = whiteImage(40, 20);
    c.Draw(img);
    EXPECT_EQ(painted(img, kInk), c.Want) << c.Name;
  }
}

TEST(DrawTest, RectPaintsTheOutlineThroughAllFourCorners) {
  Image img = whiteImage(1200, 450);
  Rect(img, 91, 39, 1176, 328, kInk);
  PixelSet want = row(39, 91, 1176);
  want.merge(row(328, 91, 1176));
  want.merge(column(91, 39, 328));
  want.merge(column(1176, 39, 328));
  EXPECT_EQ(painted(img, kInk), want);
}

TEST(DrawTest, ExtremeCoordinatesClipWithoutOverflow) {
  Image img = whiteImage(10, 10);
  const int big = std::numeric_limits<int>::max();
  const int small = std::numeric_limits<int>::min();
  Hline(img, small, big, 2, kInk);
  Vline(img, 4, small, big, kInk);
  Rect(img, small, small, big, big, kInk);
  Fill(img, {small, small}, {big, big}, kInk);
  EXPECT_EQ(painted(img, kInk).size(), 100u);
}

TEST(MeasureTest, RoundsFixedPointWidthsUp) {
  EXPECT_EQ(CeilPixels(40 * 64), 40);
  EXPECT_EQ(CeilPixels(40 * 64 + 1), 41);  // 40 pixels and 1/64
  EXPECT_EQ(CeilPixels(40 * 64 + 63), 41);
  EXPECT_EQ(CeilPixels(0), 0);
}

// The process's faces outlive every borrow; these tests draw on one thread.
Faces& processFaces() {
  auto f = BorrowFaces();
  EXPECT_TRUE(f.has_value()) << f.error().Message();
  return **f;
}

TEST(FontsTest, LoadsOnceAndLendsTheSameFaces) {
  Faces* first = nullptr;
  {
    auto borrowed = BorrowFaces();
    ASSERT_TRUE(borrowed.has_value()) << borrowed.error().Message();
    first = &**borrowed;
  }
  auto second = BorrowFaces();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first, &**second);
}

TEST(FontsTest, FacesCoverTheGraphsCharacters) {
  Faces& f = processFaces();
  const std::u32string chars = U"—·ÁÉÍÓÚáéíóúñÑü%ºª()0123456789:/.,";
  for (Face* face : {&f.Title, &f.Normal, &f.Small}) {
    for (char32_t c : chars) {
      EXPECT_NE(face->GlyphIndex(c), 0u) << "U+" << std::hex << static_cast<uint32_t>(c);
    }
  }
}

TEST(FontsTest, SizesFollowTheFaces) {
  Faces& f = processFaces();
  const std::string s = "Promedio: 23.6 Mbps";
  EXPECT_GT(Measure(f.Title, s), Measure(f.Normal, s));
  EXPECT_GT(Measure(f.Normal, s), Measure(f.Small, s));
  EXPECT_EQ(Measure(f.Normal, ""), 0);
}

TEST(FontsTest, KerningComesFromTheFont) {
  Faces& f = processFaces();
  // Open Sans kerns "T" against "o"; at 17 px that is a whole pixel.
  EXPECT_LT(Measure(f.Title, "To"), Measure(f.Title, "T") + Measure(f.Title, "o"));
}

TEST(FontsTest, AFontThatDoesNotParseFailsEveryTime) {
  const unsigned char junk[] = "not a font at all";
  FaceLoader bad{std::span<const unsigned char>(junk), BoldFont()};
  auto first = bad.Borrow();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().Message(), "analizando fuente regular: archivo truncado");
  auto second = bad.Borrow();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().Message(), first.error().Message());
  EXPECT_TRUE(second.error().Is(first.error()));  // the stored error, not a new attempt

  std::vector<unsigned char> notTrueType(4096, 'x');
  FaceLoader badBold{RegularFont(), notTrueType};
  auto bold = badBold.Borrow();
  ASSERT_FALSE(bold.has_value());
  EXPECT_EQ(bold.error().Message(),
            "analizando fuente seminegrita: formato de archivo desconocido");
}

TEST(FontsTest, EverySetIsItsOwnAndABadFontFailsTheSame) {
  auto a = Faces::Make();
  auto b = Faces::Make();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->get(), b->get());
  EXPECT_EQ(Measure((*a)->Normal, "Promedio: 23.6 Mbps"),
            Measure((*b)->Normal, "Promedio: 23.6 Mbps"));

  const unsigned char junk[] = "not a font at all";
  auto bad = Faces::Make(std::span<const unsigned char>(junk), BoldFont());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "analizando fuente regular: archivo truncado");
}

TEST(TextTest, CompositesGlyphsOverTheBackground) {
  Faces& f = processFaces();
  const Color bg{250, 250, 247, 255};
  Image img(200, 40);
  Fill(img, {0, 0}, {200, 40}, bg);
  Text(img, f.Normal, 10, 25, "Máx. 75.9 Mbps", kInk);

  int full = 0, partial = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 200; ++x) {
      Color c = img.At(x, y);
      if (c == bg) continue;
      EXPECT_GE(x, 10 - 1) << "ink left of the pen";
      EXPECT_LE(x, 10 + Measure(f.Normal, "Máx. 75.9 Mbps")) << "ink past the advance";
      EXPECT_LE(y, 25 + 4) << "ink far below the baseline";
      // Every blend lies between the background and the ink.
      EXPECT_LE(c.R, bg.R);
      EXPECT_GE(c.R, kInk.R);
      EXPECT_EQ(c.A, 255);
      (c == kInk ? full : partial)++;
    }
  }
  EXPECT_GT(full, 10);     // stems fitted to the pixel grid
  EXPECT_GT(partial, 20);  // anti-aliased edges
}

TEST(TextTest, SameTextDrawsTheSamePixelsFromTheCache) {
  Faces& f = processFaces();
  Image a = whiteImage(300, 30);
  Image b = whiteImage(300, 30);
  Text(a, f.Small, 5, 20, "Cobertura RX 90.0% · TX 90.0%", kInk);
  Text(b, f.Small, 5, 20, "Cobertura RX 90.0% · TX 90.0%", kInk);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 300; ++x) ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
  }
}

TEST(TextTest, TextRunningOffTheImageIsCut) {
  Faces& f = processFaces();
  Image img = whiteImage(30, 12);
  Text(img, f.Title, -8, 6, "Sin datos suficientes en este período", kInk);
  Text(img, f.Title, 20, 30, "abajo", kInk);
  Text(img, f.Title, 0, -2, "arriba", kInk);
  Text(img, f.Normal, 0, 10, "\xff\xfe inválido \xe2\x80", kInk);  // malformed UTF-8
  EXPECT_FALSE(painted(img, kInk).empty());
}

}  // namespace
}  // namespace velandra::graph

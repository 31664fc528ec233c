// The embedded fonts as the three faces every graph uses.
//
// A set of faces belongs to one thread at a time: FreeType faces and their
// glyph caches are not safe to share. A drawing thread makes its own set;
// the process-wide set is for callers that draw one graph now and then, and
// is borrowed by one of them at a time.
//
//   auto f = graph::Faces::Make();  // this thread's own
//   if (f) Text(img, (*f)->Title, 92, 26, "eth0", kColText);
//   auto shared = graph::BorrowFaces();  // the process's, held until `shared` ends
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"

namespace velandra::graph {

// One rasterized glyph: 8-bit coverage, `width` × `rows`, placed `left` pixels
// right of the pen and with its top row `top` pixels above the baseline.
struct Glyph {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Rows = 0;
  // Pen advance in 26.6 fixed point.
  int32_t Advance = 0;
  std::vector<uint8_t> Coverage;
};

// One font at one size (72 DPI, full hinting), with a cache of its glyphs so a
// text costs no rasterizing the second time. Used by one thread at a time.
class Face {
 public:
  struct Impl;
  explicit Face(std::unique_ptr<Impl> impl);
  Face(Face&&) noexcept;
  Face& operator=(Face&&) noexcept;
  ~Face();

  // The font's glyph for code point c (0, the missing-glyph box, when it has none).
  uint32_t GlyphIndex(char32_t c) const;
  // The kerning between two glyphs in 26.6 fixed point, fitted to whole pixels.
  int32_t Kerning(uint32_t left, uint32_t right) const;
  // Rasterized on first use, then served from the cache.
  const graph::Glyph& Glyph(uint32_t index);

 private:
  std::unique_ptr<Impl> impl_;
};

// The three faces, made in a FreeType library of their own, so that two sets
// share nothing and may be used by two threads at once.
class Faces {
 public:
  // A new set over the embedded Open Sans Regular and Semibold.
  static base::Result<std::unique_ptr<Faces>> Make();
  // A new set over two TrueType fonts, which must outlive it.
  static base::Result<std::unique_ptr<Faces>> Make(std::span<const unsigned char> regular,
                                                   std::span<const unsigned char> bold);
  ~Faces();
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

 private:
  struct Library;
  Faces(std::unique_ptr<Library> lib, Face title, Face normal, Face small);
  // Declared first: closed after the faces made in it.
  std::unique_ptr<Library> lib_;

 public:
  Face Title;   // bold 17 pt: title line, no-data message
  Face Normal;  // regular 13 pt: update time, legend rows
  Face Small;   // regular 11.5 pt: axis labels, footer, absent-interface line
};

// A set of faces held by one borrower, who has them alone until this ends.
class BorrowedFaces {
 public:
  BorrowedFaces(std::unique_lock<std::mutex> hold, Faces& faces)
      : hold_(std::move(hold)), faces_(&faces) {}
  Faces& operator*() const { return *faces_; }
  Faces* operator->() const { return faces_; }

 private:
  std::unique_lock<std::mutex> hold_;
  Faces* faces_;
};

// Parses two TrueType fonts once and keeps one set of faces (or the error) for
// good, with the lock that lends them to one borrower at a time. A failed load
// is never retried. The process uses one, over the embedded fonts, through
// BorrowFaces; tests make their own.
class FaceLoader {
 public:
  FaceLoader(std::span<const unsigned char> regular, std::span<const unsigned char> bold);
  ~FaceLoader();
  FaceLoader(const FaceLoader&) = delete;
  FaceLoader& operator=(const FaceLoader&) = delete;

  // The first call loads; every later call lends the same faces, or gives the
  // same error. Waits while another borrower holds them.
  base::Result<BorrowedFaces> Borrow();

 private:
  std::span<const unsigned char> regular_;
  std::span<const unsigned char> bold_;
  std::mutex lock_;
  bool loaded_ = false;
  std::unique_ptr<Faces> faces_;
  std::optional<base::Error> error_;
};

// The process-wide faces over the embedded Open Sans Regular and Semibold.
base::Result<BorrowedFaces> BorrowFaces();

}  // namespace velandra::graph

#include "graph/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "graph/font_data.h"

namespace velandra::graph {

namespace {

// 72 DPI makes a point a pixel.
constexpr FT_UInt kDPI = 72;

// Full hinting: FreeType's auto-hinter in its normal mode fits the stems to the
// pixel grid in both directions. Open Sans' own instructions only fit the
// vertical ones, which leaves 13 px text blurred across two columns.
constexpr FT_Int32 kLoadFlags = FT_LOAD_TARGET_NORMAL | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_NO_BITMAP;

struct LibraryDeleter {
  void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
using LibraryHandle = std::unique_ptr<FT_LibraryRec_, LibraryDeleter>;

struct FaceDeleter {
  void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using FaceHandle = std::unique_ptr<FT_FaceRec_, FaceDeleter>;

// FreeType's own texts are English and often compiled out; what a broken font
// gives is named, the rest goes by number.
base::Error freetypeError(std::string_view what, FT_Error code) {
  switch (code) {
    case FT_Err_Unknown_File_Format:
      return base::Error(fmt::format("{}: formato de archivo desconocido", what));
    case FT_Err_Invalid_File_Format:
      return base::Error(fmt::format("{}: formato de archivo no válido", what));
    case FT_Err_Invalid_Stream_Read:
    case FT_Err_Invalid_Stream_Operation:
    case FT_Err_Invalid_Frame_Operation:
      return base::Error(fmt::format("{}: archivo truncado", what));
    default:
      return base::Error(fmt::format("{}: error de FreeType {:#04x}", what, code));
  }
}

base::Result<LibraryHandle> newLibrary() {
  FT_Library raw = nullptr;
  if (FT_Error err = FT_Init_FreeType(&raw))
    return base::Fail(freetypeError("iniciando FreeType", err));
  return LibraryHandle(raw);
}

base::Result<FaceHandle> parseFont(FT_Library lib, std::span<const unsigned char> bytes,
                                   std::string_view name) {
  FT_Face raw = nullptr;
  FT_Error err = FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &raw);
  if (err) return base::Fail(freetypeError(fmt::format("analizando fuente {}", name), err));
  return FaceHandle(raw);
}

// Rasterizes one glyph into an owned coverage bitmap.
Glyph rasterize(FT_Face face, FT_UInt index) {
  Glyph g;
  if (FT_Load_Glyph(face, index, kLoadFlags) != 0) return g;
  FT_GlyphSlot slot = face->glyph;
  g.Advance = static_cast<int32_t>(slot->advance.x);
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& bm = slot->bitmap;
  g.Left = slot->bitmap_left;
  g.Top = slot->bitmap_top;
  g.Width = static_cast<int>(bm.width);
  g.Rows = static_cast<int>(bm.rows);
  g.Coverage.resize(static_cast<size_t>(g.Width) * static_cast<size_t>(g.Rows));
  for (int r = 0; r < g.Rows; ++r) {
    const unsigned char* src = bm.buffer + static_cast<ptrdiff_t>(r) * bm.pitch;
    std::memcpy(g.Coverage.data() + static_cast<size_t>(r) * g.Width, src,
                static_cast<size_t>(g.Width));
  }
  return g;
}

}  // namespace

struct Face::Impl {
  FaceHandle Face;
  std::vector<std::unique_ptr<graph::Glyph>> Cache;  // by glyph index
};

Face::Face(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Face::Face(Face&&) noexcept = default;
Face& Face::operator=(Face&&) noexcept = default;
Face::~Face() = default;

uint32_t Face::GlyphIndex(char32_t c) const {
  return FT_Get_Char_Index(impl_->Face.get(), static_cast<FT_ULong>(c));
}

int32_t Face::Kerning(uint32_t left, uint32_t right) const {
  FT_Face face = impl_->Face.get();
  if (!FT_HAS_KERNING(face) || left == 0 || right == 0) return 0;
  FT_Vector delta{};
  if (FT_Get_Kerning(face, left, right, FT_KERNING_DEFAULT, &delta) != 0) return 0;
  return static_cast<int32_t>(delta.x);
}

const graph::Glyph& Face::Glyph(uint32_t index) {
  if (index >= impl_->Cache.size()) index = 0;
  std::unique_ptr<graph::Glyph>& slot = impl_->Cache[index];
  if (!slot) slot = std::make_unique<graph::Glyph>(rasterize(impl_->Face.get(), index));
  return *slot;
}

namespace {

// Making a face from a parsed font at a size; FreeType fails here only on a
// broken font, which parsing has already ruled out.
Face sizedFace(FaceHandle handle, double points) {
  FT_Set_Char_Size(handle.get(), 0, static_cast<FT_F26Dot6>(points * 64), kDPI, kDPI);
  auto impl = std::make_unique<Face::Impl>();
  impl->Cache.resize(static_cast<size_t>(std::max<FT_Long>(handle->num_glyphs, 1)));
  impl->Face = std::move(handle);
  return Face(std::move(impl));
}

}  // namespace

struct Faces::Library {
  LibraryHandle Lib;
};

Faces::Faces(std::unique_ptr<Library> lib, Face title, Face normal, Face small)
    : lib_(std::move(lib)),
      Title(std::move(title)),
      Normal(std::move(normal)),
      Small(std::move(small)) {}

Faces::~Faces() = default;

base::Result<std::unique_ptr<Faces>> Faces::Make() { return Make(RegularFont(), BoldFont()); }

base::Result<std::unique_ptr<Faces>> Faces::Make(std::span<const unsigned char> regular,
                                                 std::span<const unsigned char> bold) {
  auto lib = newLibrary();
  if (!lib) return base::Fail(lib.error());
  auto holder = std::make_unique<Library>(std::move(*lib));
  FT_Library ft = holder->Lib.get();
  // Each size is its own FreeType face: a face holds one active size.
  auto regularNormal = parseFont(ft, regular, "regular");
  if (!regularNormal) return base::Fail(regularNormal.error());
  auto boldTitle = parseFont(ft, bold, "seminegrita");
  if (!boldTitle) return base::Fail(boldTitle.error());
  auto regularSmall = parseFont(ft, regular, "regular");
  if (!regularSmall) return base::Fail(regularSmall.error());
  return std::unique_ptr<Faces>(new Faces(std::move(holder), sizedFace(std::move(*boldTitle), 17),
                                          sizedFace(std::move(*regularNormal), 13),
                                          sizedFace(std::move(*regularSmall), 11.5)));
}

FaceLoader::FaceLoader(std::span<const unsigned char> regular, std::span<const unsigned char> bold)
    : regular_(regular), bold_(bold) {}

FaceLoader::~FaceLoader() = default;

base::Result<BorrowedFaces> FaceLoader::Borrow() {
  std::unique_lock hold(lock_);
  if (!loaded_) {
    loaded_ = true;
    auto made = Faces::Make(regular_, bold_);
    if (made) {
      faces_ = std::move(*made);
    } else {
      error_ = made.error();
    }
  }
  if (error_) return base::Fail(*error_);
  return BorrowedFaces(std::move(hold), *faces_);
}

base::Result<BorrowedFaces> BorrowFaces() {
  static FaceLoader loader(RegularFont(), BoldFont());
  return loader.Borrow();
}

}  // namespace velandra::graph

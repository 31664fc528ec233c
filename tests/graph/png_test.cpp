#include "graph/png_encode.h"

#include <date/date.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "base/zone.h"
#include "graph/draw.h"
#include "graph/layout.h"
#include "graph/render.h"
#include "images.h"
#include "outdir/atomic_write.h"
#include "support/files.h"
#include "support/png.h"
#include "support/temp_dir.h"
#include "traffic/view.h"

namespace velandra::graph {
namespace {

namespace fs = std::filesystem;
using outdir::WriteAtomic;

// How the service stores an image: the encoder writing through the atomic write.
base::Status writePNG(const std::string& path, const Image& img) {
  return WriteAtomic(path, [&img](ByteSink& out) { return EncodePNG(img, out); });
}

using support::Decoded;
using support::DecodePNG;
using support::Names;
using support::ReadFile;
using support::TempDir;
using support::WriteFile;

void expectSamePixels(const Image& img, const Decoded& d) {
  EXPECT_EQ(d.Error, "");
  ASSERT_EQ(d.Width, static_cast<uint32_t>(img.Width()));
  ASSERT_EQ(d.Height, static_cast<uint32_t>(img.Height()));
  for (int y = 0; y < img.Height(); ++y) {
    const uint8_t* want = img.Row(y);
    const uint8_t* got = d.RGBA.data() + static_cast<size_t>(y) * img.Width() * 4;
    ASSERT_TRUE(std::equal(want, want + img.Width() * 4, got)) << "row " << y;
  }
}

Image graphImage() {
  RenderInput in;
  in.Name = "eth0";
  in.Present = false;
  in.View = traffic::Views()[0];
  in.Now = base::FromUnixSeconds(1741100645);
  in.Loc = base::LocateZone("UTC");
  auto img = Render(in);
  EXPECT_TRUE(img.has_value());
  return img ? std::move(*img) : Image();
}

TEST(WritePNGTest, ReadBackGivesTheSamePixels) {
  TempDir dir;
  const std::vector<std::pair<std::string, Image>> images = {
      {"graph", graphImage()},
      {"noise", MixedRows(333, 257, 1)},
      {"one pixel", MixedRows(1, 1, 2)},
      {"one column", MixedRows(1, 40, 3)},
      {"wide", MixedRows(70000, 2, 4)},  // a row longer than the write buffer
      {"white noise", WhiteNoise(1024, 512, 5)},
  };
  for (const auto& [name, img] : images) {
    const std::string path = dir.File("out.png");
    auto st = writePNG(path, img);
    ASSERT_TRUE(st.has_value()) << name << ": " << st.error().Message();
    expectSamePixels(img, DecodePNG(ReadFile(path)));
  }
}

TEST(WritePNGTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.File("eth0-dia.png");
  WriteFile(path, "old image");
  ASSERT_TRUE(writePNG(path, MixedRows(20, 10, 5)).has_value());
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"eth0-dia.png"});
  EXPECT_EQ(ReadFile(path).substr(1, 3), "PNG");
}

TEST(WritePNGTest, ModeIs0644WhateverTheUmask) {
  TempDir dir;
  const std::string path = dir.File("a.png");
  mode_t old = umask(077);
  auto st = writePNG(path, MixedRows(4, 4, 6));
  umask(old);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(WritePNGTest, MissingDirectory) {
  TempDir dir;
  const std::string path = dir.File("gone/a.png");
  auto st = writePNG(path, MixedRows(4, 4, 7));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("creando temporal: ", 0), 0u) << st.error().Message();
  EXPECT_TRUE(st.error().IsErrno(ENOENT));
  EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(WritePNGTest, TargetIsADirectory) {
  TempDir dir;
  const std::string path = dir.File("img.png");
  fs::create_directory(path);
  auto st = writePNG(path, MixedRows(4, 4, 8));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("reemplazando " + path + ": ", 0), 0u)
      << st.error().Message();
  EXPECT_TRUE(st.error().IsErrno(EISDIR));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"img.png"});
  EXPECT_TRUE(fs::is_directory(path));
}

TEST(WritePNGTest, EncoderRefusalKeepsTheOldTarget) {
  TempDir dir;
  const std::string path = dir.File("a.png");
  WriteFile(path, "old image");
  auto st = writePNG(path, Image());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message().rfind("codificando PNG: ", 0), 0u) << st.error().Message();
  EXPECT_EQ(ReadFile(path), "old image");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"a.png"});
}

TEST(WritePNGTest, PathWithoutDirectoryWritesIntoTheWorkingDirectory) {
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.Path());
  auto st = writePNG("plain.png", MixedRows(3, 3, 9));
  fs::current_path(old);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"plain.png"});
}

}  // namespace
}  // namespace velandra::graph

#include "outdir/atomic_write.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/temp_dir.h"

namespace velandra::outdir {
namespace {

using support::Names;
using support::ReadFile;
using support::TempDir;

TEST(WriteAtomicTest, ContentArrivesWholeThroughTheBuffer) {
  TempDir dir;
  const std::string path = dir.File("data.png");
  std::string want;
  auto st = WriteAtomic(path, [&want](base::ByteSink& out) -> base::Status {
    // Pieces below, at and above the buffer's size, in an awkward order.
    for (size_t size : {1u, 65535u, 3u, 65536u, 100000u, 7u, 65530u}) {
      std::vector<uint8_t> piece(size, static_cast<uint8_t>('a' + size % 26));
      want.append(piece.begin(), piece.end());
      if (auto r = out.Write(piece); !r) return r;
    }
    return {};
  });
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(ReadFile(path), want);
}

TEST(WriteAtomicTest, FailedWriteIsWrappedAndCleanedUp) {
  TempDir dir;
  const std::string path = dir.File("data.png");
  const base::Error cause = base::Error::Sentinel("disco lleno");
  auto st = WriteAtomic(path, [&](base::ByteSink& out) -> base::Status {
    std::vector<uint8_t> some(100000, 1);
    if (auto r = out.Write(some); !r) return r;
    return base::Fail(cause);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "codificando PNG: disco lleno");
  EXPECT_TRUE(st.error().Is(cause));
  EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(WriteAtomicTest, TemporaryFileIsBesideTheTargetWithTheFixedPattern) {
  TempDir dir;
  const std::string path = dir.File("x.png");
  std::vector<std::string> during;
  auto st = WriteAtomic(path, [&](base::ByteSink&) -> base::Status {
    during = Names(dir.Path());
    return {};
  });
  ASSERT_TRUE(st.has_value());
  ASSERT_EQ(during.size(), 1u);
  const std::string& tmp = during[0];
  EXPECT_EQ(tmp.rfind(".velandra-tmp-", 0), 0u) << tmp;
  ASSERT_GT(tmp.size(), std::string(".velandra-tmp-.png").size()) << tmp;
  EXPECT_EQ(tmp.substr(tmp.size() - 4), ".png");
  const std::string digits = tmp.substr(14, tmp.size() - 14 - 4);
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << tmp;
}

}  // namespace
}  // namespace velandra::outdir

#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velandra::base {
namespace {

const Error kErrGone = Error::Sentinel("se fue");

TEST(Error, WrapChainKeepsMessageAndIdentity) {
  Error e = Wrap("abriendo la base", Wrap("leyendo /x", Wrap("bloqueando", kErrGone)));
  EXPECT_EQ(e.Message(), "abriendo la base: leyendo /x: bloqueando: se fue");
  EXPECT_TRUE(e.Is(kErrGone));
  EXPECT_TRUE(e.Is(e));
  ASSERT_NE(e.Cause(), nullptr);
  EXPECT_EQ(e.Cause()->Message(), "leyendo /x: bloqueando: se fue");
  EXPECT_TRUE(e.Cause()->Is(kErrGone));
  EXPECT_FALSE(kErrGone.Is(e));
}

TEST(Error, SentinelsWithTheSameTextAreDistinct) {
  Error twin = Error::Sentinel("se fue");
  EXPECT_FALSE(Wrap("x", twin).Is(kErrGone));
  EXPECT_FALSE(Error("se fue").Is(kErrGone));
  Error copy = kErrGone;  // a copy is the same value
  EXPECT_TRUE(Wrap("x", copy).Is(kErrGone));
}

TEST(Error, WrappingKeepsACompleteMessageAndTheCause) {
  Error e = Error::Wrapping("se fue (reintentando)", kErrGone);
  EXPECT_EQ(e.Message(), "se fue (reintentando)");
  EXPECT_TRUE(e.Is(kErrGone));
}

TEST(Error, ErrnoSurvivesWrapping) {
  Error e = Wrap("abriendo", PathError("open", "/no/existe", ENOENT));
  EXPECT_EQ(e.Message(), "abriendo: open /no/existe: no such file or directory");
  EXPECT_TRUE(e.IsErrno(ENOENT));
  EXPECT_FALSE(e.IsErrno(EACCES));
  EXPECT_EQ(e.ErrnoCode(), 0);
  EXPECT_FALSE(e.IsErrno(0));
  EXPECT_FALSE(Error("plano").IsErrno(0));
  Error raw = Error::FromErrno(EACCES);
  EXPECT_EQ(raw.Message(), "permission denied");
  EXPECT_EQ(raw.ErrnoCode(), EACCES);
}

TEST(Error, ErrnoTextIsLowerCased) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EWOULDBLOCK), "resource temporarily unavailable");
}

TEST(Error, FailBuildsAnUnexpectedResult) {
  Result<int> r = Fail("malo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "malo");
  Status s = Fail(Wrap("x", kErrGone));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(kErrGone));
}

}  // namespace
}  // namespace velandra::base

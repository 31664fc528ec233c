#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace velandra::base {
namespace {

const Error kErrGone = Error::sentinel("se fue");

TEST(Error, WrapChainKeepsMessageAndIdentity) {
  Error e = wrap("abriendo la base", wrap("leyendo /x", wrap("bloqueando", kErrGone)));
  EXPECT_EQ(e.message(), "abriendo la base: leyendo /x: bloqueando: se fue");
  EXPECT_TRUE(e.is(kErrGone));
  EXPECT_TRUE(e.is(e));
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->message(), "leyendo /x: bloqueando: se fue");
  EXPECT_TRUE(e.cause()->is(kErrGone));
  EXPECT_FALSE(kErrGone.is(e));
}

TEST(Error, SentinelsWithTheSameTextAreDistinct) {
  Error twin = Error::sentinel("se fue");
  EXPECT_FALSE(wrap("x", twin).is(kErrGone));
  EXPECT_FALSE(Error("se fue").is(kErrGone));
  Error copy = kErrGone;  // a copy is the same value
  EXPECT_TRUE(wrap("x", copy).is(kErrGone));
}

TEST(Error, WrappingKeepsACompleteMessageAndTheCause) {
  Error e = Error::wrapping("se fue (reintentando)", kErrGone);
  EXPECT_EQ(e.message(), "se fue (reintentando)");
  EXPECT_TRUE(e.is(kErrGone));
}

TEST(Error, ErrnoSurvivesWrapping) {
  Error e = wrap("abriendo", path_error("open", "/no/existe", ENOENT));
  EXPECT_EQ(e.message(), "abriendo: open /no/existe: no such file or directory");
  EXPECT_TRUE(e.is_errno(ENOENT));
  EXPECT_FALSE(e.is_errno(EACCES));
  EXPECT_EQ(e.errno_code(), 0);
  EXPECT_FALSE(e.is_errno(0));
  EXPECT_FALSE(Error("plano").is_errno(0));
  Error raw = Error::from_errno(EACCES);
  EXPECT_EQ(raw.message(), "permission denied");
  EXPECT_EQ(raw.errno_code(), EACCES);
}

TEST(Error, ErrnoTextIsLowerCased) {
  EXPECT_EQ(errno_text(ENOENT), "no such file or directory");
  EXPECT_EQ(errno_text(EWOULDBLOCK), "resource temporarily unavailable");
}

TEST(Error, FailBuildsAnUnexpectedResult) {
  Result<int> r = fail("malo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "malo");
  Status s = fail(wrap("x", kErrGone));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().is(kErrGone));
}

}  // namespace
}  // namespace velandra::base

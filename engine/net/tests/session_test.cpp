#include "engine/net/session.hpp"

#include <gtest/gtest.h>

#include "engine/net/encoding.hpp"
#include "engine/net/testing/tokens.hpp"

namespace engine::net {
namespace {

using testing::make_token;

TEST(Session, RestoreReadsTheClaims) {
  auto token = make_token(
      R"({"tid":"t","uid":"5f1c-uid","usn":"kivo fan ü","vrs":{"nonce":"abc","n":7},"exp":2000,"iat":1000})");
  auto s = Session::restore(token, make_token(9000), true);
  EXPECT_EQ(s.token(), token);
  EXPECT_EQ(s.user_id(), "5f1c-uid");
  EXPECT_EQ(s.username(), "kivo fan ü");
  EXPECT_EQ(s.expire_time(), 2000);
  EXPECT_EQ(s.issued_at(), 1000);
  EXPECT_EQ(s.refresh_expire_time(), 9000);
  EXPECT_TRUE(s.created());
  EXPECT_EQ(s.vars().at("nonce"), "abc");
  EXPECT_EQ(s.vars().at("n"), "7");
}

TEST(Session, ExpiryIsStrictlyAfterExp) {
  auto s = Session::restore(make_token(1000), make_token(5000));
  struct Case {
    std::int64_t now, within;
    bool expired, expired_within;
  };
  const Case cases[] = {
      {999, 0, false, false},  {1000, 0, false, false}, {1001, 0, true, true},
      {700, 300, false, false}, {701, 300, false, true}, {0, 86400, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.is_expired(c.now), c.expired) << c.now;
    EXPECT_EQ(s.has_expired_within(c.now, c.within), c.expired_within) << c.now << "+" << c.within;
  }
  EXPECT_FALSE(s.is_refresh_expired(5000));
  EXPECT_TRUE(s.is_refresh_expired(5001));
  EXPECT_TRUE(Session::restore(make_token(1000), "").is_refresh_expired(0));
}

// Fractional times are truncated; ones past the integer range are clamped, not converted blindly.
TEST(Session, FractionalAndHugeTimesAreClamped) {
  const struct {
    const char* exp;
    std::int64_t want;
  } cases[] = {{"1234.9", 1234}, {"1e300", 9'000'000'000'000'000'000}, {"-1e300", -9'000'000'000'000'000'000}};
  for (const auto& c : cases)
    EXPECT_EQ(Session::restore(make_token(std::string(R"({"uid":"u","exp":)") + c.exp + "}"), "").expire_time(), c.want)
        << c.exp;
}

TEST(Session, RestoreToleratesPaddedAndStandardBase64) {
  // '?' and '>' in the claims put '/' and '+' into standard base64.
  std::string claims = R"({"uid":"u","usn":"a??>>b","exp":1234})";
  std::string padded = base64_encode(claims);
  ASSERT_NE(padded.find('='), std::string::npos);
  auto s = Session::restore("aGVhZA." + padded + ".sig", "");
  EXPECT_EQ(s.username(), "a?" "?>>b");
  EXPECT_EQ(s.expire_time(), 1234);
}

TEST(Session, RestoreRejectsMalformedTokens) {
  const std::string bad[] = {
      "",
      "not-a-jwt",
      "a.b",
      "a.b.c.d",
      "h." + testing::base64url_nopad("not json") + ".s",
      "h." + testing::base64url_nopad(R"(["array"])") + ".s",
      "h." + testing::base64url_nopad(R"({"uid":"u"})") + ".s",  // no exp
      "h." + testing::base64url_nopad(R"({"exp":"soon"})") + ".s",
      "h.***.s",
  };
  for (const auto& token : bad)
    EXPECT_THROW(Session::restore(token, ""), SessionError) << token;
  EXPECT_THROW(Session::restore(make_token(1), "garbage"), SessionError);
}

TEST(Encoding, RoundTripsAndEscapes) {
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)})
    EXPECT_EQ(base64url_decode(base64_encode(s)), s);
  EXPECT_EQ(base64_encode("defaultkey:"), "ZGVmYXVsdGtleTo=");
  EXPECT_THROW(base64url_decode("abcde"), std::invalid_argument);
  EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
  EXPECT_EQ(form_url_encode("https://kivo.game/ref?id=1 2"), "https%3A%2F%2Fkivo.game%2Fref%3Fid%3D1+2");
}

}  // namespace
}  // namespace engine::net

/*
 * Checks that a reply can be read as text, integer, float or boolean whether its value came quoted
 * or bare, and that a bad read or a broken reply throws ReplyError. The free read functions take
 * the raw reply, while ReplyValue::parse gives a value whose members and elements are read by the
 * same rules. Everything runs on literal strings, so the tests share no state and can run in any
 * order.
 */
#include "engine/net/reply.hpp"

#include <gtest/gtest.h>

namespace engine::net {
namespace {

// Unquoted values keep their spelling and lose only the space around them: " -7 " gives "-7", and
// "1e2" is not rewritten as 100. An empty reply gives empty text, not an error.
TEST(Reply, TextReadingRules) {
  struct Case {
    const char* reply;
    const char* text;
  };
  const Case cases[] = {
      {R"("hello")", "hello"},        // a JSON string yields its content
      {R"("say \"hi\"\n")", "say \"hi\"\n"},
      {"42", "42"},                   // an unquoted value yields its raw text
      {" -7 ", "-7"},
      {"1e2", "1e2"},
      {"true", "true"},
      {"null", "null"},
      {"abc123", "abc123"},           // not JSON at all, but a bare token
      {"", ""},
      {R"({"a":1})", R"({"a":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_text(c.reply), c.text) << c.reply;
}

TEST(Reply, MembersReadByTheSameRules) {
  auto r = ReplyValue::parse(
      R"({"Name":"Apple","Count":3,"Price":2.5,"Ok":true,"Nested":{"X":"1"},"List":[1,"two"]})");
  EXPECT_EQ(r["Name"].text(), "Apple");
  EXPECT_EQ(r["Count"].text(), "3");
  EXPECT_EQ(r["Count"].as_int(), 3);
  EXPECT_DOUBLE_EQ(r["Price"].as_float(), 2.5);
  EXPECT_TRUE(r["Ok"].as_bool());
  EXPECT_EQ(r["Nested"]["X"].as_int(), 1);
  EXPECT_EQ(r["List"].size(), 2u);
  EXPECT_EQ(r["List"].at(1).text(), "two");
  // Keys come in document order; sorted order would put "Count" first.
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"Name", "Count", "Price", "Ok", "Nested", "List"}));
  EXPECT_TRUE(r.has("Ok"));
  EXPECT_FALSE(r.has("ok"));
  EXPECT_EQ(read_member_text(R"({"Type":"TShirt"})", "Type"), "TShirt");
  EXPECT_EQ(read_member_int(R"({"Hp":"-12"})", "Hp"), -12);
}

TEST(Reply, TypedReads) {
  EXPECT_EQ(read_int("17"), 17);
  EXPECT_EQ(read_int(R"("-4")"), -4);
  // The largest int64 must come through exactly. Going through a double would round it up to
  // 9223372036854775808, which no longer fits.
  EXPECT_EQ(read_int("9223372036854775807"), INT64_MAX);
  EXPECT_DOUBLE_EQ(read_float("0.25"), 0.25);
  EXPECT_DOUBLE_EQ(read_float(R"("3")"), 3.0);
  for (const char* t : {"true", "\"True\"", "TRUE", "\"true\""}) EXPECT_TRUE(read_bool(t)) << t;
  for (const char* t : {"false", "\"False\"", "fALSE"}) EXPECT_FALSE(read_bool(t)) << t;
}

TEST(Reply, WrongKindsThrowClearErrors) {
  struct Case {
    const char* reply;
    std::function<void(const ReplyValue&)> read;
    const char* message;
  };
  // Messages are matched as substrings, so a row may give only the part that matters. The nested
  // rows include the path, such as reply.a.b, and 9223372036854775808 is one past the largest
  // int64.
  const Case cases[] = {
      {"2.5", [](auto& r) { r.as_int(); }, "reply: expected an integer, got 2.5"},
      {R"("12a")", [](auto& r) { r.as_int(); }, "expected an integer"},
      {"true", [](auto& r) { r.as_int(); }, "expected an integer"},
      {"9223372036854775808", [](auto& r) { r.as_int(); }, "expected an integer"},
      {R"({"a":1})", [](auto& r) { r.as_float(); }, "expected a number"},
      {R"("yes")", [](auto& r) { r.as_bool(); }, "expected true or false"},
      {"1", [](auto& r) { r.as_bool(); }, "expected true or false"},
      {R"({"a":1})", [](auto& r) { r.member("b"); }, "reply: member \"b\" is missing"},
      {R"({"a":{"b":[1]}})", [](auto& r) { r["a"]["b"].at(3); }, "reply.a.b: index 3 is out of range"},
      {R"({"a":{"b":"x"}})", [](auto& r) { r["a"]["b"].as_int(); }, "reply.a.b: expected an integer, got \"x\""},
      {"[1]", [](auto& r) { r.member("a"); }, "expected an object"},
      {"5", [](auto& r) { r.items(); }, "expected an array"},
  };
  for (const auto& c : cases) {
    // Parsing stays outside the try, so a parse error can't pass for the read error the row
    // expects.
    auto r = ReplyValue::parse(c.reply);
    try {
      c.read(r);
      ADD_FAILURE() << "no error for " << c.reply;
    } catch (const ReplyError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.reply << " -> " << e.what();
    }
  }
  for (const char* broken : {R"({"a":)", R"("open)", "[1,2", "a b: c"})
    EXPECT_THROW(ReplyValue::parse(broken), ReplyError) << broken;
}

// A reply nested past the limit is refused before it becomes a tree (one that deep overflows
// the stack when destroyed); brackets inside strings do not count.
TEST(Reply, NestingIsBounded) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_THROW(ReplyValue::parse(deep), ReplyError);
  // 64 arrays around a number are still accepted; the extra pair added below makes 65 and is
  // refused.
  const std::string at_limit = std::string(64, '[') + "1" + std::string(64, ']');
  EXPECT_NO_THROW(ReplyValue::parse(at_limit));
  EXPECT_THROW(ReplyValue::parse("[" + at_limit + "]"), ReplyError);
  // 100 brackets would break the limit of 64 if those inside strings counted. The escaped quote
  // after them must not end the string either, or the two braces behind it would be taken as
  // structure.
  const std::string brackets(100, '[');
  EXPECT_EQ(ReplyValue::parse(R"({"a":")" + brackets + R"(\"{{"})").member("a").text(), brackets + "\"{{");
}

}  // namespace
}  // namespace engine::net

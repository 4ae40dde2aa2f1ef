/*
 * Parses a reply once into a shared, immutable JSON tree and reads typed values from it. Each
 * ReplyValue points at one node and shares ownership of the root, so children stay valid after
 * their parent is gone. It also carries its path, which fail() and the lookup errors put into the
 * ReplyError message. The free functions at the end parse and read in one step.
 */
#include "engine/net/reply.hpp"
#include "common/json_depth.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace engine::net {

using Json = nlohmann::ordered_json;

namespace {

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Spaces inside are allowed, so a reply such as not found counts as one token, while a:b does not.
bool bare_token(std::string_view s) {
  return !s.empty() && s.find_first_of("\"{}[],:") == std::string_view::npos;
}

std::string shorten(std::string_view s) {
  constexpr std::size_t kMax = 60;
  return s.size() <= kMax ? std::string(s) : std::string(s.substr(0, kMax)) + "...";
}

}  // namespace

// node must point into the tree owned by root, which is what keeps it alive.
ReplyValue::ReplyValue(std::shared_ptr<const Json> root, const Json* node, std::string where,
                       std::string raw)
    : root_(std::move(root)), node_(node), where_(std::move(where)), raw_(std::move(raw)) {}

ReplyValue ReplyValue::parse(std::string_view text) {
  auto body = trim(text);
  auto parsed = common::parse_json_bounded<Json>(body);
  std::string raw;
  // Tested before the parse result, because empty text is not valid JSON and bare_token would
  // refuse it.
  if (body.empty()) {
    parsed = std::string();  // an empty reply reads as the empty text
  } else if (parsed.is_discarded()) {
    if (!bare_token(body)) throw ReplyError("reply is not JSON: \"" + shorten(body) + "\"");
    // An unquoted value that is not a JSON literal: it reads as its text.
    parsed = std::string(body);
    raw = std::string(body);
  } else if (!parsed.is_string() && !parsed.is_structured()) {
    // A top-level number, boolean or null keeps its spelling: 1.50 reads back as "1.50", where
    // dumping the parsed number would give "1.5".
    raw = std::string(body);
  }
  auto root = std::make_shared<const Json>(std::move(parsed));
  // Taken before root is moved; moving a shared_ptr leaves the tree at the same address.
  const Json* node = root.get();
  return ReplyValue(std::move(root), node, "reply", std::move(raw));
}

void ReplyValue::fail(std::string_view wanted) const {
  throw ReplyError(where_ + ": expected " + std::string(wanted) + ", got " +
                   shorten(node_->is_string() ? "\"" + node_->get<std::string>() + "\""
                                              : node_->dump()));
}

// Nested values have no raw text, so a nested number, object or array comes out as compact JSON
// rather than as it was spelled in the reply.
std::string ReplyValue::text() const {
  if (node_->is_string()) return node_->get<std::string>();
  if (!raw_.empty()) return raw_;
  return node_->dump();
}

// Accepts numbers and strings alike, so 42 and "42" both give 42.
std::int64_t ReplyValue::as_int() const {
  if (node_->is_structured() || node_->is_null() || node_->is_boolean()) fail("an integer");
  auto t = text();
  std::string_view s = trim(t);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be consumed: 1.0 stops at the point and 12abc at the letter, and both
  // fail. A value beyond 64 bits fails through ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) fail("an integer");
  return v;
}

double ReplyValue::as_float() const {
  if (node_->is_number()) return node_->get<double>();
  if (!node_->is_string()) fail("a number");
  auto t = text();
  std::string_view s = trim(t);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars accepts "inf" and "nan", so the finite check is what rejects them.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v))
    fail("a number");
  return v;
}

// An unquoted True is not JSON, but parse() stores it as a string, so it is accepted here too.
// Numbers such as 1 and 0 are refused.
bool ReplyValue::as_bool() const {
  if (node_->is_boolean()) return node_->get<bool>();
  if (!node_->is_string()) fail("true or false");
  auto t = text();
  std::string lower(trim(t));
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "true") return true;
  if (lower == "false") return false;
  fail("true or false");
}

bool ReplyValue::is_object() const { return node_->is_object(); }
bool ReplyValue::is_array() const { return node_->is_array(); }
bool ReplyValue::is_null() const { return node_->is_null(); }

// A member whose value is null counts as present; on anything but an object the answer is false,
// not an exception.
bool ReplyValue::has(std::string_view key) const {
  return node_->is_object() && node_->find(key) != node_->end();
}

ReplyValue ReplyValue::member(std::string_view key) const {
  if (!node_->is_object()) fail("an object with member \"" + std::string(key) + "\"");
  auto it = node_->find(key);
  if (it == node_->end())
    throw ReplyError(where_ + ": member \"" + std::string(key) + "\" is missing");
  return ReplyValue(root_, &*it, where_ + "." + std::string(key), {});
}

std::size_t ReplyValue::size() const {
  if (!node_->is_structured()) fail("an array or object");
  return node_->size();
}

ReplyValue ReplyValue::at(std::size_t index) const {
  if (!node_->is_array()) fail("an array");
  if (index >= node_->size())
    throw ReplyError(where_ + ": index " + std::to_string(index) + " is out of range (size " +
                     std::to_string(node_->size()) + ")");
  return ReplyValue(root_, &(*node_)[index], where_ + "[" + std::to_string(index) + "]", {});
}

// Elements get the same paths as from at(), so their errors name the index.
std::vector<ReplyValue> ReplyValue::items() const {
  if (!node_->is_array()) fail("an array");
  std::vector<ReplyValue> out;
  out.reserve(node_->size());
  for (std::size_t i = 0; i < node_->size(); ++i)
    out.push_back(ReplyValue(root_, &(*node_)[i], where_ + "[" + std::to_string(i) + "]", {}));
  return out;
}

std::vector<std::string> ReplyValue::keys() const {
  if (!node_->is_object()) fail("an object");
  std::vector<std::string> out;
  out.reserve(node_->size());
  for (auto it = node_->begin(); it != node_->end(); ++it) out.push_back(it.key());
  return out;
}

// Each of these parses the whole reply again; to read several members, parse once and keep the
// ReplyValue.
std::string read_text(std::string_view reply) { return ReplyValue::parse(reply).text(); }
std::int64_t read_int(std::string_view reply) { return ReplyValue::parse(reply).as_int(); }
double read_float(std::string_view reply) { return ReplyValue::parse(reply).as_float(); }
bool read_bool(std::string_view reply) { return ReplyValue::parse(reply).as_bool(); }
std::string read_member_text(std::string_view reply, std::string_view key) {
  return ReplyValue::parse(reply).member(key).text();
}
std::int64_t read_member_int(std::string_view reply, std::string_view key) {
  return ReplyValue::parse(reply).member(key).as_int();
}

}  // namespace engine::net

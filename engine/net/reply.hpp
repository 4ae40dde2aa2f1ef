#pragma once
// Readers for server replies, following the game's reading rules: read as text, a JSON
// string yields its content and any other value its raw text; the typed reads go through
// that text and throw ReplyError on anything that is not of their kind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::net {

class ReplyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ReplyValue {
 public:
  // A reply that is not JSON but a bare token (no quotes, braces, brackets, commas or
  // colons) is taken as that token's text, as an unquoted value. Anything else that fails
  // to parse throws ReplyError.
  static ReplyValue parse(std::string_view text);

  std::string text() const;
  std::int64_t as_int() const;  // decimal integer, optional leading minus
  double as_float() const;
  bool as_bool() const;         // true/false, letter case ignored

  bool is_object() const;
  bool is_array() const;
  bool is_null() const;
  bool has(std::string_view key) const;
  ReplyValue member(std::string_view key) const;  // throws if not an object or missing
  ReplyValue operator[](std::string_view key) const { return member(key); }
  std::size_t size() const;                       // array or object size; else throws
  ReplyValue at(std::size_t index) const;         // array element; throws when out of range
  std::vector<ReplyValue> items() const;          // array elements
  std::vector<std::string> keys() const;          // object keys in reply order

  // Where this value sits in the reply ("reply", "reply.Foods[2].Name"), for messages.
  const std::string& where() const { return where_; }
  const nlohmann::ordered_json& json() const { return *node_; }

 private:
  ReplyValue(std::shared_ptr<const nlohmann::ordered_json> root, const nlohmann::ordered_json* node,
             std::string where, std::string raw);
  [[noreturn]] void fail(std::string_view wanted) const;

  std::shared_ptr<const nlohmann::ordered_json> root_;
  const nlohmann::ordered_json* node_ = nullptr;
  std::string where_;
  std::string raw_;  // source text of a top-level scalar, kept verbatim
};

// One-line forms for the common reads of a whole reply payload.
std::string read_text(std::string_view reply);
std::int64_t read_int(std::string_view reply);
double read_float(std::string_view reply);
bool read_bool(std::string_view reply);
std::string read_member_text(std::string_view reply, std::string_view key);
std::int64_t read_member_int(std::string_view reply, std::string_view key);

}  // namespace engine::net

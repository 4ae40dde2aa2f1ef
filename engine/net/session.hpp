#pragma once
// A Nakama session: the two tokens and the claims read from the session token.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace engine::net {

// Unix seconds, as the token claims count them.
std::int64_t unix_now();

class SessionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Session {
 public:
  Session() = default;

  // Parses both tokens' claims; the signature is the server's business. An empty refresh
  // token is allowed (the session then cannot be refreshed). Throws SessionError on a
  // token that is not a JWT with a JSON payload carrying a numeric "exp".
  static Session restore(std::string token, std::string refresh_token, bool created = false);

  const std::string& token() const { return token_; }
  const std::string& refresh_token() const { return refresh_token_; }
  bool created() const { return created_; }

  const std::string& user_id() const { return user_id_; }    // "uid"
  const std::string& username() const { return username_; }  // "usn"
  std::int64_t expire_time() const { return expire_time_; }  // "exp"
  std::int64_t issued_at() const { return issued_at_; }      // "iat", 0 when absent
  const std::map<std::string, std::string>& vars() const { return vars_; }  // "vrs"
  std::int64_t refresh_expire_time() const { return refresh_expire_time_; }  // 0: none

  bool empty() const { return token_.empty(); }
  bool is_expired(std::int64_t now) const { return now > expire_time_; }
  // True when the session is expired at now + seconds.
  bool has_expired_within(std::int64_t now, std::int64_t seconds) const {
    return now + seconds > expire_time_;
  }
  bool is_refresh_expired(std::int64_t now) const {
    return refresh_token_.empty() || now > refresh_expire_time_;
  }

 private:
  std::string token_;
  std::string refresh_token_;
  bool created_ = false;
  std::string user_id_;
  std::string username_;
  std::int64_t expire_time_ = 0;
  std::int64_t issued_at_ = 0;
  std::int64_t refresh_expire_time_ = 0;
  std::map<std::string, std::string> vars_;
};

}  // namespace engine::net

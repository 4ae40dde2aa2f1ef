/*
 * Runs HTTP requests on one libcurl multi handle, driven by the caller. send checks a request,
 * hands it to libcurl and stores it by id; nothing moves until poll or wait is called, and these
 * also run the callbacks of finished requests. fetch wraps the same path for coroutines, with a
 * Guard that drops the request if the coroutine goes away first. A transfer must leave the multi
 * handle before its easy handle is freed, so every removal detaches first.
 */
#include "engine/net/http_client.hpp"

#include <curl/curl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <unordered_map>

#include "engine/async/completion.hpp"

namespace engine::net {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal with three iterators would read past a shorter
  // b. Unsigned char is needed as tolower is undefined for negative values.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// A CR or LF inside a URL or header would end its line early and turn the rest into another line
// of the request.
bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool valid_method(std::string_view m) {
  return !m.empty() && std::all_of(m.begin(), m.end(), [](unsigned char c) {
    return std::isupper(c) != 0;
  });
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

void global_init() {
  static std::once_flag once;
  // libcurl's global setup must come before its other calls and run once per process, however many
  // clients are made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  // The first match wins when a header is repeated; the full list stays in headers.
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

std::string loggable_url(std::string_view url) {
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

namespace {
// One process-wide value shared by all clients. send reads it for each request, so a change
// applies to later requests and not to those already running.
std::string& trusted_slot() {
  static std::string file;
  return file;
}
}  // namespace

void set_trusted_certificates(std::string pem_file) { trusted_slot() = std::move(pem_file); }
const std::string& trusted_certificates() { return trusted_slot(); }

// Owns all that libcurl points at during a request: the body, the header list, the error buffer
// and the object itself as callback data. It is held by unique_ptr so these addresses stay put
// while the map grows or ownership moves.
struct Transfer {
  RequestId id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpRequest request;
  HttpCallback on_done;
  HttpResponse response;
  std::size_t max_bytes = 0;
  bool too_large = false;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point started;

  ~Transfer() {
    // The easy handle goes first because it still refers to the header list, which libcurl does
    // not copy.
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

struct HttpClient::Impl {
  HttpSettings settings;
  CURLM* multi = nullptr;
  RequestId next_id = 1;
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> transfers;

  ~Impl() {
    // A shutdown callback may have sent again; those go without a word.
    for (auto& [id, t] : transfers) detach(*t);
    // The easy handles are freed before the multi handle they belonged to.
    transfers.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  static size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // Checked before appending, so the body does not grow past the limit. With a limit of 10 and 8
    // bytes held, a chunk of 4 aborts, while a chunk of 2 just fits.
    if (t->response.body.size() + n > t->max_bytes) {
      // Returning less than n makes libcurl report a write error; this flag lets error_for tell it
      // as TooLarge.
      t->too_large = true;
      return 0;  // aborts the transfer
    }
    t->response.body.append(data, n);
    return n;
  }

  static size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    // libcurl passes one header line at a time, with its line end and no terminating zero, so the
    // length must come from n.
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (starts_with_ci(line, "HTTP/")) {
      t->response.headers.clear();  // a new response begins (after a 100 Continue)
      return n;
    }
    auto colon = line.find(':');
    // The blank line that closes the headers has no colon and is passed over. Returning less than
    // n here would abort the transfer.
    if (colon == std::string_view::npos) return n;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
  }

  HttpError error_for(const Transfer& t, CURLcode code) const {
    std::string what = t.request.method + " " + loggable_url(t.request.url) + ": ";
    // libcurl may leave the buffer empty, in which case its general text for the code is used.
    std::string detail = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(code);
    switch (code) {
      // Both the connect limit and the total limit end up here.
      case CURLE_OPERATION_TIMEDOUT:
        return {HttpError::Kind::Timeout, what + "timed out (" + detail + ")"};
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return {HttpError::Kind::Connect, what + "cannot connect (" + detail + ")"};
      case CURLE_WRITE_ERROR:
        if (t.too_large)
          return {HttpError::Kind::TooLarge,
                  what + "reply larger than " + std::to_string(t.max_bytes) + " bytes"};
        [[fallthrough]];
      default:
        return {HttpError::Kind::Transport, what + detail};
    }
  }

  void detach(Transfer& t) { curl_multi_remove_handle(multi, t.easy); }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_shared<Impl>()) {
  // Must come before curl_multi_init.
  global_init();
  impl_->settings = std::move(settings);
  impl_->multi = curl_multi_init();
  if (!impl_->multi) throw std::runtime_error("curl_multi_init failed");
}

HttpClient::~HttpClient() {
  // Detach everything first so a callback that sends again cannot touch a dying handle.
  auto transfers = std::move(impl_->transfers);
  // A moved-from map has no promised content, so it is emptied before callbacks can look at it or
  // add to it.
  impl_->transfers.clear();
  for (auto& [id, t] : transfers) impl_->detach(*t);
  // Each waiting callback hears of the shutdown once. The map is already empty, so a callback that
  // cancels another request gets false, and that request still reports its own cancellation.
  for (auto& [id, t] : transfers) {
    if (!t->on_done) continue;
    HttpOutcome outcome;
    outcome.error.emplace(HttpError::Kind::Cancelled,
                          t->request.method + " " + loggable_url(t->request.url) +
                              ": cancelled, the HTTP client was shut down");
    // An exception leaving a destructor would end the program.
    try {
      t->on_done(std::move(outcome));
    } catch (const std::exception& e) {
      spdlog::error("HTTP callback threw during shutdown: {}", e.what());
    }
  }
}

const HttpSettings& HttpClient::settings() const { return impl_->settings; }

std::size_t HttpClient::in_flight() const { return impl_->transfers.size(); }

RequestId HttpClient::send(HttpRequest request, HttpCallback on_done) {
  // All checks run before anything is created, so a refused request throws without an id and
  // without a call to on_done.
  if (!starts_with_ci(request.url, "http://") && !starts_with_ci(request.url, "https://"))
    throw std::invalid_argument("HTTP request URL must start with http:// or https://: " +
                                loggable_url(request.url));
  if (has_line_break(request.url))
    throw std::invalid_argument("HTTP request URL contains a line break");
  if (!valid_method(request.method))
    throw std::invalid_argument("HTTP method must be upper-case letters: " + request.method);
  for (const auto& [k, v] : request.headers) {
    if (k.empty() || has_line_break(k) || k.find(':') != std::string::npos || has_line_break(v))
      throw std::invalid_argument("HTTP header is malformed: " + k);
  }

  auto t = std::make_unique<Transfer>();
  // Ids start at 1 and are not reused; Guard takes 0 to mean that it holds nothing.
  t->id = impl_->next_id++;
  // The request moves into its final place before the options are set, because libcurl keeps a
  // pointer to the body.
  t->request = std::move(request);
  t->on_done = std::move(on_done);
  t->max_bytes = impl_->settings.max_response_bytes;
  t->easy = curl_easy_init();
  if (!t->easy) throw std::runtime_error("curl_easy_init failed");

  CURL* e = t->easy;
  const auto& rq = t->request;
  const auto& st = impl_->settings;
  curl_easy_setopt(e, CURLOPT_URL, rq.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (!trusted_certificates().empty()) curl_easy_setopt(e, CURLOPT_CAINFO, trusted_certificates().c_str());
  // Keeps libcurl from using signals for timeouts, which would disturb other threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back to the caller as an ordinary response with its 3xx status and Location
  // header.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(st.connect_timeout.count()));
  // A request's own timeout replaces the total limit but not the connect limit. libcurl takes 0 as
  // no total limit.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(rq.timeout.value_or(st.total_timeout).count()));
  curl_easy_setopt(e, CURLOPT_USERAGENT, st.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  // Lets poll get from a finished easy handle back to its Transfer.
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());

  // POST, PUT and PATCH send a body even when it is empty, so a length of 0 is stated. DELETE and
  // other methods send one only if given.
  bool has_body = !rq.body.empty() || rq.method == "POST" || rq.method == "PUT" ||
                  rq.method == "PATCH";
  if (rq.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (rq.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // Setting the post fields below already selects POST; other methods reuse that upload path and
    // only replace the method word.
    if (rq.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, rq.method.c_str());
  }
  if (has_body && rq.method != "GET" && rq.method != "HEAD") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.body.data());
    // The explicit size lets the body hold zero bytes; without it libcurl would measure it with
    // strlen.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq.body.size()));
  }

  bool content_type = false;
  for (const auto& [k, v] : rq.headers) {
    content_type = content_type || iequals(k, "Content-Type");
    std::string line = v.empty() ? k + ";" : k + ": " + v;  // "Name;" sends an empty value
    // The list copies the text, so line may go out of scope.
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // No 100-continue round trip; no content type the caller did not ask for.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  // Without this, libcurl labels posted data as application/x-www-form-urlencoded.
  if (!content_type) t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);

  t->started = std::chrono::steady_clock::now();
  // On failure t frees the handle and the list as the exception leaves, and on_done is not called.
  if (auto rc = curl_multi_add_handle(impl_->multi, e); rc != CURLM_OK)
    throw std::runtime_error(std::string("curl_multi_add_handle failed: ") +
                             curl_multi_strerror(rc));
  RequestId id = t->id;
  spdlog::debug("HTTP {} {} started (#{})", rq.method, loggable_url(rq.url), id);
  impl_->transfers.emplace(id, std::move(t));
  return id;
}

async::Task<HttpResponse> HttpClient::fetch(HttpRequest request) {
  async::Completion<HttpResponse> done;
  // If the coroutine is destroyed while it waits, the guard's destructor removes the transfer, so
  // the callback does not fire later. Somebody must keep calling poll or wait, or the co_await
  // does not finish.
  Guard guard(*this, send(std::move(request), [done](HttpOutcome&& o) mutable {
                if (o.error)
                  done.set_exception(std::make_exception_ptr(std::move(*o.error)));
                else
                  done.set_value(std::move(o.response));
              }));
  HttpResponse response = co_await done;
  // The transfer has already left the map by now, so the guard has nothing more to watch.
  guard.release();
  co_return response;
}

// Drops a running request without calling on_done. False means the id is unknown or already
// collected; during poll's callbacks a finished request is out of the map, so cancelling it then
// does not stop its callback.
bool HttpClient::cancel(RequestId id) {
  auto it = impl_->transfers.find(id);
  if (it == impl_->transfers.end()) return false;
  impl_->detach(*it->second);
  spdlog::debug("HTTP {} {} cancelled (#{})", it->second->request.method,
                loggable_url(it->second->request.url), id);
  impl_->transfers.erase(it);
  return true;
}

std::size_t HttpClient::poll() {
  if (impl_->transfers.empty()) return 0;
  int running = 0;
  // Does the work that is possible now without waiting.
  curl_multi_perform(impl_->multi, &running);

  // Collect first, call back after: a callback may send or cancel.
  std::vector<std::pair<std::unique_ptr<Transfer>, CURLcode>> done;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* raw = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
    // The result is copied out before detach, since removing the handle makes msg invalid.
    CURLcode code = msg->data.result;
    auto it = impl_->transfers.find(raw->id);
    if (it == impl_->transfers.end()) continue;
    impl_->detach(*it->second);
    // Ownership moves to the local list, so callbacks can change the map without touching what is
    // being looped over.
    done.emplace_back(std::move(it->second), code);
    impl_->transfers.erase(it);
  }

  for (auto& [t, code] : done) {
    HttpOutcome outcome;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - t->started)
                  .count();
    // CURLE_OK means a complete exchange, whatever the status: a 404 is a response and not an
    // error.
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      t->response.status = static_cast<int>(status);
      outcome.response = std::move(t->response);
      spdlog::debug("HTTP {} {} -> {} in {} ms (#{})", t->request.method,
                    loggable_url(t->request.url), status, ms, t->id);
    } else {
      outcome.error.emplace(impl_->error_for(*t, code));
      spdlog::warn("HTTP {} ({} ms, #{})", outcome.error->what(), ms, t->id);
    }
    if (!t->on_done) continue;
    // One throwing callback must not keep the remaining finished requests from being reported.
    try {
      t->on_done(std::move(outcome));
    } catch (const std::exception& e) {
      spdlog::error("HTTP callback for {} {} threw: {}", t->request.method,
                    loggable_url(t->request.url), e.what());
    }
  }
  // Counts finished requests, failed ones and those without a callback included.
  return done.size();
}

std::size_t HttpClient::wait(std::chrono::milliseconds timeout) {
  if (impl_->transfers.empty()) return 0;
  // Results that are ready are delivered without blocking. Otherwise it sleeps until there is
  // socket activity or the timeout, then polls once more; activity may be just part of a reply, so
  // 0 can come back before the timeout has passed.
  std::size_t n = poll();
  if (n > 0 || impl_->transfers.empty()) return n;
  curl_multi_poll(impl_->multi, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
  return poll();
}

// Only a weak reference is kept, so a guard may outlive the client and does not keep its state
// alive.
HttpClient::Guard::Guard(HttpClient& client, RequestId id) : impl_(client.impl_), id_(id) {}

HttpClient::Guard::Guard(Guard&& other) noexcept
    : impl_(std::move(other.impl_)), id_(std::exchange(other.id_, 0)) {}

HttpClient::Guard& HttpClient::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    // The request held so far is cancelled before the new one is taken over.
    reset();
    impl_ = std::move(other.impl_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

HttpClient::Guard::~Guard() { reset(); }

void HttpClient::Guard::reset() {
  if (id_ == 0) return;
  // Restores the Impl type behind the stored pointer. An empty result means the client is gone,
  // and its shutdown has dealt with the transfers.
  auto locked = std::static_pointer_cast<Impl>(impl_.lock());
  if (!locked) return;
  auto it = locked->transfers.find(id_);
  if (it == locked->transfers.end()) return;
  // Same steps as cancel, without the log line: detach, then erase, and no callback.
  locked->detach(*it->second);
  locked->transfers.erase(it);
  id_ = 0;
}

}  // namespace engine::net

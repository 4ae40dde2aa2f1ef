// kivo-server-load: a load generator for kivo-server over keep-alive HTTP/1.1 connections on
// loopback. It signs players in (nonce, EIP-4361 message signed with a fresh key, custom
// authentication), then drives one of:
//   --mode rpc     closed loop: each connection sends the next RPC as soon as the last answered
//   --mode static  closed loop on GET /healthcheck (the HTTP stack's ceiling)
//   --mode poll    open loop: every player sends its RPC list every --interval seconds on its own
//                  connection (e.g. --rpcs rpcGetKivoState,rpcGetSoftValuta,rpcGetHardValuta)
//   --mode memory  closed loop: every player plays Memory on its own connection, move after move
//   --mode training closed loop: every player fights the bot on its own connection, move after move
//                  (take, take, and for a pair check and score), stage after stage, game after game,
//                  remembering every face it was shown; reports moves per second too
// and prints one summary line: requests, rate, p50/p99/max latency, errors.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <nlohmann/json.hpp>

#include "engine/eth/eth.hpp"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// Filled once by parse and read-only afterwards, which lets loops on several threads read it
// without a lock.
struct Options {
    std::string host = "127.0.0.1";
    std::uint16_t port = 7350;
    std::string mode = "rpc";
    int connections = 64;
    // Sets the number of loops in rpc and static modes only. The poll, memory and training modes
    // open one connection per player instead.
    int players = 64;
    // Each thread runs an io_context of its own. Values below 1 are raised to 1 in main.
    int threads = 4;
    double duration = 5.0;
    double warmup = 0.5;
    double interval = 0.1;
    // Training reads it as well, pausing before the bot's turn and before the player's.
    double think = 0;  // memory: seconds a player waits between moves
    std::vector<std::string> rpcs = {"rpcTest"};
    std::string payload = "{}";
    std::string server_key = "defaultkey";
    std::string http_key = "defaulthttpkey";
    std::string domain = "kivo.local";
    std::string ack_log;  // rpc mode: one player per connection, reconnect on failure, last acked reply per player
};

void usage() {
    std::puts(
        "usage: kivo-server-load [--host H] [--port N] [--mode rpc|static|poll] [--connections C]\n"
        "       [--players P] [--threads T] [--duration S] [--warmup S] [--interval S]\n"
        "       [--rpcs id1,id2,...] [--payload TEXT] [--server-key K] [--http-key K] [--domain D]\n"
        "       [--ack-log FILE]\n"
        "memory: P players, one connection each, playing Memory moves back to back, or --think S apart.\n"
        "rpc/static: C connections, closed loop, players' sessions used round-robin.\n"
        "--ack-log (rpc): one player per connection; a failed connection reconnects and goes on; at the\n"
        "end FILE gets one line per player: user id, last acknowledged reply payload, acks, failures.\n"
        "poll: P players, one connection each, the RPC list every interval seconds.");
}

// Turns the arguments into checked options or ends the process: status 0 after --help, 2 for a
// missing value, an unknown option, a bad mode or a host that is not loopback. When an option is
// repeated the last one wins.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after the current option and moves i past it, so the outer loop
        // doesn't read the value as an option.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") usage(), std::exit(0);
        else if (a == "--host") o.host = next();
        else if (a == "--port") o.port = static_cast<std::uint16_t>(std::stoi(next()));
        else if (a == "--mode") o.mode = next();
        else if (a == "--connections") o.connections = std::stoi(next());
        else if (a == "--players") o.players = std::stoi(next());
        else if (a == "--threads") o.threads = std::stoi(next());
        else if (a == "--duration") o.duration = std::stod(next());
        else if (a == "--warmup") o.warmup = std::stod(next());
        else if (a == "--interval") o.interval = std::stod(next());
        else if (a == "--think") o.think = std::stod(next());
        else if (a == "--payload") o.payload = next();
        else if (a == "--server-key") o.server_key = next();
        else if (a == "--http-key") o.http_key = next();
        else if (a == "--domain") o.domain = next();
        else if (a == "--ack-log") o.ack_log = next();
        else if (a == "--rpcs") {
            // Drops the default rpcTest, so the given list replaces it rather than adding to it.
            // Empty items are skipped: "a,,b" gives a and b.
            o.rpcs.clear();
            std::stringstream ss(next());
            for (std::string id; std::getline(ss, id, ',');)
                if (!id.empty()) o.rpcs.push_back(id);
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            usage();
            std::exit(2);
        }
    }
    if (o.mode != "rpc" && o.mode != "static" && o.mode != "poll" && o.mode != "memory" && o.mode != "training") {
        std::fprintf(stderr, "--mode must be rpc, static, poll, memory or training\n");
        std::exit(2);
    }
    // Compares text, not addresses, so only these three spellings pass.
    if (o.host != "127.0.0.1" && o.host != "localhost" && o.host != "::1") {
        std::fprintf(stderr, "refusing to load anything but loopback (%s)\n", o.host.c_str());
        std::exit(2);
    }
    // main hands the host to make_address, which takes numeric addresses and does not resolve
    // names.
    if (o.host == "localhost") o.host = "127.0.0.1";
    return o;
}

// Packs three bytes into 24 bits and emits four 6-bit characters, with '=' for the ones that have
// no input byte behind them. For "k:" the bits are 0x6B3A00, the indices 26, 51 and 40, and the
// result "azo=".
std::string base64(std::string_view in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[v & 63] : '=';
    }
    return out;
}

struct Reply {
    int status = 0;
    std::string body;
};

// One keep-alive HTTP/1.1 connection with just enough parsing for our server's replies
// (status line, Content-Length).
class Connection {
public:
    // The socket is tied to the executor of the coroutine that uses it. Each io_context is run by
    // one thread, so a connection needs no lock.
    explicit Connection(asio::any_io_executor ex) : sock_(ex) {}

    awaitable<void> connect(const tcp::endpoint& ep) {
        co_await sock_.async_connect(ep, use_awaitable);
        // Turns off Nagle's algorithm, which could hold back a small write until earlier data is
        // acknowledged and so distort the latencies.
        sock_.set_option(tcp::no_delay(true));
    }

    // Sends one request and waits for its whole reply; calls on one connection must not overlap,
    // since they share the buffer. The caller keeps the request string alive until the await
    // finishes. Socket errors arrive as exceptions, while an HTTP error is an ordinary Reply with
    // its status.
    awaitable<Reply> send(const std::string& request) {
        co_await asio::async_write(sock_, asio::buffer(request), use_awaitable);
        // This may read beyond the blank line, so part or all of the body can already be in buf_.
        // head_end counts the bytes up to and including the blank line.
        const std::size_t head_end = co_await asio::async_read_until(sock_, asio::dynamic_buffer(buf_), "\r\n\r\n", use_awaitable);
        Reply r;
        // "HTTP/1.1 " takes nine characters, so the three status digits sit at offsets 9 to 11 and
        // twelve bytes are the least that can be parsed.
        if (buf_.size() < 12) throw std::runtime_error("short status line");
        r.status = std::atoi(buf_.c_str() + 9);
        // Stays 0 when the header is absent, which gives an empty body.
        std::size_t length = 0;
        const std::string_view head(buf_.data(), head_end);
        // pos always points at the line break before the header to be looked at, starting with the
        // one that ends the status line. After the last break no further one is found, pos becomes
        // npos and the loop ends.
        for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos && pos < head.size();) {
            const auto eol = head.find("\r\n", pos + 2);
            const auto line = head.substr(pos + 2, (eol == std::string_view::npos ? head.size() : eol) - pos - 2);
            // "content-length:" is 15 characters long. The first-letter test avoids copying and
            // lower-casing most other headers; the full comparison then ignores case, as header
            // names do.
            if (line.size() > 15 && (line[0] == 'C' || line[0] == 'c')) {
                std::string name(line.substr(0, 15));
                for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (name == "content-length:") length = std::strtoul(std::string(line.substr(15)).c_str(), nullptr, 10);
            }
            pos = eol;
        }
        // Reads just the missing part. With a head of 120 bytes, a length of 50 and 150 bytes
        // buffered, 20 more are read. Asking for the full length again would wait for bytes that
        // never come.
        if (buf_.size() < head_end + length)
            co_await asio::async_read(sock_, asio::dynamic_buffer(buf_), asio::transfer_exactly(head_end + length - buf_.size()),
                                      use_awaitable);
        r.body = buf_.substr(head_end, length);
        // Removes this reply, so the next one starts at offset 0, where the status parsing expects
        // it.
        buf_.erase(0, head_end + length);
        co_return r;
    }

private:
    tcp::socket sock_;
    // Bytes received but not yet consumed; kept between calls because a read may go past the end
    // of a header block.
    std::string buf_;
};

// Builds the complete request text. An empty auth leaves the Authorization header out, and
// Content-Length is written even for an empty body. No Connection header is needed, because
// HTTP/1.1 connections stay open by default.
std::string post(const Options& o, const std::string& target, const std::string& auth, const std::string& body) {
    std::string r = "POST " + target + " HTTP/1.1\r\nHost: " + o.host + "\r\n";
    if (!auth.empty()) r += "Authorization: " + auth + "\r\n";
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return r;
}

// Nonce, signature, custom authentication: the session token of a new player.
awaitable<std::string> sign_in(Connection& c, const Options& o) {
    // The reply body is used as the nonce itself, without taking a payload field out of JSON as
    // the other RPC calls do.
    auto nonce = co_await c.send(post(o, "/v2/rpc/getnonce?http_key=" + o.http_key + "&unwrap=", "", ""));
    if (nonce.status != 200) throw std::runtime_error("getnonce: HTTP " + std::to_string(nonce.status) + " " + nonce.body);
    // A fresh key gives a fresh address, and the address is the account id, so every call signs in
    // a different player.
    const auto key = engine::eth::PrivateKey::generate();
    const auto address = engine::eth::address_of(key);
    // The signature covers this text, so the domain, address and nonce used here must be the same
    // ones sent in the body below.
    const auto msg = engine::eth::build_siwe_message(engine::eth::eip1193_siwe(o.domain, address, nonce.body));
    nlohmann::json body = {{"id", address},
                           {"vars",
                            {{"aud", engine::eth::kEip1193Uri},
                             {"domain", o.domain},
                             {"statement", engine::eth::kEip1193Statement},
                             {"iat", engine::eth::kEip1193IssuedAt},
                             {"nonce", nonce.body},
                             {"signature", engine::eth::sign_personal(key, msg)}}}};
    // Basic authentication with the server key as user name and an empty password, hence the
    // trailing colon.
    auto auth = co_await c.send(post(o, "/v2/account/authenticate/custom?create=true&", "Basic " + base64(o.server_key + ":"), body.dump()));
    if (auth.status != 200) throw std::runtime_error("authenticate: HTTP " + std::to_string(auth.status) + " " + auth.body);
    co_return nlohmann::json::parse(auth.body)["token"].get<std::string>();
}

// Results of all loops. Each loop collects its own numbers and merges once when it ends, so the
// lock is not taken between timed requests.
struct Stats {
    std::mutex m;
    // Latencies in microseconds, in order of merging. main sorts them before any percentile is
    // taken.
    std::vector<std::uint32_t> micros;
    std::uint64_t errors = 0;
    std::string first_error;
    // Joins one loop's results to the total. The error text kept is the first non-empty one
    // merged, which need not be the earliest to occur; loops without an error pass an empty string
    // and leave it open.
    void merge(std::vector<std::uint32_t>& v, std::uint64_t e, const std::string& err) {
        std::lock_guard l(m);
        micros.insert(micros.end(), v.begin(), v.end());
        errors += e;
        if (first_error.empty()) first_error = err;
    }
};

// The payload is encoded as a JSON string, so {} is sent as "{}" with the quotes, and quotes
// inside a payload are escaped.
std::string rpc_request(const Options& o, const std::string& id, const std::string& token) {
    return post(o, "/v2/rpc/" + id, "Bearer " + token, nlohmann::json(o.payload).dump());
}

// What the loops share. The tokens and both time points are complete before any load loop is
// spawned and don't change after that; only stats and moves are written while loops run, one under
// its mutex and the other atomically.
struct Run {
    const Options& o;
    tcp::endpoint ep;
    Clock::time_point measure_from, stop_at;
    std::vector<std::string> tokens;
    Stats stats;
    std::atomic<std::uint64_t> moves{0};  // memory mode: moves finished in the measured window
};

// Sends requests back to back on one connection. A reply other than 200 is counted and the loop
// goes on; an exception ends this loop, with the latencies gathered so far still merged.
awaitable<void> closed_loop(Run& run, int index) {
    Connection c(co_await asio::this_coro::executor);
    std::vector<std::uint32_t> lat;
    std::uint64_t errors = 0;
    std::string err;
    try {
        co_await c.connect(run.ep);
        std::vector<std::string> reqs;
        if (run.o.mode == "static") {
            reqs.push_back("GET /healthcheck HTTP/1.1\r\nHost: " + run.o.host + "\r\n\r\n");
        } else {
            // Connections beyond the number of players share sessions: with 64 tokens, connection
            // 64 uses token 0 again.
            const auto& token = run.tokens[static_cast<std::size_t>(index) % run.tokens.size()];
            // The request texts are built once up front, so the loop spends no time on formatting
            // between sends.
            for (const auto& id : run.o.rpcs) reqs.push_back(rpc_request(run.o, id, token));
        }
        // The deadline is checked only between requests, so one already sent is waited for and
        // still counted.
        for (std::size_t i = 0; Clock::now() < run.stop_at; ++i) {
            const auto t0 = Clock::now();
            auto r = co_await c.send(reqs[i % reqs.size()]);
            const auto t1 = Clock::now();
            if (r.status != 200) {
                ++errors;
                if (err.empty()) err = "HTTP " + std::to_string(r.status) + " " + r.body;
            }
            // The send time decides: a request sent during warm-up is left out even if its reply
            // arrives later. Error replies are timed as well.
            if (t0 >= run.measure_from)
                lat.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count()));
        }
    } catch (const std::exception& e) {
        ++errors;
        // Replaces the text of an earlier HTTP error, since this is what stopped the loop.
        err = e.what();
    }
    run.stats.merge(lat, errors, err);
}

// Reads the user id from the middle part of a JWT without checking the signature. It maps the
// base64url characters to the standard alphabet, pads to a multiple of four, decodes, and takes
// the uid claim.
std::string uid_of(const std::string& token) {
    const auto a = token.find('.'), b = token.find('.', a + 1);
    std::string part = token.substr(a + 1, b - a - 1);
    for (auto& c : part) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (part.size() % 4) part += '=';
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : part) {
        if (c == '=') break;
        v = (v << 6) | static_cast<unsigned>(abc.find(c));
        bits += 6;
        // Emits a byte whenever eight bits are waiting. Four characters leave 4, 2 and then 0 bits
        // over after their three bytes. High bits shifted out of v were emitted before, so losing
        // them does no harm.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xff);
        }
    }
    return nlohmann::json::parse(out)["uid"].get<std::string>();
}

// One player's tally, written only by that player's loop and read by main after the threads are
// joined, so it needs no lock.
struct Ack {
    std::string last;  // the last acknowledged reply payload
    // Failures counts both replies other than 200 and broken connections.
    std::uint64_t acks = 0, failures = 0;
};

// Closed loop for one player that survives a dying server: on a failed request it reconnects
// (after a short pause) and goes on. Only 200 replies count as acknowledged.
awaitable<void> ack_loop(Run& run, int index, Ack& ack) {
    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer pause(ex);
    // Only the first RPC of the list is used. The index is not wrapped, because main signs in one
    // player per connection for this mode.
    const auto req = rpc_request(run.o, run.o.rpcs.front(), run.tokens[static_cast<std::size_t>(index)]);
    std::vector<std::uint32_t> lat;
    while (Clock::now() < run.stop_at) {
        // A new connection for each attempt: a failed socket can't be carried on with, and half a
        // reply left in its buffer would spoil the next one.
        Connection c(ex);
        bool failed = false;
        try {
            co_await c.connect(run.ep);
            while (Clock::now() < run.stop_at) {
                const auto t0 = Clock::now();
                auto r = co_await c.send(req);
                if (r.status != 200) {
                    // An error reply leaves the connection usable, so the next request follows at
                    // once on it, without a pause and without a latency sample.
                    ++ack.failures;
                    continue;
                }
                // Parsed before the count goes up, so a 200 reply whose payload can't be read
                // lands in the catch below as a failure instead of an acknowledgement.
                ack.last = nlohmann::json::parse(r.body)["payload"].get<std::string>();
                ++ack.acks;
                if (t0 >= run.measure_from)
                    lat.push_back(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
            }
        } catch (const std::exception&) {
            // C++ doesn't allow co_await inside a catch handler, so the failure is only noted here
            // and the pause comes after it.
            failed = true;
        }
        if (failed) {
            ++ack.failures;
            // Without this pause a server that is down would be hit with reconnects in a tight
            // loop.
            pause.expires_after(std::chrono::milliseconds(20));
            co_await pause.async_wait(use_awaitable);
        }
    }
    // Passes no errors: failures are expected here and go to the ack log, so they don't make the
    // process exit with 1.
    run.stats.merge(lat, 0, "");
}

// Sends one player's whole RPC list, waits, and repeats until the deadline. An error reply is
// counted and polling goes on, while an exception ends this player's loop.
awaitable<void> poll_loop(Run& run, int index) {
    auto ex = co_await asio::this_coro::executor;
    Connection c(ex);
    asio::steady_timer timer(ex);
    std::vector<std::uint32_t> lat;
    std::uint64_t errors = 0;
    std::string err;
    try {
        co_await c.connect(run.ep);
        const auto& token = run.tokens[static_cast<std::size_t>(index) % run.tokens.size()];
        std::vector<std::string> reqs;
        for (const auto& id : run.o.rpcs) reqs.push_back(rpc_request(run.o, id, token));
        // Turns fractional seconds into clock ticks. With 0.1 s and 64 players, player 32 makes
        // its first poll 50 ms after the start.
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(run.o.interval));
        // Spread the players over one period so they do not all fire at once.
        auto next = Clock::now() + period * index / std::max<std::size_t>(1, run.tokens.size());
        // Tests the planned time rather than the current one, so a poll that would fall after the
        // deadline is not waited for.
        while (next < run.stop_at) {
            timer.expires_at(next);
            co_await timer.async_wait(use_awaitable);
            // The list goes out one request after another on a single connection, so a slow reply
            // delays the rest of the list and the next poll.
            for (const auto& req : reqs) {
                const auto t0 = Clock::now();
                auto r = co_await c.send(req);
                if (r.status != 200) {
                    ++errors;
                    if (err.empty()) err = "HTTP " + std::to_string(r.status) + " " + r.body;
                }
                if (t0 >= run.measure_from)
                    lat.push_back(static_cast<std::uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
            }
            // Like the game client: the next poll comes an interval after the replies.
            next = Clock::now() + period;
        }
    } catch (const std::exception& e) {
        ++errors;
        err = e.what();
    }
    run.stats.merge(lat, errors, err);
}

// One player's training fights in the client's turn order: the deal, then the bot's turn (its
// health, then a draw or, with its hand full, an attack and the refresh) and the player's (a
// draw until three cards, then an attack and the refresh), until the server calls it over.
// run.moves counts whole fights.
awaitable<void> training_loop(Run& run, int index) {
    // Sets up one player's connection and tallies. The lambdas below capture these locals by
    // reference, which holds because every call is awaited within this coroutine before it ends.
    auto ex = co_await asio::this_coro::executor;
    Connection c(ex);
    asio::steady_timer pause(ex);
    bool first_pause = true;
    std::vector<std::uint32_t> lat;
    std::uint64_t errors = 0;
    std::string err;
    const auto& token = run.tokens[static_cast<std::size_t>(index) % run.tokens.size()];
    // Makes one timed call and returns its payload. A reply other than 200 is counted and gives
    // nullopt, so callers only have to stop. A broken connection throws instead and is counted by
    // the outer catch.
    auto call = [&](const std::string& id, const std::string& payload) -> awaitable<std::optional<std::string>> {
        const auto t0 = Clock::now();
        auto r = co_await c.send(post(run.o, "/v2/rpc/" + id, "Bearer " + token, nlohmann::json(payload).dump()));
        if (t0 >= run.measure_from)
            lat.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
        if (r.status != 200) {
            ++errors;
            if (err.empty()) err = id + ": HTTP " + std::to_string(r.status) + " " + r.body;
            co_return std::nullopt;
        }
        co_return nlohmann::json::parse(r.body)["payload"].get<std::string>();
    };
    // Does nothing without --think. The first pause is only a share of the full one, to keep
    // players out of step: with 1 s and four players they wait 0, 0.25, 0.5 and 0.75 s, and a full
    // second from then on.
    auto think = [&]() -> awaitable<void> {
        if (run.o.think <= 0) co_return;
        pause.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            first_pause ? run.o.think * index / std::max<std::size_t>(1, run.tokens.size()) : run.o.think)));
        first_pause = false;
        co_await pause.async_wait(use_awaitable);
    };
    // After an attack, as UpdateHpSystem asks: both healths and whether the fight is over.
    auto refresh = [&]() -> awaitable<std::optional<long long>> {
        // The calls run in order and stop at the first failure, which gives nullopt. Otherwise the
        // result is the end check's number: negative means the fight goes on, zero or more that it
        // is over.
        if (!co_await call("rpcGetBotHp", "") || !co_await call("rpcGetPlayerHp", "")) co_return std::nullopt;
        auto end = co_await call("rpcCheckEndTraining", "");
        if (!end) co_return std::nullopt;
        co_return std::stoll(*end);
    };
    try {
        co_await c.connect(run.ep);
        // Past the tutorial, so the bot plays with its full hand.
        bool ready = true;
        // The steps are sent in this order, and after one fails the rest are skipped. ready then
        // also keeps the fight loop from starting, while the results are still merged.
        for (const char* step : {"Mood", "Train", "Medetation", "End"})
            if (ready && !co_await call("rpcSetTutorialStep", step)) ready = false;
        while (ready && Clock::now() < run.stop_at) {
            auto started = co_await call("rpcStartGame", "");
            if (!started) break;
            if (*started == "false") {  // a tired pet rests, as the tuning panel lets it
                // After the rest the start is tried again from the top of the loop; a failed call
                // gives up instead.
                if (!co_await call("rpcChangeFatigue", "100")) break;
                continue;
            }
            if (!co_await call("rpcTakeCard", "True")) break;
            // Hand sizes are tracked here, not asked from the server. The player begins with the
            // card just dealt, so its first attack comes on its third turn and the bot's on its
            // fourth. After an attack both count from 0: three draws, then an attack.
            int hand = 1, bot = 0;
            bool over = false, failed = false;
            while (!over && !failed && Clock::now() < run.stop_at) {
                co_await think();
                // Only success matters here; the health value itself is not used.
                auto hp = co_await call("rpcGetBotHp", "");  // the bot's turn
                if (!hp) { failed = true; break; }
                if (bot < 3) {
                    // "False" makes the call for the bot and "True" for the player, in rpcTakeCard
                    // and rpcAttack alike.
                    failed = !co_await call("rpcTakeCard", "False");
                    ++bot;
                } else {
                    failed = !co_await call("rpcAttack", "False");
                    bot = 0;
                    if (!failed) {
                        auto end = co_await refresh();
                        failed = !end;
                        over = end && *end >= 0;
                    }
                }
                // The bot's attack may have ended the fight, in which case the player must not get
                // another turn.
                if (over || failed) break;
                co_await think();  // the player's turn
                if (hand < 3) {
                    failed = !co_await call("rpcTakeCard", "True");
                    ++hand;
                } else {
                    failed = !co_await call("rpcAttack", "True");
                    hand = 0;
                    if (!failed) {
                        auto end = co_await refresh();
                        failed = !end;
                        over = end && *end >= 0;
                    }
                }
            }
            // The error was counted inside call, so this only ends the player's run.
            if (failed) break;
            // Throughput: every fight that ends inside the measured window.
            const auto ended = Clock::now();
            // A fight cut off by the deadline leaves over false and is not counted. One begun
            // during warm-up is, provided it ends in the window.
            if (over && ended >= run.measure_from && ended < run.stop_at) ++run.moves;
        }
    } catch (const std::exception& e) {
        ++errors;
        err = e.what();
    }
    run.stats.merge(lat, errors, err);
}

// One player's Memory games: a perfect memory, so every pair seen once is taken at the next move.
awaitable<void> memory_loop(Run& run, int index) {
    // Two variables steer the loop below: new_game asks for a new game, and cards at 0 asks for a
    // new stage. Each pass then plays one move of two cards.
    auto ex = co_await asio::this_coro::executor;
    Connection c(ex);
    asio::steady_timer pause(ex);
    bool first_pause = true;
    std::vector<std::uint32_t> lat;
    std::uint64_t errors = 0;
    std::string err;
    const auto& token = run.tokens[static_cast<std::size_t>(index) % run.tokens.size()];
    // The reply payload of one call (its latency recorded); nullopt on an error reply.
    auto call = [&](const std::string& id, const std::string& payload) -> awaitable<std::optional<std::string>> {
        // The clock starts before the request is built, so a sample covers building the text as
        // well as the round trip.
        const auto t0 = Clock::now();
        auto r = co_await c.send(post(run.o, "/v2/rpc/" + id, "Bearer " + token, nlohmann::json(payload).dump()));
        if (t0 >= run.measure_from)
            lat.push_back(static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count()));
        if (r.status != 200) {
            ++errors;
            if (err.empty()) err = id + ": HTTP " + std::to_string(r.status) + " " + r.body;
            co_return std::nullopt;
        }
        co_return nlohmann::json::parse(r.body)["payload"].get<std::string>();
    };
    try {
        co_await c.connect(run.ep);
        bool new_game = true;
        int cards = 0;
        std::vector<int> face;  // -1: not seen yet
        std::vector<bool> matched;
        while (Clock::now() < run.stop_at) {
            if (new_game) {
                auto started = co_await call("startmemoryrpc", "");
                if (!started) break;
                if (*started == "false") {  // a tired pet rests, as the tuning panel lets it
                    if (!co_await call("rpcChangeFatigue", "100")) break;
                    continue;
                }
                new_game = false;
                // Called once at the start of each game; only its success is looked at.
                if (!co_await call("rpcCheckEndGame", "")) break;
                cards = 0;
            }
            if (cards == 0) {
                auto stage = co_await call("startstagerpc", "");
                if (!stage) break;
                const auto j = nlohmann::json::parse(*stage);
                // Cards are numbered from 0 across the whole board, so 3 rows of 4 give cards 0 to
                // 11. Everything remembered from the previous stage is reset with them.
                cards = j["NumberRows"].get<int>() * j["NumberColumns"].get<int>();
                face.assign(static_cast<std::size_t>(cards), -1);
                matched.assign(static_cast<std::size_t>(cards), false);
            }
            // Finds another unmatched card known to show the same face as card i, or -1. It also
            // gives -1 when card i itself has not been seen.
            auto partner = [&](int i) {
                for (int k = 0; k < cards; ++k)
                    if (k != i && !matched[k] && face[k] >= 0 && face[k] == face[i]) return k;
                return -1;
            };
            // Gives the lowest unmatched card not turned yet, or -1 when none is left.
            auto unseen = [&](int except) {
                for (int k = 0; k < cards; ++k)
                    if (k != except && !matched[k] && face[k] < 0) return k;
                return -1;
            };
            // A pair already known goes first; otherwise a new card is turned. If cards 0 and 1
            // showed 7 and 3 and card 2 shows 5, card 3 is tried next; should that show 7, the
            // following move takes 0 and 3.
            int a = -1;
            for (int k = 0; k < cards && a < 0; ++k)
                if (!matched[k] && face[k] >= 0 && partner(k) >= 0) a = k;
            if (a < 0) a = unseen(-1);
            if (a < 0) break;  // nothing left to take: the deal is not what the rules give
            const auto move_from = Clock::now();
            auto fa = co_await call("getcardrpc", std::to_string(a));
            if (!fa) break;
            face[a] = std::stoi(*fa);
            // Looked up only now that the first card's face is known: it may match a card from an
            // earlier move, which completes a pair at once. If not, the second card is a new one
            // too.
            int b = partner(a);
            if (b < 0) b = unseen(a);
            if (b < 0) break;
            auto fb = co_await call("getcardrpc", std::to_string(b));
            if (!fb) break;
            face[b] = std::stoi(*fb);
            // Only a pair is reported to the server. After a miss nothing more is sent, and both
            // faces stay remembered for later moves.
            if (face[a] == face[b]) {
                auto ok = co_await call("checkpaircardsrpc", "{\"FirstCard\":" + std::to_string(a) + ",\"SecondCard\":" +
                                                             std::to_string(b) + "}");
                if (!ok || !co_await call("rpcGetScoreMemory", "")) break;
                // Set only after both calls succeeded, so the local board never runs ahead of what
                // the server confirmed.
                matched[a] = matched[b] = true;
                // Integer division rounds down to whole pairs: on a board of 9 cards, 8 matched
                // ones finish the stage.
                if (std::count(matched.begin(), matched.end(), true) >= cards / 2 * 2) {
                    auto end = co_await call("rpcCheckEndGame", "");
                    if (!end) break;
                    if (std::stoll(*end) >= 1) new_game = true;  // won: the next game
                    // Needed in both cases: a game not yet won goes on with its next stage, and a
                    // new game deals its first.
                    cards = 0;
                }
            }
            // A move must begin after the warm-up and end before the deadline to count. With a
            // pair, the check and score calls belong to the same move.
            if (move_from >= run.measure_from && Clock::now() < run.stop_at) ++run.moves;
            if (run.o.think > 0) {
                // Spread the players over one pause so they do not move in step.
                pause.expires_after(std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(first_pause ? run.o.think * index / std::max<std::size_t>(1, run.tokens.size())
                                                              : run.o.think)));
                first_pause = false;
                co_await pause.async_wait(use_awaitable);
            }
        }
    } catch (const std::exception& e) {
        ++errors;
        err = e.what();
    }
    run.stats.merge(lat, errors, err);
}

// Takes the sample at the rounded-down rank, without interpolating, and converts microseconds to
// milliseconds. The input must be sorted ascending: for 200 samples and p = 0.99 the rank is
// 197.01, so index 197 is used. An empty input gives 0.
double pct(const std::vector<std::uint32_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1));
    return sorted[i] / 1000.0;
}

}  // namespace

// Runs in two phases on the same threads: first the sign-ins, then the load loops, with all
// threads joined after each. The exit status is 1 when sign-in fails, the ack log can't be written
// or any loop reported an error.
int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::vector<std::unique_ptr<asio::io_context>> ctxs;
    // One context per thread: a coroutine stays on the context it was spawned on, so its own state
    // is never touched by two threads.
    for (int i = 0; i < std::max(1, o.threads); ++i) ctxs.push_back(std::make_unique<asio::io_context>(1));
    // Runs whatever has been spawned and returns when all of it is done. Work has to be spawned
    // before this call, since a context with nothing to do returns at once. The restart is needed
    // because a context that ran dry stays stopped, and the second phase would not run.
    auto run_all = [&] {
        std::vector<std::thread> ts;
        for (auto& c : ctxs) ts.emplace_back([&c] { c->run(); });
        for (auto& t : ts) t.join();
        for (auto& c : ctxs) c->restart();
    };
    Run run{o, tcp::endpoint(asio::ip::make_address(o.host), o.port), {}, {}, {}, {}};

    // Sign players in (needed by rpc and poll), a few per connection in parallel.
    const int players = o.mode == "poll" || o.mode == "memory" || o.mode == "training" ? o.players
                        : o.mode == "rpc"  ? (o.ack_log.empty() ? std::max(o.players, 1) : o.connections)
                                           : 0;
    // Static mode needs no session, so its player count is 0 and this phase is skipped.
    if (players > 0) {
        std::mutex m;
        // Hands out the sign-ins: each worker takes a number until all are gone, so fast workers
        // do more and exactly the wanted number is attempted.
        std::atomic<int> next{0};
        std::string error;
        const auto t0 = Clock::now();
        const int workers = std::min(players, 32);
        for (int w = 0; w < workers; ++w) {
            // The locals captured by reference must outlive the coroutines, which they do because
            // run_all below returns only when all workers have finished.
            asio::co_spawn(*ctxs[w % ctxs.size()], [&]() -> awaitable<void> {
                try {
                    Connection c(co_await asio::this_coro::executor);
                    co_await c.connect(run.ep);
                    while (next++ < players) {
                        auto token = co_await sign_in(c, o);
                        // Workers on different threads append here. The lock is released at the
                        // end of each pass, so it is never held across a co_await.
                        std::lock_guard l(m);
                        run.tokens.push_back(std::move(token));
                    }
                } catch (const std::exception& e) {
                    std::lock_guard l(m);
                    // An exception ends this worker and loses the sign-in it had taken, so the
                    // token count falls short and the check below stops the program.
                    if (error.empty()) error = e.what();
                }
            }, asio::detached);
        }
        run_all();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        if (static_cast<int>(run.tokens.size()) < players) {
            std::fprintf(stderr, "sign-in failed: %s\n", error.c_str());
            return 1;
        }
        std::printf("signin players=%d seconds=%.2f per_second=%.0f\n", players, secs, players / secs);
    }

    // Taken after the sign-ins, so they use up neither the warm-up nor the measured time.
    const auto start = Clock::now();
    run.measure_from = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.warmup));
    run.stop_at = run.measure_from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.duration));
    const int loops = o.mode == "poll" || o.mode == "memory" || o.mode == "training" ? o.players : o.connections;
    // Sized before the loops start, because each one holds a reference to its element and growing
    // the vector would invalidate it.
    std::vector<Ack> acks(o.ack_log.empty() ? 0 : static_cast<std::size_t>(loops));
    // Spreads the loops evenly over the contexts. Only the chosen branch is evaluated, so acks is
    // not indexed when it is empty.
    for (int i = 0; i < loops; ++i)
        asio::co_spawn(*ctxs[i % ctxs.size()],
                       o.mode == "poll"      ? poll_loop(run, i)
                       : o.mode == "memory"  ? memory_loop(run, i)
                       : o.mode == "training" ? training_loop(run, i)
                       : !o.ack_log.empty() ? ack_loop(run, i, acks[static_cast<std::size_t>(i)])
                                            : closed_loop(run, i),
                       asio::detached);
    run_all();
    if (!o.ack_log.empty()) {
        FILE* f = std::fopen(o.ack_log.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", o.ack_log.c_str());
            return 1;
        }
        std::uint64_t total = 0, failures = 0;
        for (std::size_t i = 0; i < acks.size(); ++i) {
            // The loop index ties a tally to its token, so line i describes player i. A player
            // with no acknowledged payload gets "-" in place of an empty field.
            std::fprintf(f, "%s %s %llu %llu\n", uid_of(run.tokens[i]).c_str(), acks[i].last.empty() ? "-" : acks[i].last.c_str(),
                         static_cast<unsigned long long>(acks[i].acks), static_cast<unsigned long long>(acks[i].failures));
            total += acks[i].acks;
            failures += acks[i].failures;
        }
        std::fclose(f);
        std::printf("acked=%llu failed=%llu players=%zu\n", static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(failures), acks.size());
    }

    auto& v = run.stats.micros;
    // Both the percentiles and the maximum, read from the back, depend on this order.
    std::sort(v.begin(), v.end());
    // Rates divide by the configured duration, not the elapsed time: 30000 samples in a 5 s window
    // give 6000 per second.
    const double secs = o.duration;
    std::printf("mode=%s rpcs=%s connections=%d requests=%zu seconds=%.2f rps=%.0f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f errors=%llu\n",
                o.mode.c_str(), o.mode == "static" ? "healthcheck" : o.mode == "memory" || o.mode == "training" ? o.mode.c_str() : o.rpcs.front().c_str(), loops, v.size(), secs,
                v.size() / secs, pct(v, 0.50), pct(v, 0.99), v.empty() ? 0.0 : v.back() / 1000.0,
                static_cast<unsigned long long>(run.stats.errors));
    if (o.mode == "training")
        std::printf("training players=%d fights=%llu fights_per_s=%.1f p99_ms=%.3f\n", loops,
                    static_cast<unsigned long long>(run.moves.load()), run.moves.load() / secs, pct(v, 0.99));
    if (o.mode == "memory")
        std::printf("memory players=%d moves=%llu moves_per_s=%.0f p99_ms=%.3f\n", loops,
                    static_cast<unsigned long long>(run.moves.load()), run.moves.load() / secs, pct(v, 0.99));
    if (run.stats.errors) std::fprintf(stderr, "first error: %s\n", run.stats.first_error.c_str());
    // Any error makes the run fail, even though the summary has been printed, so scripts can rely
    // on the status.
    return run.stats.errors ? 1 : 0;
}

#include "backend/tests/testkit.hpp"

#include <atomic>
#include <random>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "backend/auth/crypto.hpp"
#include "backend/auth/jwt.hpp"

namespace kivo::server::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

std::filesystem::path temp_dir(const std::string& tag) {
    static std::atomic<int> seq{0};
    auto dir = std::filesystem::temp_directory_path() /
               ("kivo-server-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(seq++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TestServer::TestServer(const std::function<void(Settings&)>& tweak) {
    dir = temp_dir("api");
    settings.port = 0;
    settings.threads = 2;
    settings.db = (dir / "kivo.sqlite").string();
    settings.content = std::string(KIVO_SOURCE_DIR) + "/assets/server";
    settings.shutdown_grace_sec = 2;
    if (tweak) tweak(settings);
    app = std::make_unique<App>(settings);
    app->start();
    port = app->port();
}

TestServer::~TestServer() {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

Reply call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
           const Headers& headers) {
    asio::io_context io;
    beast::tcp_stream stream(io);
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(method), target, 11);
    req.set(bhttp::field::host, "127.0.0.1");
    for (const auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buf;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(16 * 1024 * 1024);
    bhttp::read(stream, buf, parser);
    auto& res = parser.get();
    Reply r;
    r.status = static_cast<int>(res.result_int());
    r.body = res.body();
    for (const auto& f : res) {
        std::string name(f.name_string());
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(f.value());
    }
    beast::error_code ec;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    return r;
}

std::string call_raw(std::uint16_t port, const std::string& bytes) {
    asio::io_context io;
    asio::ip::tcp::socket sock(io);
    sock.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    asio::write(sock, asio::buffer(bytes));
    std::string out;
    beast::error_code ec;
    for (;;) {
        char buf[4096];
        auto n = sock.read_some(asio::buffer(buf), ec);
        if (ec) break;
        out.append(buf, n);
    }
    return out;
}

std::string basic(const std::string& user) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = user + ":", out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[v & 63] : '=';
    }
    return "Basic " + out;
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

std::string get_nonce(const TestServer& s) {
    auto r = call(s.port, "POST", "/v2/rpc/getnonce?http_key=" + s.settings.http_key + "&unwrap=", "");
    EXPECT_EQ(r.status, 200) << r.body;
    return r.body;
}

std::map<std::string, std::string> eip1193_vars(const Wallet& w, const std::string& domain, const std::string& nonce,
                                                const std::string& account_id) {
    const auto msg = eth::build_siwe_message(eth::eip1193_siwe(domain, account_id, nonce));
    return {{"aud", std::string(eth::kEip1193Uri)},
            {"domain", domain},
            {"statement", std::string(eth::kEip1193Statement)},
            {"iat", std::string(eth::kEip1193IssuedAt)},
            {"nonce", nonce},
            {"signature", eth::sign_personal(w.key, msg)}};
}

std::map<std::string, std::string> pairing_vars(const Wallet& w, const std::string& origin, const std::string& nonce) {
    eth::SiweMessage m;
    m.domain = origin;
    m.address = w.address;
    m.statement = "This is a text to client";
    m.uri = "https://" + origin + "/login";
    m.nonce = nonce;
    m.issued_at = "2026-12-23T03:30:00.000Z";
    return {{"aud", m.uri},         {"domain", m.domain}, {"statement", m.statement},
            {"iat", m.issued_at},   {"nonce", nonce},     {"signature", eth::sign_personal(w.key, eth::build_siwe_message(m))}};
}

Reply authenticate(const TestServer& s, const std::string& id, const std::map<std::string, std::string>& vars,
                   const std::string& query) {
    nlohmann::json body = {{"id", id}, {"vars", vars}};
    return call(s.port, "POST", "/v2/account/authenticate/custom" + query, body.dump(),
                {{"Authorization", basic(s.settings.server_key)}, {"Content-Type", "application/json"}});
}

Player sign_in(const TestServer& s) {
    Player p;
    auto r = authenticate(s, p.wallet.address, eip1193_vars(p.wallet, "kivo.local", get_nonce(s), p.wallet.address));
    EXPECT_EQ(r.status, 200) << r.body;
    if (r.status == 200) {
        auto j = r.json();
        p.token = j["token"];
        p.refresh_token = j["refresh_token"];
        p.user_id = verify_token(p.token, s.settings.session_key, 0).claims.uid;
    }
    return p;
}

Reply rpc(const TestServer& s, const std::string& id, const std::string& token, const std::string& payload) {
    return call(s.port, "POST", "/v2/rpc/" + id, nlohmann::json(payload).dump(), {{"Authorization", bearer(token)}});
}

}  // namespace kivo::server::test

/*
 * Answers JSON-RPC requests for a single Ethereum key, asking the owner through the approver
 * callback before revealing the address to an app or signing. Wallet::handle parses a body and
 * passes each request to Impl::one, which validates the envelope and dispatches through
 * Impl::call. Failures thrown during dispatch become error replies, while approval results arrive
 * later through a reply callback. Sign-in by URI spans several calls that share the pairings map:
 * wc_authRequest creates an entry, wc_pair opens it and asks the owner, and wc_authStatus polls
 * for the outcome. Entries age out by a lazy sweep, not a timer.
 */
#include "walletd/wallet.hpp"

#include <ctime>
#include <map>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "common/json_depth.hpp"

namespace kivo::walletd {
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Thrown by the method handlers and turned into a JSON-RPC error by Impl::one. It does not derive
// from std::exception, so it needs its own catch clause there.
struct RpcFailure {
    int code;
    std::string message;
};

// Logs and error texts show a topic's first characters only: with the full topic anyone could
// follow the pairing.
std::string short_topic(std::string_view topic) {
    return topic.size() <= 8 ? std::string(topic) : std::string(topic.substr(0, 8)) + "...";
}

// Comparison whose time does not depend on where equal-length texts differ.
bool same_text(std::string_view a, std::string_view b) {
    unsigned char diff = 0;
    // The loop is bounded by a.size() alone, so callers must compare lengths first; auth_status
    // does. Differences are OR-ed together instead of returning at the first one, which keeps the
    // time independent of the position.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// Pass a null id when the request's own id could not be read, as for a parse error.
json error_body(const json& id, int code, std::string_view message) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// Two digits come out per byte: 8 bytes give a 16-digit nonce, 32 bytes a 64-digit topic or
// symKey.
std::string random_hex(size_t bytes) {
    std::vector<uint8_t> b(bytes);
    engine::eth::random_bytes(b);
    return engine::eth::to_hex(b, false);
}

std::string rfc3339_now() {
    std::time_t t = std::time(nullptr);
    // UTC through gmtime_r, to match the literal Z in the format. With a four-digit year the text
    // takes 20 characters, well within the buffer.
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Upper-case digits are refused, and so is a 0x prefix, since x is not a hex digit.
bool is_lower_hex(std::string_view s, size_t len) {
    if (s.size() != len) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char above 0x7F can be, hence
    // the cast to unsigned char.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Must run before a handler indexes params: operator[] on a const json array does no bounds check.
// An object passes the envelope check in one() but is refused here with "got no array".
const json& array_params(const json& params, size_t count, std::string_view method, std::string_view shape) {
    if (!params.is_array() || params.size() != count)
        throw RpcFailure{rpc_error::kInvalidParams, std::string(method) + " takes " + std::to_string(count) +
                                                        " params " + std::string(shape) + ", got " +
                                                        (params.is_array() ? std::to_string(params.size())
                                                                           : std::string("no array"))};
    return params;
}

// A text field of the auth request that goes into the signed message verbatim: one line, bounded.
std::string message_field(const json& req, const char* name, bool required) {
    auto it = req.find(name);
    // An explicit null counts as absent. An optional field then yields an empty string, so callers
    // cannot tell absent, null and "" apart.
    if (it == req.end() || it->is_null()) {
        if (required) throw RpcFailure{rpc_error::kInvalidParams, std::string("auth request lacks \"") + name + "\""};
        return {};
    }
    if (!it->is_string()) throw RpcFailure{rpc_error::kInvalidParams, std::string("\"") + name + "\" must be a string"};
    std::string v = it->get<std::string>();
    if (required && v.empty()) throw RpcFailure{rpc_error::kInvalidParams, std::string("\"") + name + "\" is empty"};
    // The limit is in bytes, not characters: 1024 passes, 1025 is refused.
    if (v.size() > 1024) throw RpcFailure{rpc_error::kInvalidParams, std::string("\"") + name + "\" is too long"};
    // A line break would let the requester forge extra lines of the signed message.
    if (v.find_first_of("\r\n") != std::string::npos)
        throw RpcFailure{rpc_error::kInvalidParams, std::string("\"") + name + "\" must not contain line breaks"};
    return v;
}

// Texts from the wire may carry invalid UTF-8 into error messages; never let that throw.
std::string to_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::string format_pairing_uri(const PairingUri& p) {
    // An empty relay_protocol is written as irn, so the URI carries a value there even if the
    // caller set none.
    return "wc:" + p.topic + "@2?relay-protocol=" + (p.relay_protocol.empty() ? "irn" : p.relay_protocol) +
           "&symKey=" + p.sym_key;
}

// Splits the URI in place by trimming a view from the front, then copies the parts out.
// "wc:ab@2?relay-protocol=irn&symKey=cd" gives topic "ab", version "2", then the two pairs.
// Unknown keys and pairs without "=" are skipped, a repeated key keeps its last value, and nothing
// is percent-decoded. The symKey only has to be non-empty here; pair() checks its form.
std::optional<PairingUri> parse_pairing_uri(std::string_view uri) {
    if (uri.substr(0, 3) != "wc:") return std::nullopt;
    uri.remove_prefix(3);
    auto at = uri.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    PairingUri p;
    p.topic = uri.substr(0, at);
    uri.remove_prefix(at + 1);
    auto q = uri.find('?');
    // Without a "?" q is npos and substr yields the whole rest, so "wc:ab@2" passes the version
    // comparison and needs the second test to be refused.
    if (uri.substr(0, q) != "2" || q == std::string_view::npos) return std::nullopt;
    uri.remove_prefix(q + 1);
    while (!uri.empty()) {
        auto amp = uri.find('&');
        auto kv = uri.substr(0, amp);
        auto eq = kv.find('=');
        if (eq != std::string_view::npos) {
            auto k = kv.substr(0, eq), v = kv.substr(eq + 1);
            if (k == "symKey") p.sym_key = v;
            if (k == "relay-protocol") p.relay_protocol = v;
        }
        // Leave before the remove_prefix below: npos + 1 wraps to 0, so the last pair would be
        // parsed forever.
        if (amp == std::string_view::npos) break;
        uri.remove_prefix(amp + 1);
    }
    if (p.sym_key.empty()) return std::nullopt;
    return p;
}

std::string pair_request_body(std::string_view uri) {
    // The inner braces around uri make a one-element array, the [uri] shape that pair() requires.
    return to_text({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "wc_pair"}, {"params", {uri}}});
}

std::string read_pair_reply(std::string_view body) {
    auto j = common::parse_json_bounded<json>(body);
    if (j.is_discarded() || !j.is_object()) throw std::runtime_error("the reply is not a JSON-RPC object");
    // The error is examined before the result, and a null error counts as none. An error object
    // with a missing or mistyped code or message still gives a readable exception, using code 0
    // and the text "error".
    if (auto e = j.find("error"); e != j.end() && !e->is_null()) {
        if (!e->is_object()) throw std::runtime_error(to_text(*e));
        const auto code = e->contains("code") && (*e)["code"].is_number_integer() ? (*e)["code"].get<int>() : 0;
        const auto message = e->contains("message") && (*e)["message"].is_string() ? (*e)["message"].get<std::string>()
                                                                                    : std::string("error");
        throw std::runtime_error(message + " (code " + std::to_string(code) + ")");
    }
    auto r = j.find("result");
    if (r == j.end() || !r->is_object() || !r->contains("topic") || !(*r)["topic"].is_string())
        throw std::runtime_error("the reply names no pairing topic");
    return (*r)["topic"].get<std::string>();
}

// The state behind Wallet. It has to be owned by a shared_ptr, because ask() calls
// weak_from_this() to tie pending approvals to its lifetime.
struct Wallet::Impl : std::enable_shared_from_this<Impl> {
    // Declared before address on purpose: members are initialised in declaration order, and the
    // constructor derives address from the key already moved in here.
    engine::eth::PrivateKey key;
    std::string address;
    Approver approver;
    WalletOptions options;
    // Set once the owner approves eth_requestAccounts and not cleared afterwards, so later account
    // requests are answered without asking again.
    bool connected = false;

    // One sign-in attempt. It starts Pending, becomes Seen when wc_pair opens it, and ends
    // Approved or Rejected by the owner's answer. It stays in the map after that, so the requester
    // can poll the result until the entry expires.
    struct Pairing {
        std::string sym_key;
        engine::eth::SiweMessage request;  // address and issued-at are filled in when the wallet signs
        std::string chain_id;      // CAIP-2, "eip155:1"
        std::string app;           // the requester's own name, shown when asking
        // Taken from the steady clock, so changes to the system time do not shorten or extend a
        // pairing. Opening or approving it does not renew it.
        Clock::time_point created;
        // The order matters: auth_status uses the numeric value as an index into its table of
        // status names.
        enum class State { Pending, Seen, Approved, Rejected } state = State::Pending;
        json response;  // CACAO once approved
    };
    // Keyed by topic. References to entries survive insertions but not the erasure of their own
    // entry, so code that runs after an approval must look the topic up again.
    std::map<std::string, Pairing> pairings;

    Impl(engine::eth::PrivateKey k, Approver a, WalletOptions o)
        : key(std::move(k)), address(engine::eth::address_of(key)), approver(std::move(a)), options(o) {}

    using Reply = std::function<void(json result_or_error, bool is_error)>;

    // Called from auth_request() and find(), so stale entries stay in memory until one of those
    // runs. With a limit of 600 seconds an entry aged exactly 600 is kept. erase() returns the
    // next iterator, which keeps the loop valid.
    void expire() {
        auto now = Clock::now();
        for (auto it = pairings.begin(); it != pairings.end();)
            it = now - it->second.created > options.pairing_ttl ? pairings.erase(it) : std::next(it);
    }

    // Passes a request to the approver and runs then with the answer. Only a weak pointer is held
    // while waiting, so an answer that arrives after the Wallet is destroyed does nothing. The
    // lock keeps Impl alive while then runs, which is why continuations may capture a raw this.
    void ask(ApprovalRequest req, std::function<void(bool)> then) {
        std::weak_ptr<Impl> weak = weak_from_this();
        approver(req, [weak, then = std::move(then)](bool ok) {
            if (auto self = weak.lock()) then(ok);
        });
    }

    // Serves both as a JSON-RPC error and as the "error" field inside a successful wc_authStatus
    // result.
    static json rejected() { return {{"code", rpc_error::kUserRejected}, {"message", "User rejected the request."}}; }

    // Runs one call; reply is called exactly once, now or after an approval.
    void call(const std::string& method, const json& params, Reply reply) {
        // Two notations for the same chain: eth_chainId answers in 0x-hex, net_version in decimal.
        if (method == "eth_chainId") return reply("0x1", false);
        if (method == "net_version") return reply("1", false);
        // Before a connection is approved this yields an empty array, not an error, and it does
        // not prompt the owner.
        if (method == "eth_accounts") return reply(connected ? json::array({address}) : json::array(), false);
        if (method == "eth_requestAccounts") {
            if (connected) return reply(json::array({address}), false);
            return ask({ApprovalRequest::Kind::Connect, "An app asks to see your address " + address, ""},
                       [this, reply](bool ok) {
                           if (!ok) return reply(rejected(), true);
                           connected = true;
                           spdlog::info("eth_requestAccounts approved");
                           reply(json::array({address}), false);
                       });
        }
        if (method == "personal_sign") return personal_sign(params, std::move(reply));
        if (method == "wc_authRequest") return reply(auth_request(params), false);
        if (method == "wc_pair") return reply(pair(params), false);
        if (method == "wc_authStatus") return reply(auth_status(params), false);
        throw RpcFailure{rpc_error::kMethodNotFound, "method not found: " + method};
    }

    void personal_sign(const json& params, Reply reply) {
        array_params(params, 2, "personal_sign", "[message, address]");
        if (!params[0].is_string() || !params[1].is_string())
            throw RpcFailure{rpc_error::kInvalidParams, "personal_sign params must be strings [message, address]"};
        // Copies, because params may be gone by the time the owner answers. If both texts are
        // addresses no swap happens and the second one is the account.
        std::string message = params[0], account = params[1];
        // Some clients send [address, message]; take the address from whichever side is one.
        if (engine::eth::is_address(message) && !engine::eth::is_address(account)) std::swap(message, account);
        if (!engine::eth::is_address(account))
            throw RpcFailure{rpc_error::kInvalidParams, "personal_sign: \"" + account + "\" is not an address"};
        // Until the owner approved a connection, no reply or error tells which address this is.
        if (lower(account) != lower(address))
            throw RpcFailure{rpc_error::kUnauthorized,
                             "unknown account " + account + (connected ? "; this wallet holds " + address : std::string())};
        // A 0x-hex message is the bytes it encodes, otherwise the UTF-8 text itself.
        if (message.size() >= 2 && message[0] == '0' && message[1] == 'x') {
            // Decoding comes before the approval, so the owner is shown the decoded bytes:
            // "0x6869" is shown and signed as "hi". A 0x prefix followed by something other than
            // hex is an error, not plain text.
            auto bytes = engine::eth::from_hex(message);
            if (!bytes) throw RpcFailure{rpc_error::kInvalidParams, "personal_sign: message is 0x-prefixed but not hex"};
            message.assign(bytes->begin(), bytes->end());
        }
        // The continuation holds its own copy of the message, so the bytes signed are the same
        // ones put in the approval request.
        ask({ApprovalRequest::Kind::Sign, "An app asks you to sign a message with " + address, message},
            [this, message, reply](bool ok) {
                if (!ok) {
                    spdlog::info("personal_sign rejected");
                    return reply(rejected(), true);
                }
                spdlog::info("personal_sign approved ({} bytes)", message.size());
                reply(engine::eth::sign_personal(key, message), false);
            });
    }

    // Stores a Pending entry and returns its topic and URI at once, without asking the owner. The
    // entry is inserted only after every check has passed, so a refused request leaves nothing
    // behind.
    json auth_request(const json& params) {
        array_params(params, 1, "wc_authRequest", "[{aud, domain, chainId, nonce, type, statement}]");
        const json& r = params[0];
        if (!r.is_object()) throw RpcFailure{rpc_error::kInvalidParams, "wc_authRequest takes one object"};
        // Sweep first, so expired entries do not count toward the limit. Approved and rejected
        // entries that have not expired do count.
        expire();
        if (pairings.size() >= options.max_pairings)
            throw RpcFailure{rpc_error::kBusy, "too many sign-in requests are waiting; try again later"};
        Pairing p;
        p.request.uri = message_field(r, "aud", true);
        p.request.domain = message_field(r, "domain", true);
        p.request.statement = message_field(r, "statement", false);
        // A request without a nonce gets one of the wallet's own, as wallets do: the signed
        // message always carries one.
        p.request.nonce = message_field(r, "nonce", false);
        if (p.request.nonce.empty()) p.request.nonce = random_hex(8);
        std::string type = message_field(r, "type", false);
        if (!type.empty() && type != "eip4361")
            throw RpcFailure{rpc_error::kInvalidParams, "unsupported auth type \"" + type + "\"; only eip4361"};
        p.chain_id = message_field(r, "chainId", true);
        // rfind with position 0 tests for the prefix only. The prefix is 7 characters long, so a
        // size of 7 means no chain follows it: "eip155:" is refused, "eip155:1" accepted.
        if (p.chain_id.rfind("eip155:", 0) != 0 || p.chain_id.size() == 7)
            throw RpcFailure{rpc_error::kInvalidParams, "chainId must be an eip155 chain such as \"eip155:1\""};
        p.request.chain_id = engine::eth::chain_reference(p.chain_id);
        for (char c : p.request.nonce)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                throw RpcFailure{rpc_error::kInvalidParams, "nonce must be alphanumeric"};
        // The name only serves the approval title, so missing or mistyped metadata leaves it empty
        // instead of failing the request. It is cut to 128 bytes.
        if (auto md = r.find("metadata"); md != r.end() && md->is_object()) {
            auto name = md->find("name");
            if (name != md->end() && name->is_string()) p.app = name->get<std::string>().substr(0, 128);
        }
        p.sym_key = random_hex(32);
        p.created = Clock::now();
        std::string topic = random_hex(32);
        // Built before p is moved into the map, since the move may leave p.sym_key empty.
        std::string uri = format_pairing_uri({topic, p.sym_key, "irn"});
        pairings.emplace(topic, std::move(p));
        spdlog::info("auth request published on topic {}", short_topic(topic));
        return {{"topic", topic}, {"uri", uri}};
    }

    // Sweeps before looking up, so an expired topic is reported as unknown just like one that
    // never existed. The reference is valid only until the entry is erased; do not keep it across
    // an approval.
    Pairing& find(const std::string& topic) {
        expire();
        auto it = pairings.find(topic);
        if (it == pairings.end()) throw RpcFailure{rpc_error::kUnknownTopic, "unknown pairing topic " + short_topic(topic)};
        return it->second;
    }

    // Opens a pairing from its URI and asks the owner to sign in. The reply is "seen" whatever the
    // owner decides; the decision is read through auth_status().
    json pair(const json& params) {
        array_params(params, 1, "wc_pair", "[uri]");
        if (!params[0].is_string()) throw RpcFailure{rpc_error::kInvalidParams, "wc_pair takes the pairing URI text"};
        auto uri = parse_pairing_uri(params[0].get<std::string>());
        if (!uri) throw RpcFailure{rpc_error::kInvalidParams, "not a pairing URI (wc:<topic>@2?relay-protocol=irn&symKey=<hex>)"};
        Pairing& p = find(uri->topic);
        // The parser accepts any non-empty symKey, so its form is checked here: 32 bytes as 64
        // lower-case digits. A mismatch leaves the entry Pending, and the correct URI can still
        // open it.
        if (!is_lower_hex(uri->sym_key, 64) || uri->sym_key != p.sym_key)
            throw RpcFailure{rpc_error::kUnknownTopic, "pairing URI does not match topic " + short_topic(uri->topic)};
        if (p.state != Pairing::State::Pending)
            throw RpcFailure{rpc_error::kInvalidParams, "pairing " + short_topic(uri->topic) + " was already opened"};
        // Set before ask(), because the approver may answer during that call and its final state
        // must not be overwritten with Seen. It also makes a second wc_pair for the topic fail, so
        // the owner is asked once per pairing.
        p.state = Pairing::State::Seen;
        p.request.address = address;
        // Address and time are stored in the entry, not just used for the message: the response
        // repeats them later, and they must equal what was signed.
        p.request.issued_at = rfc3339_now();
        std::string message = engine::eth::build_siwe_message(p.request);
        spdlog::info("pairing {} opened", short_topic(uri->topic));
        std::string topic = uri->topic;
        std::string title = "Sign in to " + p.request.domain + (p.app.empty() ? "" : " (" + p.app + ")") + " with " + address;
        ask({ApprovalRequest::Kind::SignIn, title, message},
            [this, topic, message](bool ok) {
                // Plain map lookup instead of find(): that one throws for a missing topic, and
                // this may run long after the request's try block has ended.
                auto it = pairings.find(topic);
                if (it == pairings.end()) return;  // expired while the user decided
                Pairing& p = it->second;
                if (!ok) {
                    p.state = Pairing::State::Rejected;
                    spdlog::info("sign-in on topic {} rejected", short_topic(topic));
                    return;
                }
                const auto& m = p.request;
                // The header h names the format, p repeats the fields of the signed message, and s
                // holds the signature over the text the owner was shown. The issuer joins prefix,
                // chain and address, so chain "eip155:1" gives "did:pkh:eip155:1:" followed by the
                // address.
                p.response = {{"h", {{"t", "eip4361"}}},
                              {"p",
                               {{"iss", "did:pkh:" + p.chain_id + ":" + m.address},
                                {"aud", m.uri},
                                {"domain", m.domain},
                                {"statement", m.statement},
                                {"version", m.version},
                                {"nonce", m.nonce},
                                {"iat", m.issued_at}}},
                              {"s", {{"t", "eip191"}, {"s", engine::eth::sign_personal(key, message)}}}};
                p.state = Pairing::State::Approved;
                spdlog::info("sign-in on topic {} signed", short_topic(topic));
            });
        return {{"topic", topic}, {"status", "seen"}};
    }

    json auth_status(const json& params) {
        array_params(params, 2, "wc_authStatus", "[topic, proof]");
        if (!params[0].is_string() || !params[1].is_string())
            throw RpcFailure{rpc_error::kInvalidParams, "wc_authStatus takes [topic, proof] as texts"};
        const std::string topic = params[0].get<std::string>();
        Pairing& p = find(topic);
        // The answer carries a signed sign-in: only the requester, who holds the symKey, gets it.
        // A wrong proof reads as an unknown topic, so it does not even confirm the topic exists.
        const auto proof = engine::eth::pairing_status_proof(p.sym_key, topic);
        const std::string& given = params[1].get_ref<const std::string&>();
        // The length test has to come before same_text, which reads both texts up to the length of
        // the first. A missing proof value is refused in the same way as a wrong one.
        if (!proof || given.size() != proof->size() || !same_text(given, *proof))
            throw RpcFailure{rpc_error::kUnknownTopic, "unknown pairing topic " + short_topic(topic)};
        static const char* names[] = {"pending", "seen", "approved", "rejected"};
        // All four fields are present in every state, with null where there is nothing to report.
        // Reading does not consume the answer, so repeated polls get the same one until the entry
        // expires.
        json out = {{"status", names[static_cast<int>(p.state)]},
                    {"seen", p.state != Pairing::State::Pending},
                    {"response", nullptr},
                    {"error", nullptr}};
        if (p.state == Pairing::State::Approved) out["response"] = p.response;
        if (p.state == Pairing::State::Rejected) out["error"] = rejected();
        return out;
    }

    // One request object; reply gets the response object, or null for a notification.
    void one(const json& req, std::function<void(json)> reply) {
        // Stays null until a valid id has been read, so an error raised before that point is
        // answered with a null id.
        json id = nullptr;
        bool notification = false;
        try {
            if (!req.is_object()) throw RpcFailure{rpc_error::kInvalidRequest, "a request must be a JSON object"};
            if (auto it = req.find("id"); it != req.end()) {
                if (!(it->is_string() || it->is_number() || it->is_null()))
                    throw RpcFailure{rpc_error::kInvalidRequest, "\"id\" must be a string, a number or null"};
                id = *it;
            } else {
                // Only an absent id makes a notification; "id": null still gets a reply. A
                // notification is executed like any other call, approval included, and just its
                // answer is dropped.
                notification = true;
            }
            // Checked after the id so that this error can carry it. A missing member reads as null
            // and fails the comparison as well.
            if (req.value("jsonrpc", json()) != "2.0")
                throw RpcFailure{rpc_error::kInvalidRequest, "\"jsonrpc\" must be \"2.0\""};
            auto m = req.find("method");
            if (m == req.end() || !m->is_string()) throw RpcFailure{rpc_error::kInvalidRequest, "\"method\" must be a string"};
            json params = req.value("params", json::array());
            if (!params.is_array() && !params.is_object())
                throw RpcFailure{rpc_error::kInvalidRequest, "\"params\" must be an array or an object"};
            std::string method = *m;
            // May run after one() has returned, so it captures copies of id, method and reply. By
            // then the catch clauses below no longer apply, and a refusal has to come in through
            // is_error.
            call(method, params, [id, notification, reply, method](json v, bool is_error) {
                if (notification) return reply(nullptr);
                if (is_error) {
                    spdlog::info("{} -> error {}", method, v.value("code", 0));
                    return reply({{"jsonrpc", "2.0"}, {"id", id}, {"error", v}});
                }
                reply({{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(v)}});
            });
        } catch (const RpcFailure& f) {
            spdlog::info("request rejected: {} ({})", f.message, f.code);
            reply(notification ? json(nullptr) : error_body(id, f.code, f.message));
        } catch (const std::exception& e) {
            spdlog::error("internal error: {}", e.what());
            reply(notification ? json(nullptr) : error_body(id, rpc_error::kInternal, e.what()));
        }
    }
};

Wallet::Wallet(engine::eth::PrivateKey key, Approver approver, WalletOptions options)
    : impl_(std::make_shared<Impl>(std::move(key), std::move(approver), options)) {}
Wallet::~Wallet() = default;

const std::string& Wallet::address() const { return impl_->address; }

// Parses one body and calls done once all of its requests are answered. A single request yields a
// single object; a batch yields an array, or an empty text when it held only notifications.
void Wallet::handle(std::string_view body, std::function<void(std::string)> done) {
    // The nesting is checked on the raw text, before json::parse builds anything from it.
    if (!common::json_depth_ok(body)) {
        spdlog::info("refused a JSON-RPC body nested deeper than {} levels", common::kMaxJsonDepth);
        return done(to_text(error_body(nullptr, rpc_error::kParse,
                                       "parse error: nested deeper than " + std::to_string(common::kMaxJsonDepth) + " levels")));
    }
    json req;
    try {
        req = json::parse(body);
    } catch (const json::exception& e) {  // out_of_range too: a number past a double (1e999)
        spdlog::info("malformed JSON-RPC body: {}", e.what());
        return done(to_text(error_body(nullptr, rpc_error::kParse, std::string("parse error: ") + e.what())));
    }
    if (!req.is_array()) {
        return impl_->one(req, [done](json r) { done(r.is_null() ? std::string() : to_text(r)); });
    }
    // An empty batch is answered with one error object, not an array. Without this return the loop
    // below would not run and done would never be called.
    if (req.empty()) return done(to_text(error_body(nullptr, rpc_error::kInvalidRequest, "empty batch")));
    struct Batch {
        std::vector<json> replies;
        size_t left;
    };
    // Shared by the callbacks of all requests in the batch, because some may finish only after
    // handle() has returned. left starts at the full count before the first request runs, so
    // immediate replies cannot complete the batch early.
    auto batch = std::make_shared<Batch>(Batch{std::vector<json>(req.size()), req.size()});
    for (size_t i = 0; i < req.size(); ++i) {
        impl_->one(req[i], [batch, i, done](json r) {
            // Each reply goes into the slot of its request, so the output keeps request order even
            // if approvals finish out of order. With three requests, left goes 2, 1, 0 and only
            // the last reply continues. Notifications leave null slots, which are skipped.
            batch->replies[i] = std::move(r);
            if (--batch->left) return;
            json out = json::array();
            for (auto& x : batch->replies)
                if (!x.is_null()) out.push_back(std::move(x));
            done(out.empty() ? std::string() : to_text(out));
        });
    }
}

}  // namespace kivo::walletd

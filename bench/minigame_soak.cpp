// kivo-minigame-soak: bots play Memory games and Training fights through kivo-lossy-proxy
// against one kivo-server, the way the client does: after a refused or lost call they read the
// game's state (rpcGetMemoryState / rpcGetTrainingState) and go on from it. Each bot signs in
// straight at the server and checks its coins there around every game, so a win paid twice or
// not at all is seen.
//
//   kivo-minigame-soak --server PORT --proxy PORT [--bots 32] [--games 10000] [--seconds 600]
//                      [--game-seconds 60]
// Prints "soak: games=N memory=M fights=F stalled=S won=W paid_once=P paid_wrong=X requests=R
// failures=E seconds=T" and exits 0 when nothing stalled and every win was paid exactly once.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/eth/eth.hpp"
#include "tests/support/http_lite.hpp"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs bot threads that sign in and then alternate card games and fights until time or the shared
// game count runs out, comparing each bot's coins before and after a game with the reward the
// server reported. Moves and state reads go through the proxy port, sign-in and coin reads through
// the server port. The game loops read the server's state again before each move, so a lost reply
// needs no recovery of its own. Options are filled in before the threads start and only read
// afterwards; the results are atomic counters that main prints after the joins.
struct Options {
    std::uint16_t server = 0, proxy = 0;
    int bots = 32;
    long games = 10000;
    double seconds = 600, game_seconds = 60;
    std::string server_key = "defaultkey", http_key = "defaulthttpkey", domain = "kivo.local";
};
Options o;

// started counts games claimed, not finished: each bot adds one before it compares with the limit,
// so it can pass o.games. The totals printed come from memory_games and fights.
std::atomic<long> started{0}, memory_games{0}, fights{0}, stalled{0}, won{0}, paid_once{0}, paid_wrong{0};
std::atomic<long> requests{0}, failures{0};
// Keeps the bots' stderr lines apart; the counters are atomic and do not depend on it.
std::mutex report_mutex;

// Three bytes form 24 bits, read out as four 6-bit indexes into the alphabet, and missing bytes
// become '='. "defaultkey:" has 11 bytes, so its last group holds two and the 16 characters end in
// one '='.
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

// One keep-alive connection that reconnects after any failure.
struct Link {
    explicit Link(std::uint16_t p) : port(p) {}
    std::uint16_t port;
    int fd = -1;
    // Made for one descriptor, so drop clears both together and post makes a new reader with each
    // new connection.
    std::unique_ptr<kivo::lite::Reader> reader;
    ~Link() { drop(); }
    void drop() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        reader.reset();
    }
    // The reply, or nothing on a lost connection.
    std::optional<kivo::lite::Message> post(const std::string& target, const std::string& auth, const std::string& body) {
        if (fd < 0) {
            fd = kivo::lite::connect_to("127.0.0.1", port, 10);
            if (fd < 0) return std::nullopt;
            reader = std::make_unique<kivo::lite::Reader>(fd);
        }
        std::string r = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!auth.empty()) r += "Authorization: " + auth + "\r\n";
        r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        if (!kivo::lite::write_all(fd, r)) {
            drop();
            return std::nullopt;
        }
        // No reply does not tell whether the server acted, so the request is not sent again here;
        // the caller has to decide. Dropping the connection keeps a late answer from being taken
        // for the next request's.
        auto m = reader->next();
        if (!m) drop();
        return m;
    }
};

// With neither flag set the server did answer, but with a status other than 200: the call was
// refused.
struct Result {
    bool ok = false;       // a 200 reply
    bool lost = false;     // no reply at all
    std::string payload;
};

struct Bot {
    // Both links copy their port from o when the bot is made, so a Bot must not be created before
    // the options are parsed.
    Link direct{o.server};
    Link lossy{o.proxy};
    std::string token;

    // Fetches a nonce, signs a message holding it with a fresh key and trades the signature for
    // the token that call sends. The vars must carry the same domain and nonce as the signed
    // message. A new key per bot gives each its own address, so one bot's coins do not disturb
    // another's check.
    bool sign_in() {
        auto nonce = direct.post("/v2/rpc/getnonce?http_key=" + o.http_key + "&unwrap=", "", "");
        if (!nonce || nonce->status() != 200) return false;
        const auto key = engine::eth::PrivateKey::generate();
        const auto address = engine::eth::address_of(key);
        const auto msg = engine::eth::build_siwe_message(engine::eth::eip1193_siwe(o.domain, address, nonce->body));
        json body = {{"id", address},
                     {"vars",
                      {{"aud", engine::eth::kEip1193Uri},
                       {"domain", o.domain},
                       {"statement", engine::eth::kEip1193Statement},
                       {"iat", engine::eth::kEip1193IssuedAt},
                       {"nonce", nonce->body},
                       {"signature", engine::eth::sign_personal(key, msg)}}}};
        auto auth = direct.post("/v2/account/authenticate/custom?create=true&", "Basic " + base64(o.server_key + ":"), body.dump());
        if (!auth || auth->status() != 200) return false;
        token = json::parse(auth->body)["token"].get<std::string>();
        return true;
    }
    Result call(Link& link, const std::string& id, const std::string& payload = "") {
        ++requests;
        // The payload travels as a JSON string, not as an object: {"a":1} is sent as "{\"a\":1}"
        // and an empty payload as a pair of quotes. The reply's payload is a string as well, which
        // is why callers parse it a second time.
        auto m = link.post("/v2/rpc/" + id, "Bearer " + token, json(payload).dump());
        Result r;
        if (!m) {
            r.lost = true;
            ++failures;
            return r;
        }
        if (m->status() != 200) {
            ++failures;
            return r;
        }
        try {
            r.payload = json::parse(m->body).value("payload", "");
            r.ok = true;
        } catch (const std::exception&) {
            r.lost = true;  // a reply cut half-way
            ++failures;
        }
        return r;
    }
    Result move(const std::string& id, const std::string& payload = "") { return call(lossy, id, payload); }
    // Reads the balance on the direct link, trying up to five times. With no value after that,
    // run_bot counts the game as paid wrong, since it cannot be checked.
    std::optional<long long> coins() {
        for (int i = 0; i < 5; ++i) {
            auto r = call(direct, "rpcGetSoftValuta");
            if (r.ok) return json::parse(r.payload)["coins"].get<long long>();
        }
        return std::nullopt;
    }
    // Goes through the proxy like a move, so it may come back empty; the game loops then simply
    // ask again.
    std::optional<json> state(const char* id) {
        auto r = move(id);
        if (!r.ok) return std::nullopt;
        try {
            return json::parse(r.payload);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    // A game ends won or lost; nullopt when it stalled. The reward paid on a win comes back.
    std::optional<long long> memory() {
        std::map<int, int> known;  // card -> face, this stage
        int stage_seen = -1;
        bool started_game = false;
        // The double seconds are cast to the clock's own tick so that the sum is a time point of
        // Clock. Running past this moment is what counts as a stall.
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.game_seconds));
        while (Clock::now() < end) {
            if (!started_game) {
                auto r = move("startmemoryrpc");
                if (r.ok && r.payload == "true") started_game = true;
                continue;  // a lost reply: the state tells whether it started
            }
            auto st = state("rpcGetMemoryState");
            if (!st) continue;
            const std::string game = (*st)["Game"];
            if (game == "won") return (*st)["Reward"].get<long long>();
            if (game == "lost") return 0;
            if (game == "none") {
                started_game = false;
                continue;
            }
            const int stage = (*st)["Stage"];
            // Faces are remembered for one stage only, since a new deal makes the old ones wrong.
            if (stage != stage_seen) known.clear(), stage_seen = stage;
            if (stage == 0 || (*st)["Cleared"].get<bool>()) {
                // The result is not looked at: the next state read shows whether the stage has
                // begun, and if not the call is made again.
                move("startstagerpc");
                continue;
            }
            std::set<int> done;
            for (const auto& c : (*st)["Matched"]) done.insert(c["Card"].get<int>()), known[c["Card"]] = c["Face"];
            std::vector<int> open;
            // A card whose getcardrpc reply was lost still shows up here with its face, so the bot
            // learns it without turning it again.
            for (const auto& c : (*st)["Open"]) open.push_back(c["Card"]), known[c["Card"]] = c["Face"];
            const int cards = (*st)["NumberRows"].get<int>() * (*st)["NumberColumns"].get<int>();
            // A turned pair has to be checked before another card is taken. If that reply is lost,
            // the next state shows either the pair still open or the outcome.
            if (open.size() == 2) {
                move("checkpaircardsrpc", json{{"FirstCard", open[0]}, {"SecondCard", open[1]}}.dump());
                continue;
            }
            // Finds another unmatched card with the same face, or -1. The card passed in must
            // already be in known, as open cards and those found by walking the map are, or
            // known[card] would add it with face 0.
            auto partner_of = [&](int card) {
                for (auto [c, f] : known)
                    if (c != card && f == known[card] && !done.count(c)) return c;
                return -1;
            };
            // Gives the lowest card not yet seen, leaving out the one already open. Cards are
            // numbered from 0, so a 6x6 stage searches 0 to 35.
            auto unknown = [&](int except) {
                for (int c = 0; c < cards; ++c)
                    if (!known.count(c) && !done.count(c) && c != except) return c;
                for (int c = 0; c < cards; ++c)  // everything seen: any card still in play
                    if (!done.count(c) && c != except) return c;
                return -1;
            };
            // With one card open the bot wants its partner: if card 3 is open and known holds 3
            // and 9 with the same face, it picks 9. With none open it starts a pair it already
            // knows. Otherwise it turns an unseen card to learn its face.
            int pick = -1;
            if (open.size() == 1) {
                pick = partner_of(open[0]);
                if (pick < 0) pick = unknown(open[0]);
            } else {
                for (auto [c, f] : known)
                    if (!done.count(c) && partner_of(c) >= 0) {
                        pick = c;
                        break;
                    }
                if (pick < 0) pick = unknown(-1);
            }
            if (pick < 0) continue;
            auto r = move("getcardrpc", std::to_string(pick));
            if (r.ok) known[pick] = std::stoi(r.payload);
        }
        return std::nullopt;
    }

    // Follows the same start, read state and move loop as memory, with the same results: the
    // reward on a win, 0 on a loss, nullopt when time runs out.
    std::optional<long long> fight() {
        bool started_fight = false;
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.game_seconds));
        while (Clock::now() < end) {
            if (!started_fight) {
                auto r = move("rpcStartGame");
                if (r.ok && r.payload == "true") started_fight = true;
                continue;
            }
            auto st = state("rpcGetTrainingState");
            if (!st) continue;
            const std::string f = (*st)["Fight"];
            if (f == "won") return (*st)["Reward"].get<long long>();
            if (f == "lost") return 0;
            if (f == "none") {
                started_fight = false;
                continue;
            }
            // The bot makes the moves of both sides, so the hand and limit are taken from
            // whichever side has the turn.
            const bool mine = (*st)["Turn"] == "player";
            const auto& hand = (*st)[mine ? "PlayerHand" : "BotHand"];
            const int limit = (*st)[mine ? "PlayerHandLimit" : "BotHandLimit"];
            // A side draws until its hand reaches the limit and then attacks: with a limit of 3,
            // two cards mean a draw and three an attack. The player's side also needs at least one
            // card, so a limit of 0 does not make it attack with an empty hand.
            const bool attack = mine ? !hand.empty() && hand.size() >= static_cast<std::size_t>(limit)
                                     : hand.size() >= static_cast<std::size_t>(limit);
            move(attack ? "rpcAttack" : "rpcTakeCard", mine ? "True" : "False");
        }
        return std::nullopt;
    }
};

void run_bot(int index, Clock::time_point stop) {
    Bot bot;
    bool in = false;
    // Up to 20 tries, 50 ms apart. A bot that never gets in is counted as stalled, which makes the
    // whole run fail.
    for (int i = 0; i < 20 && !(in = bot.sign_in()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!in) {
        std::lock_guard l(report_mutex);
        std::fprintf(stderr, "soak: bot %d could not sign in\n", index);
        ++stalled;
        return;
    }
    // The time is checked only between games, so a bot may go on for about o.game_seconds after
    // stop.
    for (long n = 0; Clock::now() < stop; ++n) {
        // fetch_add returns the value before adding, so with a limit of 10000 the claims 0 to 9999
        // are played and the bot that gets 10000 leaves.
        if (started.fetch_add(1) >= o.games) break;
        // Adding the index makes neighbouring bots begin with different kinds: bot 0 with a Memory
        // game, bot 1 with a fight.
        const bool memory = (n + index) % 2 == 0;
        const auto before = bot.coins();
        const auto reward = memory ? bot.memory() : bot.fight();
        (memory ? memory_games : fights)++;
        // The game was already added to its kind's counter above, so the printed total includes
        // stalled ones.
        if (!reward) {
            ++stalled;
            std::lock_guard l(report_mutex);
            std::fprintf(stderr, "soak: bot %d: a %s stalled\n", index, memory ? "Memory game" : "fight");
            continue;
        }
        const auto after = bot.coins();
        if (*reward > 0) ++won;
        // For a reward of 10, coins going from 120 to 130 are right, while 140 means paid twice
        // and 120 not paid. A lost game has reward 0, so the balance must not move at all.
        if (!before || !after || *after - *before != *reward) {
            ++paid_wrong;
            std::lock_guard l(report_mutex);
            std::fprintf(stderr, "soak: bot %d: %s reward %lld but coins %lld -> %lld\n", index, memory ? "Memory" : "fight",
                         *reward, before.value_or(-1), after.value_or(-1));
        } else if (*reward > 0) {
            ++paid_once;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--server") o.server = static_cast<std::uint16_t>(std::stoi(v));
        else if (a == "--proxy") o.proxy = static_cast<std::uint16_t>(std::stoi(v));
        else if (a == "--bots") o.bots = std::stoi(v);
        else if (a == "--games") o.games = std::stol(v);
        else if (a == "--seconds") o.seconds = std::stod(v);
        else if (a == "--game-seconds") o.game_seconds = std::stod(v);
        else {
            std::fprintf(stderr, "usage: kivo-minigame-soak --server PORT --proxy PORT [--bots N] [--games N] [--seconds S] [--game-seconds S]\n");
            return 64;
        }
    }
    if (!o.server || !o.proxy || o.bots < 1) {
        std::fprintf(stderr, "kivo-minigame-soak: --server and --proxy are required\n");
        return 64;
    }
    const auto t0 = Clock::now();
    const auto stop = t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.seconds));
    std::vector<std::thread> threads;
    for (int i = 0; i < o.bots; ++i) threads.emplace_back(run_bot, i, stop);
    // The counters are final only after these joins, so the totals and the exit code are worked
    // out below them.
    for (auto& t : threads) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const long games = memory_games + fights;
    std::printf("soak: games=%ld memory=%ld fights=%ld stalled=%ld won=%ld paid_once=%ld paid_wrong=%ld requests=%ld failures=%ld seconds=%.1f\n",
                games, memory_games.load(), fights.load(), stalled.load(), won.load(), paid_once.load(), paid_wrong.load(),
                requests.load(), failures.load(), secs);
    // The number of games is part of the verdict: a run that time cut short of o.games exits 1
    // even when each payment was right.
    return stalled == 0 && paid_wrong == 0 && games >= o.games ? 0 : 1;
}

// The Memory area: one game per player, its stages, moves, pairs, score and reward.
#include "backend/game/memory.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/auth/crypto.hpp"
#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/shop.hpp"
#include "backend/game/progress.hpp"
#include "common/json_depth.hpp"

namespace kivo::server {

using json = nlohmann::json;

namespace {

std::int64_t integer_at(const json& obj, const char* key, std::int64_t lo, std::int64_t hi,
                        const std::string& where = "") {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        throw std::runtime_error("memory.json: \"" + where + key + "\" must be an integer");
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi)
        throw std::runtime_error("memory.json: \"" + where + key + "\" must be in " + std::to_string(lo) + ".." +
                                 std::to_string(hi));
    return v;
}

double number_at(const json& obj, const char* key, double lo, double hi) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        throw std::runtime_error(std::string("memory.json: \"") + key + "\" must be a number");
    const double v = it->get<double>();
    // NaN compares false with both bounds, so it needs the isfinite test of its own.
    if (!std::isfinite(v) || v < lo || v > hi)
        throw std::runtime_error(std::string("memory.json: \"") + key + "\" must be in " + std::to_string(lo) +
                                 ".." + std::to_string(hi));
    return v;
}

// A stream of uniform numbers from the game's seed: HMAC-SHA256 blocks keyed by the seed.
class SeededStream {
public:
    // The stage number in the label gives each stage its own sequence from one seed. The closing
    // colon keeps stage 1, block 12 ("stage:1:12") apart from stage 11, block 2 ("stage:11:2").
    SeededStream(const std::string& seed, int stage) : seed_(seed), label_("stage:" + std::to_string(stage) + ":") {}

    // Uniform in [0, n), n > 0, without modulo bias.
    std::uint32_t below(std::uint32_t n) {
        // The largest multiple of n that fits. For n = 10 it is 4294967290: the six values from
        // there up are drawn again, because keeping them would make the remainders 0 to 5 slightly
        // likelier.
        const std::uint32_t limit = UINT32_MAX - UINT32_MAX % n;
        for (;;) {
            const std::uint32_t v = next();
            if (v < limit) return v % n;
        }
    }

private:
    std::uint32_t next() {
        // One 32-byte block yields eight 4-byte numbers. used_ starts at 8, so the first call
        // already makes a block, and the counter gives the next block a different input.
        if (used_ == 8) {
            block_ = hmac_sha256(seed_, label_ + std::to_string(counter_++));
            used_ = 0;
        }
        std::uint32_t v;
        std::memcpy(&v, block_.data() + 4 * used_++, 4);
        return v;
    }

    std::string seed_, label_;
    std::array<unsigned char, 32> block_{};
    int used_ = 8;
    std::uint64_t counter_ = 0;
};

// These numbers are stored in the state column, and the SQL that starts a game writes 0 directly,
// so they must keep their values.
enum class GameState : std::int64_t { Playing = 0, Won = 1 };

// The stored game. Cards are numbered in the client's layout order, 0..rows*columns-1.
struct Game {
    std::string seed;
    int stage = 0;  // 1-based once a stage has started
    GameState state = GameState::Playing;
    std::vector<int> faces;  // the current stage's faces
    // A stage has at most 36 cards, so the bits fit in 64; a larger card limit would have to
    // respect that.
    std::int64_t matched = 0;  // bit i: card i is matched
    int pairs_found = 0;
    int first = -1, second = -1;  // the move in progress; both set = an equal pair awaits its check
    std::int64_t deadline_ms = 0, last_pair_ms = 0;
    std::int64_t score = 0, reward = 0;
    std::int64_t paused_at_ms = 0;   // 0: the clock runs; else when the pause began
    std::int64_t pause_used_ms = 0;  // pause credited to this stage so far
};

std::string faces_text(const std::vector<int>& faces) {
    std::string out;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(faces[i]);
    }
    return out;
}

// The reverse of faces_text: "4,4,7" gives {4, 4, 7}, and the empty text of a game without a
// started stage gives an empty list.
std::vector<int> faces_of(const std::string& text) {
    std::vector<int> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(std::stoi(text.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

constexpr const char* kSelectGame =
    "SELECT seed, stage, state, faces, matched, pairs_found, first_card, second_card, deadline_ms, last_pair_ms, "
    "score, reward, paused_at_ms, pause_used_ms FROM memory_games WHERE user_id = ?";

// Column numbers follow the order of kSelectGame, so both must change together. No row means the
// player has not started a game and gives nullopt.
std::optional<Game> load_game(Transaction& tx, std::string_view user) {
    auto row = tx.query_one(kSelectGame, user);
    if (!row) return std::nullopt;
    Game g;
    g.seed = row->text(0);
    g.stage = static_cast<int>(row->integer(1));
    g.state = row->integer(2) == 1 ? GameState::Won : GameState::Playing;
    g.faces = faces_of(row->text(3));
    g.matched = row->integer(4);
    g.pairs_found = static_cast<int>(row->integer(5));
    g.first = static_cast<int>(row->integer(6));
    g.second = static_cast<int>(row->integer(7));
    g.deadline_ms = row->integer(8);
    g.last_pair_ms = row->integer(9);
    g.score = row->integer(10);
    g.reward = row->integer(11);
    g.paused_at_ms = row->integer(12);
    g.pause_used_ms = row->integer(13);
    return g;
}

// Writes back what a move can change. The seed is left out because it stays fixed for the whole
// game, and this is a plain UPDATE: without a row from startmemoryrpc it stores nothing.
void save_game(Transaction& tx, std::string_view user, const Game& g) {
    tx.exec("UPDATE memory_games SET stage = ?, state = ?, faces = ?, matched = ?, pairs_found = ?, first_card = ?, "
            "second_card = ?, deadline_ms = ?, last_pair_ms = ?, score = ?, reward = ?, paused_at_ms = ?, "
            "pause_used_ms = ? WHERE user_id = ?",
            g.stage, static_cast<std::int64_t>(g.state), faces_text(g.faces), g.matched, g.pairs_found, g.first,
            g.second, g.deadline_ms, g.last_pair_ms, g.score, g.reward, g.paused_at_ms, g.pause_used_ms, user);
}

// Taken from the request's own time, not from the clock, so repeated calls within one RPC agree on
// the instant.
std::int64_t now_ms(const RpcContext& ctx) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now.time_since_epoch()).count();
}

void require_no_payload(std::string_view payload, const char* id) {
    if (!payload.empty()) throw RpcError{3, std::string(id) + " takes no payload"};
}

Game require_game(Transaction& tx, std::string_view user) {
    auto g = load_game(tx, user);
    if (!g) throw RpcError{3, "No Memory game is running; start one first"};
    return *std::move(g);
}

// The pause running now, credited up to what is left of the stage's bound: past it the clock runs.
std::int64_t pause_credit(const MemoryRules& rules, const Game& g, std::int64_t now) {
    if (g.paused_at_ms <= 0) return 0;
    // With a bound of 60 s and 45 s already used, a pause of 20 s is credited 15 s; the stage's
    // clock ran for the other 5. The clamp at 0 covers a time earlier than the start of the pause.
    const std::int64_t left = std::max<std::int64_t>(0, rules.max_pause_ms - g.pause_used_ms);
    return std::clamp<std::int64_t>(now - g.paused_at_ms, 0, left);
}

// Ends a pause: the deadline (and the pair clock of the speed bonus) move by the credited time.
void end_pause(const MemoryRules& rules, Game& g, std::int64_t now) {
    // Without a running pause this does nothing, so the handlers can call it unconditionally. The
    // credit must be computed before paused_at_ms and pause_used_ms change, since pause_credit
    // reads both.
    if (g.paused_at_ms <= 0) return;
    const std::int64_t credit = pause_credit(rules, g, now);
    g.deadline_ms += credit;
    g.last_pair_ms += credit;
    g.pause_used_ms += credit;
    g.paused_at_ms = 0;
}

// Answers questions about a game without changing it. It holds references, so it sees later
// changes to the Game and must not outlive it or the rules.
struct View {
    const MemoryRules& rules;
    const Game& g;
    const MemoryStage* shape() const {
        // Null before the first stage, and also when a stored game's stage lies beyond the stages
        // now configured; the test comes before the indexing for that reason.
        return g.stage >= 1 && g.stage <= static_cast<int>(rules.stages.size()) ? &rules.stages[g.stage - 1] : nullptr;
    }
    bool cleared() const { return shape() && g.pairs_found >= shape()->pairs(); }
    // A stage is lost when its time (plus the grace for the replies' travel) ran out before it was cleared.
    bool timed_out(std::int64_t now) const {
        // With a 30 s stage and 1 s of grace, a move at 30.9 s or at exactly 31 s still counts,
        // and one at 31.1 s is too late.
        return g.state == GameState::Playing && shape() && !cleared() && now > deadline(now) + rules.grace_ms;
    }
    // Adds the credit of a pause still running, which is not yet in deadline_ms. end_pause adds
    // the same amount for good, so ending a pause at a given moment does not change the deadline
    // seen at that moment.
    std::int64_t deadline(std::int64_t now) const { return g.deadline_ms + pause_credit(rules, g, now); }
};

// The checks every move starts with: a stage in play whose time has not run out.
const MemoryStage& require_stage_in_play(const MemoryRules& rules, const Game& g, std::int64_t now) {
    View v{rules, g};
    // A won game goes first because its last stage is also cleared and would get the wrong
    // message. The null shape is refused before the dereference at the end, and the returned
    // reference points into the rules, so changes to the Game do not affect it.
    if (g.state == GameState::Won) throw RpcError{3, "This Memory game is already won"};
    if (!v.shape()) throw RpcError{3, "No Memory stage has started"};
    if (v.cleared()) throw RpcError{3, "This Memory stage is already cleared"};
    if (v.timed_out(now)) throw RpcError{3, "The time of this Memory stage has run out"};
    return *v.shape();
}

// "getcardrpc": the card's index as 1-2 decimal digits, nothing else.
int parse_index(std::string_view payload) {
    // Two digits at most keep stoi within range and rule out signs and spaces. "07" reads as 7; 36
    // to 99 pass here and are refused by the caller, which knows how many cards the table has.
    if (payload.empty() || payload.size() > 2 ||
        !std::all_of(payload.begin(), payload.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw RpcError{3, "A card index must be a decimal number from 0 to 35"};
    return std::stoi(std::string(payload));
}

// "checkpaircardsrpc": {"FirstCard":i,"SecondCard":j}, two integer members and no others.
std::pair<int, int> parse_card_for_check(std::string_view payload) {
    const json j = common::parse_json_bounded<json>(payload);  // too deep reads as not an object
    auto bad = [] { return RpcError{3, "A pair must be {\"FirstCard\":i,\"SecondCard\":j} with two card indices"}; };
    if (!j.is_object() || j.size() != 2) throw bad();
    auto index = [&](const char* key) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) throw bad();
        const auto v = it->get<std::int64_t>();
        // Bounding the indices here keeps the bit shifts in checkpaircardsrpc within 64 bits.
        if (v < 0 || v >= MemoryRules::kMaxCards) throw bad();
        return static_cast<int>(v);
    };
    return {index("FirstCard"), index("SecondCard")};
}

json face_list(const Game& g, std::initializer_list<int> cards) {
    json out = json::array();
    // An unset card is -1 and is skipped, so with no move in progress the list comes out empty.
    for (int c : cards)
        if (c >= 0 && c < static_cast<int>(g.faces.size())) out.push_back({{"Card", c}, {"Face", g.faces[static_cast<std::size_t>(c)]}});
    return out;
}

// The game as the client redraws it. "Game": "none", "playing", "won" or "lost" (a stage's time
// ran out). Faces go out only for cards matched or open in the move in progress.
json state_json(const MemoryRules& rules, const Game* g, std::int64_t now) {
    // Starts from a complete reply, so the early returns below still send each member with a
    // neutral value. PauseLeft is divided as a fraction, while MaxPause is whole seconds.
    json j{{"Game", "none"}, {"Stage", 0}, {"Stages", rules.stages.size()}, {"NumberRows", 0}, {"NumberColumns", 0},
           {"Time", 0}, {"TimeLeft", 0.0}, {"Score", 0}, {"Reward", 0}, {"PairsFound", 0}, {"Pairs", 0},
           {"Cleared", false}, {"Matched", json::array()}, {"Open", json::array()}, {"Paused", false},
           {"PauseLeft", rules.max_pause_ms / 1000.0}, {"MaxPause", rules.max_pause_ms / 1000}};
    if (!g) return j;
    const View v{rules, *g};
    j["Game"] = g->state == GameState::Won ? "won" : v.timed_out(now) ? "lost" : "playing";
    j["Stage"] = g->stage;
    j["Score"] = g->score;
    j["Reward"] = g->state == GameState::Won ? g->reward : 0;
    const MemoryStage* shape = v.shape();
    // A game whose first stage has not started ends here: "playing", stage 0 and an empty table.
    if (!shape) return j;
    j["NumberRows"] = shape->rows;
    j["NumberColumns"] = shape->columns;
    j["Time"] = shape->time;
    j["PairsFound"] = g->pairs_found;
    j["Pairs"] = shape->pairs();
    j["Cleared"] = v.cleared();
    const bool running = g->state == GameState::Playing && !v.cleared();
    // The grace is not shown: TimeLeft reaches 0 at the deadline, while "Game" can stay "playing"
    // until the grace is over too. A cleared stage reports 0 as its clock no longer matters.
    j["TimeLeft"] = running ? std::max<std::int64_t>(0, v.deadline(now) - now) / 1000.0 : 0.0;
    json matched = json::array();
    for (int c = 0; c < shape->cards(); ++c)
        if (g->matched & (std::int64_t(1) << c)) matched.push_back({{"Card", c}, {"Face", g->faces[static_cast<std::size_t>(c)]}});
    j["Matched"] = std::move(matched);
    j["Open"] = face_list(*g, {g->first, g->second});
    // Includes the pause still running: with a bound of 60 s, 20 s used before and 15 s into this
    // one, PauseLeft is 25.
    const std::int64_t used = g->pause_used_ms + pause_credit(rules, *g, now);
    j["Paused"] = g->paused_at_ms > 0;
    j["PauseLeft"] = std::max<std::int64_t>(0, rules.max_pause_ms - used) / 1000.0;
    return j;
}

}  // namespace

MemoryRules MemoryRules::from_content(const Content& content) {
    // Without a memory.json (a content folder made for other areas) the shipped rules hold.
    static const json kShipped = json::parse(R"({
      "faces": 18, "energy_cost": 8, "mood_lift": 6, "min_sleep": 25, "grace_seconds": 1,
      "pair_points": 10, "speed_bonus": 10, "speed_window_seconds": 10, "reward_base": 10, "points_per_coin": 10,
      "max_pause_seconds": 60, "stages": [{"rows": 3, "columns": 2, "time": 30}, {"rows": 4, "columns": 3, "time": 50},
                 {"rows": 4, "columns": 4, "time": 70}, {"rows": 5, "columns": 4, "time": 90},
                 {"rows": 6, "columns": 5, "time": 120}, {"rows": 6, "columns": 6, "time": 150}]})");
    const json* found = content.find("memory");
    // A memory.json that exists is used whole: apart from the pause bound, a missing key is an
    // error and is not filled in from the shipped rules. kShipped is static, so the reference to
    // it stays valid.
    const json& j = found ? *found : kShipped;
    if (!j.is_object()) throw std::runtime_error("memory.json: must be an object");
    MemoryRules r;
    r.faces = static_cast<int>(integer_at(j, "faces", 1, 1000));
    r.energy_cost = number_at(j, "energy_cost", 0, 100);
    r.mood_lift = number_at(j, "mood_lift", 0, 100);
    r.min_sleep = integer_at(j, "min_sleep", 0, 100);
    r.grace_ms = integer_at(j, "grace_seconds", 0, 60) * 1000;
    r.pair_points = integer_at(j, "pair_points", 0, 1000000);
    r.speed_bonus = integer_at(j, "speed_bonus", 0, 1000000);
    // The minimum of 1 here and for points_per_coin matters: pair_score and reward_for divide by
    // them.
    r.speed_window_ms = integer_at(j, "speed_window_seconds", 1, 3600) * 1000;
    r.reward_base = integer_at(j, "reward_base", 1, 1000000);
    r.points_per_coin = integer_at(j, "points_per_coin", 1, 1000000);
    // Optional: content folders written before the pause existed keep the shipped bound.
    r.max_pause_ms = (j.contains("max_pause_seconds") ? integer_at(j, "max_pause_seconds", 0, 3600) : 60) * 1000;
    auto it = j.find("stages");
    if (it == j.end() || !it->is_array() || it->empty())
        throw std::runtime_error("memory.json: \"stages\" must be a non-empty list");
    for (std::size_t i = 0; i < it->size(); ++i) {
        const json& s = (*it)[i];
        const std::string where = "stages[" + std::to_string(i) + "].";
        if (!s.is_object()) throw std::runtime_error("memory.json: \"stages[" + std::to_string(i) + "]\" must be an object");
        MemoryStage st;
        st.rows = static_cast<int>(integer_at(s, "rows", 1, kMaxCards, where));
        st.columns = static_cast<int>(integer_at(s, "columns", 1, kMaxCards, where));
        st.time = static_cast<int>(integer_at(s, "time", 1, 3600, where));
        if (st.cards() > kMaxCards || st.pairs() < 1)
            throw std::runtime_error("memory.json: \"" + where + "\" must have 2 to 36 cards");
        // An odd table needs one more face for its single card. deal_stage relies on this check:
        // with fewer faces than it draws, it would ask for a random number below 0 and index past
        // its pool.
        if (st.pairs() + st.cards() % 2 > r.faces)
            throw std::runtime_error("memory.json: \"" + where + "\" needs more faces than \"faces\" gives");
        r.stages.push_back(st);
    }
    return r;
}

// The bonus shrinks evenly over the window. With 10 points, a bonus of 10 and a 10 s window, a
// pair after 4 s scores 10 + 10 * 6000 / 10000 = 16, and after 10 s or more just 10. Multiplying
// comes first, because the integer quotient left / speed_window_ms would be 0 for a partly used
// window.
std::int64_t MemoryRules::pair_score(std::int64_t ms_since) const {
    const std::int64_t left = std::max<std::int64_t>(0, speed_window_ms - std::max<std::int64_t>(0, ms_since));
    return pair_points + speed_bonus * left / speed_window_ms;
}

// With a base of 10 and 10 points per coin, a score of 165 pays 10 + 16 = 26 coins; the remainder
// is dropped.
std::int64_t MemoryRules::reward_for(std::int64_t score) const {
    return std::max<std::int64_t>(1, reward_base + std::max<std::int64_t>(0, score) / points_per_coin);
}

// Depends on nothing but its arguments: the same seed, stage, shape and face count give the same
// table. The order of the draws is part of that result, so moving or adding a call to rng changes
// what a seed deals.
std::vector<int> deal_stage(const std::string& seed, int stage, const MemoryStage& shape, int faces) {
    SeededStream rng(seed, stage);
    const int pairs = shape.pairs();
    const int distinct = pairs + shape.cards() % 2;
    std::vector<int> pool(static_cast<std::size_t>(faces));
    for (int i = 0; i < faces; ++i) pool[static_cast<std::size_t>(i)] = i;
    // A partial shuffle: place i swaps with a random place from i on, so the first `distinct`
    // entries are different faces and the rest of the pool need not be drawn.
    for (int i = 0; i < distinct; ++i)
        std::swap(pool[static_cast<std::size_t>(i)],
                  pool[static_cast<std::size_t>(i) + rng.below(static_cast<std::uint32_t>(faces - i))]);
    std::vector<int> cards;
    for (int i = 0; i < pairs; ++i) cards.insert(cards.end(), 2, pool[static_cast<std::size_t>(i)]);
    // The last card of an odd table has a face that no other card has, so it stays unmatched; a
    // stage is cleared by its count of pairs, not by an empty table.
    if (shape.cards() % 2) cards.push_back(pool[static_cast<std::size_t>(pairs)]);
    // Shuffles from the back; below(i) includes the card's own place, which lets it stay put and
    // keeps the orders equally likely.
    for (std::size_t i = cards.size(); i > 1; --i) std::swap(cards[i - 1], cards[rng.below(static_cast<std::uint32_t>(i))]);
    return cards;
}

void register_memory_area(Registry& reg, const Content& content) {
    const auto rules = MemoryRules::from_content(content);
    const auto pet = PetRules::from_content(content);

    // Later entries alter the table that the first one creates, so their order must hold. The
    // default of 0 makes games stored earlier read as not paused, with no pause used.
    reg.add_migrations("memory", {
        "CREATE TABLE memory_games ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " seed TEXT NOT NULL,"
        " stage INTEGER NOT NULL, state INTEGER NOT NULL,"
        " faces TEXT NOT NULL, matched BIGINT NOT NULL, pairs_found INTEGER NOT NULL,"
        " first_card INTEGER NOT NULL, second_card INTEGER NOT NULL,"
        " deadline_ms BIGINT NOT NULL, last_pair_ms BIGINT NOT NULL,"
        " score BIGINT NOT NULL, reward BIGINT NOT NULL, started_ms BIGINT NOT NULL)",
        "ALTER TABLE memory_games ADD COLUMN paused_at_ms BIGINT NOT NULL DEFAULT 0",
        "ALTER TABLE memory_games ADD COLUMN pause_used_ms BIGINT NOT NULL DEFAULT 0",
    });

    // For the handlers that only query; those that change the game or the pet are registered
    // without it.
    const RpcOptions read{Auth::Session, Access::Read};

    // A new game ends the old one; a tired pet plays on a ticket, or is refused (false) and
    // nothing changes.
    reg.add_rpc("startmemoryrpc", [rules, pet](RpcContext& ctx, std::string_view payload) -> std::string {
        require_no_payload(payload, "startmemoryrpc");
        const auto now = ctx.now_unix();
        const auto state = read_pet(ctx.tx, pet, ctx.user_id, now);
        const auto sleep = shown(state.bars[static_cast<std::size_t>(PetBar::Fatigue)]);
        // The ticket is spent only when sleep is too low, since && stops before it otherwise. With
        // a minimum of 25, a shown 25 plays without a ticket and 24 needs one. Playing on a ticket
        // still pays the energy cost below.
        if (sleep < rules.min_sleep && !spend_ticket(ctx.tx, pet, ctx.user_id, now)) {
            spdlog::debug("memory: user={} refused, sleep {} < {} and no ticket", ctx.user_id, sleep, rules.min_sleep);
            return "false";
        }
        change_bar(ctx.tx, pet, ctx.user_id, now, PetBar::Fatigue, -rules.energy_cost);
        change_bar(ctx.tx, pet, ctx.user_id, now, PetBar::Mood, rules.mood_lift);
        // The INSERT leaves out the pause columns because they default to 0, but the conflict
        // branch must reset them by name, or a new game would inherit the old one's pause. Any
        // column added for a game's progress needs the same reset.
        ctx.tx.exec("INSERT INTO memory_games (user_id, seed, stage, state, faces, matched, pairs_found, first_card, "
                    "second_card, deadline_ms, last_pair_ms, score, reward, started_ms) "
                    "VALUES (?, ?, 0, 0, '', 0, 0, -1, -1, 0, 0, 0, 0, ?) "
                    "ON CONFLICT (user_id) DO UPDATE SET seed = excluded.seed, stage = 0, state = 0, faces = '', "
                    "matched = 0, pairs_found = 0, first_card = -1, second_card = -1, deadline_ms = 0, "
                    "last_pair_ms = 0, score = 0, reward = 0, started_ms = excluded.started_ms, paused_at_ms = 0, "
                    "pause_used_ms = 0",
                    ctx.user_id, base64url_encode(random_bytes(32)), now_ms(ctx));
        spdlog::debug("memory: user={} started a game", ctx.user_id);
        return "true";
    });

    // Negative while the game goes on; the reward once it is won; 1 once a stage's time ran out.
    reg.add_rpc("rpcCheckEndGame", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        require_no_payload(payload, "rpcCheckEndGame");
        const Game g = require_game(ctx.tx, ctx.user_id);
        if (g.state == GameState::Won) return std::to_string(g.reward);
        // A pair confirmed in the stage's last moment is followed by this call for its end check,
        // which must not read as a win of 1: the time-out shows from a grace after that pair on.
        const auto now = now_ms(ctx);
        // Say the limit with grace is 31 s and a pair was confirmed at 30.8 s: a call at 31.2 s
        // still answers -1, and from just after 31.8 s it answers 1.
        if (View{rules, g}.timed_out(now) && now - g.last_pair_ms > rules.grace_ms) return "1";
        return "-1";
    }, read);

    reg.add_rpc("startstagerpc", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        require_no_payload(payload, "startstagerpc");
        Game g = require_game(ctx.tx, ctx.user_id);
        const auto now = now_ms(ctx);
        View v{rules, g};
        if (g.state == GameState::Won) throw RpcError{3, "This Memory game is already won"};
        if (v.timed_out(now)) throw RpcError{3, "The time of this Memory stage has run out"};
        // A new game has stage 0 and skips this test, so its first stage can start; later ones
        // need the previous stage cleared.
        if (g.stage >= 1 && !v.cleared()) throw RpcError{3, "This Memory stage is not cleared yet"};
        if (g.stage >= static_cast<int>(rules.stages.size())) throw RpcError{3, "This Memory game has no more stages"};
        ++g.stage;
        const MemoryStage& shape = rules.stages[static_cast<std::size_t>(g.stage - 1)];
        // The stage is already raised here, as it is part of the label the cards are drawn from.
        // The faces are stored with the game, so later moves read them and do not deal again.
        g.faces = deal_stage(g.seed, g.stage, shape, rules.faces);
        g.matched = 0;
        g.pairs_found = 0;
        g.first = g.second = -1;
        g.deadline_ms = now + std::int64_t(shape.time) * 1000;
        // The first pair's speed bonus is measured from the start of the stage.
        g.last_pair_ms = now;
        g.paused_at_ms = g.pause_used_ms = 0;  // each stage has its own pause bound
        save_game(ctx.tx, ctx.user_id, g);
        return "{\"NumberRows\":" + std::to_string(shape.rows) + ",\"NumberColumns\":" +
               std::to_string(shape.columns) + ",\"Time\":" + std::to_string(shape.time) + "}";
    });

    // A move is two cards: a mismatch ends at its second card, an equal pair at its check.
    reg.add_rpc("getcardrpc", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        const int index = parse_index(payload);
        Game g = require_game(ctx.tx, ctx.user_id);
        const MemoryStage& shape = require_stage_in_play(rules, g, now_ms(ctx));
        // The change is only in memory until save_game: if a check below refuses the card, the
        // stored pause goes on.
        end_pause(rules, g, now_ms(ctx));  // a move means the player is back (a lost resume too)
        // Must come before the shift and the lookup in faces, because parse_index lets through
        // numbers up to 99.
        if (index >= shape.cards())
            throw RpcError{3, "Card " + std::to_string(index) + " is not on the table (" +
                                  std::to_string(shape.cards()) + " cards)"};
        if (g.matched & (std::int64_t(1) << index)) throw RpcError{3, "Card " + std::to_string(index) + " is already matched"};
        if (g.second >= 0) throw RpcError{3, "A pair awaits its check; no other card can be taken"};
        if (g.first == index) throw RpcError{3, "Card " + std::to_string(index) + " is already open"};
        const int face = g.faces[static_cast<std::size_t>(index)];
        if (g.first < 0) {
            g.first = index;
        } else if (g.faces[static_cast<std::size_t>(g.first)] == face) {
            // The first card stays set, and both together hold the move until checkpaircardsrpc
            // confirms it. The pair is neither marked nor scored yet.
            g.second = index;
        } else {
            g.first = -1;  // a mismatch: the client turns both back on its own
        }
        save_game(ctx.tx, ctx.user_id, g);
        return std::to_string(face);
    });

    reg.add_rpc("checkpaircardsrpc", [rules, pet](RpcContext& ctx, std::string_view payload) -> std::string {
        const auto [a, b] = parse_card_for_check(payload);
        Game g = require_game(ctx.tx, ctx.user_id);
        const auto now = now_ms(ctx);
        const MemoryStage& shape = require_stage_in_play(rules, g, now);
        end_pause(rules, g, now);
        // Accepts the two cards in either order. Faces need no comparison: getcardrpc sets the
        // second card only when it equals the first.
        if (g.second < 0 || a == b || !((a == g.first && b == g.second) || (a == g.second && b == g.first)))
            throw RpcError{3, "Cards " + std::to_string(a) + " and " + std::to_string(b) +
                                  " are not the pair this move opened"};
        g.matched |= (std::int64_t(1) << a) | (std::int64_t(1) << b);
        ++g.pairs_found;
        // end_pause has already moved last_pair_ms by the credited pause, so that time does not
        // cost speed bonus. The score must be taken before last_pair_ms is set to now, or each
        // pair would count as found at once.
        g.score += rules.pair_score(now - g.last_pair_ms);
        g.last_pair_ms = now;
        g.first = g.second = -1;
        if (g.pairs_found >= shape.pairs() && g.stage == static_cast<int>(rules.stages.size())) {
            // The last stage is cleared: the game is won and paid here, once.
            g.state = GameState::Won;
            g.reward = rules.reward_for(g.score);
            credit(ctx.tx, pet, ctx.user_id, ctx.now_unix(), Balance::Coins, g.reward);
            add_xp(ctx.tx, ctx.user_id, win_xp(ctx.content, "memory"));
            spdlog::info("memory: user={} won with score {}, reward {} coins", ctx.user_id, g.score, g.reward);
        }
        save_game(ctx.tx, ctx.user_id, g);
        return "true";
    });

    reg.add_rpc("checkendrpc", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        require_no_payload(payload, "checkendrpc");
        const Game g = require_game(ctx.tx, ctx.user_id);
        // Stays "true" after the win as well, since the last stage keeps its count of pairs;
        // before the first stage it is "false".
        return View{rules, g}.cleared() ? "true" : "false";
    }, read);

    // Everything the client needs to redraw the game from nothing; faces only of cards taken.
    reg.add_rpc("rpcGetMemoryState", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        require_no_payload(payload, "rpcGetMemoryState");
        const auto g = load_game(ctx.tx, ctx.user_id);
        // A player without a game gets the state "none" here instead of the error that
        // require_game throws.
        return state_json(rules, g ? &*g : nullptr, now_ms(ctx)).dump();
    }, read);

    // "True" pauses the stage's clock, "False" lets it run again; the state answers. A pause
    // counts towards the stage's bound, past which the clock runs although the pause goes on.
    reg.add_rpc("rpcPauseMemory", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        if (payload != "True" && payload != "False")
            throw RpcError{3, "rpcPauseMemory expects \"True\" (pause) or \"False\" (resume)"};
        Game g = require_game(ctx.tx, ctx.user_id);
        const auto now = now_ms(ctx);
        View v{rules, g};
        const bool in_play = g.state == GameState::Playing && v.shape() && !v.cleared() && !v.timed_out(now);
        if (payload == "True") {
            // A second "True" keeps the first start time; restarting it would drop the pause
            // already taken from the credit. Outside a stage in play the request changes nothing
            // and just returns the state.
            if (in_play && g.paused_at_ms <= 0) g.paused_at_ms = now;
        } else {
            end_pause(rules, g, now);
        }
        save_game(ctx.tx, ctx.user_id, g);
        return state_json(rules, &g, now).dump();
    });

    reg.add_rpc("rpcGetScoreMemory", [](RpcContext& ctx, std::string_view payload) -> std::string {
        require_no_payload(payload, "rpcGetScoreMemory");
        auto row = ctx.tx.query_one("SELECT score FROM memory_games WHERE user_id = ?", ctx.user_id);
        // Without a game the answer is 0, not an error; a finished game's score stays readable
        // until the next one starts.
        return std::to_string(row ? row->integer(0) : 0);
    }, read);
}

}  // namespace kivo::server

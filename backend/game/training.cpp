// The training area: one fight per player against the bot, stored server-side. The client plays
// both sides' moves, so every move is checked against the turn order and the hand limits here,
// and every value (cards drawn, damage, health, reward) is decided here.
#include "backend/game/training.hpp"

#include <algorithm>
#include <cctype>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/shop.hpp"
#include "backend/game/progress.hpp"
#include "backend/game/tutorial.hpp"

namespace kivo::server {

using json = nlohmann::json;

namespace training {

namespace {

// These index Fight::hp and Fight::hand and are the values of Effect::target. They must stay 0 and
// 1, because resolve_attack finds the opponent as 1 - side.
constexpr int kPlayer = 0, kBot = 1;

// Both bounds are inclusive, and there is no default: a missing key throws just as a wrong type
// does. A number written as 3.0 is refused too, since the parser holds it as a float. `where` only
// prefixes the key in the message, as in "deck[2].Damage".
std::int64_t integer_at(const json& obj, const char* key, std::int64_t lo, std::int64_t hi, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        throw std::runtime_error("training.json: \"" + where + key + "\" must be an integer");
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi)
        throw std::runtime_error("training.json: \"" + where + key + "\" must be in " + std::to_string(lo) + ".." +
                                 std::to_string(hi));
    return v;
}

// The reference points into `obj`, so it is good only while that JSON lives and stays unchanged.
const std::string& text_at(const json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        throw std::runtime_error("training.json: \"" + where + key + "\" must be a non-empty string");
    return it->get_ref<const std::string&>();
}

// The match is case-sensitive, so "poison" stops the load instead of quietly becoming a card
// without an effect.
EffectKind effect_of(const std::string& s, const std::string& where) {
    if (s == "None") return EffectKind::None;
    if (s == "Poison") return EffectKind::Poison;
    if (s == "Regeneration") return EffectKind::Regeneration;
    if (s == "Weakness") return EffectKind::Weakness;
    throw std::runtime_error("training.json: \"" + where + "TypeEffect\" must be None, Poison, Regeneration or Weakness");
}

// Every change to a health goes through this clamp, because the end of a fight is tested as health
// == 0, and a value below zero would be missed.
std::int64_t clamp_hp(std::int64_t v) { return std::clamp<std::int64_t>(v, 0, kFullHp); }

}  // namespace

Rules Rules::from_content(const Content& content) {
    // Without a training.json (a content folder made for other areas) the bot fights with punches.
    static const json kFallback = json::parse(R"({
      "player_hand": 3, "bot_hand": 3, "min_sleep": 25, "sleep_cost": 8, "activity_gain": 12,
      "strength_bonus_percent": 1, "max_strength_bonus_percent": 100, "block_break": 35, "block_fall_percent": 50,
      "win_reward": 40,
      "deck": [{"Name": "Punch", "TypeAction": "Attack", "Damage": 10,
                "Effect": {"TypeEffect": "None", "Rounds": 0, "Value": 0}, "Description": "A quick punch: 10% damage."}]})");
    const json* found = content.find("training");
    // The fallback replaces a missing document as a whole and is never merged into one that
    // exists. A training.json that leaves out "min_sleep" therefore fails instead of taking 25.
    const json& j = found ? *found : kFallback;
    if (!j.is_object()) throw std::runtime_error("training.json: must be an object");
    Rules r;
    r.player_hand = static_cast<int>(integer_at(j, "player_hand", 1, 10, ""));
    r.bot_hand = static_cast<int>(integer_at(j, "bot_hand", 1, 10, ""));
    r.min_sleep = integer_at(j, "min_sleep", 0, 100, "");
    r.sleep_cost = integer_at(j, "sleep_cost", 0, 100, "");
    r.activity_gain = integer_at(j, "activity_gain", 0, 100, "");
    r.strength_bonus_percent = integer_at(j, "strength_bonus_percent", 0, 100, "");
    r.max_strength_bonus_percent = integer_at(j, "max_strength_bonus_percent", 0, 1000, "");
    r.block_break = integer_at(j, "block_break", 1, 1000, "");
    r.block_fall_percent = integer_at(j, "block_fall_percent", 0, 100, "");
    r.win_reward = integer_at(j, "win_reward", 1, 1000000, "");
    // This key is optional. Without it the name stays empty, which settle reads as no gain;
    // {"Agility": 2} gives the name "Agility" and a gain of 2.
    if (auto it = j.find("win_characteristic"); it != j.end()) {
        if (!it->is_object() || it->size() != 1)
            throw std::runtime_error("training.json: \"win_characteristic\" must be one {\"Name\": gain}");
        // Key and value from the iterator itself: a binding into *items().begin() outlives the proxy.
        const auto first = it->begin();
        const std::string name = first.key();
        const auto& gain = first.value();
        // These names must match stat_named, which turns any name it doesn't know into Strength.
        if (name != "Strength" && name != "Agility" && name != "Stamina" && name != "Intellect")
            throw std::runtime_error("training.json: \"win_characteristic\" names an unknown characteristic \"" + name + "\"");
        if (!gain.is_number_integer() || gain.get<std::int64_t>() < 0 || gain.get<std::int64_t>() > 100)
            throw std::runtime_error("training.json: \"win_characteristic." + name + "\" must be an integer in 0..100");
        r.win_characteristic = name;
        r.win_characteristic_gain = gain.get<std::int64_t>();
    }
    auto deck = j.find("deck");
    if (deck == j.end() || !deck->is_array() || deck->empty())
        throw std::runtime_error("training.json: \"deck\" must be a non-empty array");
    // A card's position in the deck is its identity in stored hands. Reordering or inserting cards
    // in the content changes what the hands of running fights hold; appending at the end doesn't.
    for (std::size_t i = 0; i < deck->size(); ++i) {
        const json& c = (*deck)[i];
        const std::string where = "deck[" + std::to_string(i) + "].";
        if (!c.is_object()) throw std::runtime_error("training.json: \"deck[" + std::to_string(i) + "]\" must be an object");
        Card card;
        card.name = text_at(c, "Name", where);
        // The name is a picture path under "Training/": letters and digits only.
        if (!std::all_of(card.name.begin(), card.name.end(), [](unsigned char ch) { return std::isalnum(ch); }))
            throw std::runtime_error("training.json: \"" + where + "Name\" must be letters and digits");
        for (const auto& other : r.deck)
            if (other.name == card.name) throw std::runtime_error("training.json: card \"" + card.name + "\" twice");
        const auto& action = text_at(c, "TypeAction", where);
        if (action == "Attack") card.action = Action::Attack;
        else if (action == "Heal") card.action = Action::Heal;
        else throw std::runtime_error("training.json: \"" + where + "TypeAction\" must be Attack or Heal");
        // Percent points for both actions. resolve_attack multiplies by 10 to reach thousandths of
        // health, so 35 deals or heals 350 of 1000.
        card.damage = integer_at(c, "Damage", 0, 100, where);
        card.description = text_at(c, "Description", where);
        auto eff = c.find("Effect");
        if (eff == c.end() || !eff->is_object()) throw std::runtime_error("training.json: \"" + where + "Effect\" must be an object");
        // The Effect object is required even for a plain card, with "None" as its type and with
        // Rounds and Value present.
        card.effect = effect_of(text_at(*eff, "TypeEffect", where + "Effect."), where + "Effect.");
        card.rounds = integer_at(*eff, "Rounds", 0, 20, where + "Effect.");
        // For Poison and Regeneration this is percent points of health a tick, for Weakness the
        // percent taken off an attack. The cap of 100 keeps the factor 100 - weakness in
        // resolve_attack from turning negative.
        card.value = integer_at(*eff, "Value", 0, 100, where + "Effect.");
        // The answer is serialised once here, so a draw returns ready text. It must be built
        // before the card is moved into the deck below.
        card.reply = json{{"Name", card.name},
                          {"TypeAction", action},
                          {"Damage", card.damage},
                          {"Effect", {{"TypeEffect", eff->at("TypeEffect")}, {"Rounds", card.rounds}, {"Value", card.value}}},
                          {"Description", card.description}}
                         .dump();
        r.deck.push_back(std::move(card));
    }
    return r;
}

// Works on `f` alone, with no storage and no randomness, so the same input gives the same result.
// The caller has already checked the turn and the hand size, and the hand must hold valid deck
// indices, which decode_hand and rpcTakeCard see to.
Outcome resolve_attack(const Rules& rules, Fight& f, int side, std::int64_t strength) {
    const int other = 1 - side;
    auto over = [&] { return f.hp[0] == 0 || f.hp[1] == 0; };
    // Several Weakness effects don't add up, the strongest counts: 20 and 30 on the same side give
    // 30. It is read before the tick below, or a Weakness in its last round would be gone before
    // it could act.
    auto weakened = [&](int who) {
        std::int64_t pct = 0;
        for (const auto& e : f.effects)
            if (e.kind == EffectKind::Weakness && e.target == who) pct = std::max(pct, e.value);
        return pct;
    };

    // The round: effects in play tick once, oldest first. Weakness acts on this attack and counts
    // down after it.
    const std::int64_t weakness = weakened(side);
    // Each attack by either side ticks the effects of both sides, while draws and blocks tick
    // nothing, so Rounds counts attacks. Order matters because of the clamp: at 980, Regeneration
    // 5 then Poison 5 gives 1000 then 950, the reverse gives 930 then 980. Stopping at the first
    // zero keeps a later Regeneration from reviving a beaten side.
    for (auto& e : f.effects) {
        if (over()) break;
        if (e.kind == EffectKind::Poison) f.hp[e.target] = clamp_hp(f.hp[e.target] - e.value * 10);
        if (e.kind == EffectKind::Regeneration) f.hp[e.target] = clamp_hp(f.hp[e.target] + e.value * 10);
        --e.rounds;
    }
    // Spent effects are removed after the loop, since erasing inside it would invalidate its
    // iterators.
    std::erase_if(f.effects, [](const Effect& e) { return e.rounds <= 0; });

    Outcome outcome = Outcome::Hit;
    // `damage` and `heal` are thousandths of health, while `hand_damage` stays in the cards' own
    // percent points, untouched by strength and weakness, to be compared with block_break.
    std::int64_t damage = 0, heal = 0, hand_damage = 0;
    // New effects wait here, so they don't tick in the attack that plays them and a held block can
    // still drop them.
    std::vector<Effect> added;
    for (int idx : f.hand[side]) {
        const Card& c = rules.deck[static_cast<std::size_t>(idx)];
        if (c.action == Action::Attack) {
            hand_damage += c.damage;
            damage += c.damage * 10;
        } else {
            heal += c.damage * 10;
        }
        // Regeneration goes to the attacker, Poison and Weakness to the opponent, whether the card
        // attacks or heals. A card with 0 rounds leaves nothing.
        if (c.effect != EffectKind::None && c.rounds > 0)
            added.push_back({c.effect == EffectKind::Regeneration ? side : other, c.effect, c.rounds, c.value});
    }
    if (side == kPlayer) {
        // Negative strength counts as 0, and the cap applies to the finished percentage: at 1
        // percent a point and a cap of 100, strength 20 gives 20 and strength 150 gives 100.
        const auto bonus = std::min(std::max<std::int64_t>(strength, 0) * rules.strength_bonus_percent,
                                    rules.max_strength_bonus_percent);
        // Multiplying before dividing keeps the precision, and the rest is cut off: 200 with a
        // bonus of 20 becomes 240, while 50 with a bonus of 1 becomes 50, not 50.5.
        damage = damage * (100 + bonus) / 100;
    }
    // Weakness applies after the strength bonus, so 240 under a Weakness of 50 becomes 120.
    damage = damage * (100 - weakness) / 100;

    // Only a bot attack looks at the block, so it stays up through the player's own draws and
    // attacks until then.
    if (side == kBot && f.block) {
        // The cards' printed damage decides, so a weakened bot breaks a block just as easily. With
        // a limit of 35, cards of 10, 10 and 15 break it, and their 350 at 50 percent lands as
        // 175.
        if (hand_damage >= rules.block_break) {
            outcome = Outcome::BlockFall;
            damage = damage * rules.block_fall_percent / 100;
            f.hand[kPlayer].clear();
        } else {
            // A held block stops the blow and everything it would leave on the player.
            outcome = Outcome::Block;
            // The bot's healing and its own Regeneration still go through; what is stopped is
            // aimed at the player.
            damage = 0;
            std::erase_if(added, [](const Effect& e) { return e.target == kPlayer; });
        }
        // One bot attack uses up the block, whether it held or fell.
        f.block = false;
    }
    // If the ticks already ended the fight, the hand neither heals nor hurts, so a side at 0 can't
    // heal back up.
    if (!over()) {
        f.hp[side] = clamp_hp(f.hp[side] + heal);
        f.hp[other] = clamp_hp(f.hp[other] - damage);
        // A blow that ends the fight leaves no new effects behind.
        if (!over()) f.effects.insert(f.effects.end(), added.begin(), added.end());
    }
    f.hand[side].clear();
    return outcome;
}

// Builds the decimal from digits instead of dividing, so no floating-point rounding shows: 333
// gives "0.333" and 50 gives "0.05".
std::string hp_text(std::int64_t hp) {
    hp = clamp_hp(hp);
    if (hp == kFullHp) return "1";
    if (hp == 0) return "0";
    std::string s = std::to_string(hp);
    // Pads to three digits, as 5 thousandths is "0.005". The returns above keep hp in 1..999,
    // without which 3 - s.size() would wrap around. They also ensure a nonzero digit, where the
    // trimming below stops.
    s = "0." + std::string(3 - s.size(), '0') + s;
    while (s.back() == '0') s.pop_back();
    return s;
}

// {0, 2, 2} becomes "0,2,2". An empty hand is the empty text, the same that rpcStartGame writes
// straight into its SQL.
std::string encode_hand(const std::vector<int>& hand) {
    std::string s;
    for (int i : hand) {
        if (!s.empty()) s += ',';
        s += std::to_string(i);
    }
    return s;
}

// The inverse of encode_hand, and it expects that format: std::stoi throws on a piece that doesn't
// start with a number. With a deck of 4, "1,5,2" gives {1, 2}.
std::vector<int> decode_hand(const std::string& text, std::size_t deck_size) {
    std::vector<int> hand;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        const int i = std::stoi(text.substr(pos, end - pos));
        // A deck that shrank between runs drops the cards it no longer has.
        if (i >= 0 && static_cast<std::size_t>(i) < deck_size) hand.push_back(i);
        pos = end + 1;
    }
    return hand;
}

// Each effect becomes [target, kind, rounds, value]: Poison 5 on the bot for 3 rounds is
// [[1,1,3,5]]. The kind is stored as its enum number, so the order of EffectKind must not change
// while fights are stored.
std::string encode_effects(const std::vector<Effect>& effects) {
    json a = json::array();
    for (const auto& e : effects) a.push_back({e.target, static_cast<int>(e.kind), e.rounds, e.value});
    return a.dump();
}

std::vector<Effect> decode_effects(const std::string& text) {
    std::vector<Effect> out;
    for (const auto& e : json::parse(text))
        out.push_back({e.at(0).get<int>(), static_cast<EffectKind>(e.at(1).get<int>()), e.at(2).get<std::int64_t>(),
                       e.at(3).get<std::int64_t>()});
    return out;
}

}  // namespace training

namespace {

using namespace training;

// These numbers are stored. rpcStartGame writes 0 for Running in its SQL, and the tutorial takes
// state <> 0 as a finished fight, so they can't be renumbered here alone.
enum class State { Running = 0, Won = 1, Lost = 2 };
// Stored as well, with rpcStartGame writing 0 so that the player moves first.
enum class Turn { Player = 0, Bot = 1 };

struct Stored {
    State state = State::Running;
    Turn turn = Turn::Player;
    Fight fight;
    std::int64_t reward = 0;
};

// load reads the columns by position, so this order and its indices 0 to 8 must change together.
constexpr const char* kSelect =
    "SELECT state, turn, player_hp, bot_hp, player_hand, bot_hand, block, effects, reward "
    "FROM training_fights WHERE user_id = ?";

// Empty when the user has never started a fight. A finished fight still loads, which lets the
// client read its result until the next start overwrites it.
std::optional<Stored> load(Transaction& tx, const Rules& rules, std::string_view user) {
    auto row = tx.query_one(kSelect, user);
    if (!row) return std::nullopt;
    Stored s;
    s.state = static_cast<State>(row->integer(0));
    s.turn = static_cast<Turn>(row->integer(1));
    s.fight.hp[0] = row->integer(2);
    s.fight.hp[1] = row->integer(3);
    s.fight.hand[0] = decode_hand(row->text(4), rules.deck.size());
    s.fight.hand[1] = decode_hand(row->text(5), rules.deck.size());
    s.fight.block = row->integer(6) != 0;
    s.fight.effects = decode_effects(row->text(7));
    s.reward = row->integer(8);
    return s;
}

// An UPDATE only: it creates no row, so the fight must have been loaded first. It leaves
// started_at alone, which the tutorial compares with the time its step began.
void save(Transaction& tx, std::string_view user, const Stored& s, std::int64_t now) {
    tx.exec(
        "UPDATE training_fights SET state = ?, turn = ?, player_hp = ?, bot_hp = ?, player_hand = ?, bot_hand = ?, "
        "block = ?, effects = ?, reward = ?, updated_at = ? WHERE user_id = ?",
        static_cast<int>(s.state), static_cast<int>(s.turn), s.fight.hp[0], s.fight.hp[1], encode_hand(s.fight.hand[0]),
        encode_hand(s.fight.hand[1]), s.fight.block, encode_effects(s.fight.effects), s.reward, now, user);
}

// The fight a move is made in: it must exist and still be going on.
Stored running(Transaction& tx, const Rules& rules, std::string_view user) {
    auto s = load(tx, rules, user);
    if (!s) throw RpcError{9, "No training fight: start one with rpcStartGame"};
    if (s->state != State::Running) throw RpcError{9, "The training fight is over"};
    // The caller gets a copy; what a move changes in it is lost unless the handler calls save.
    return *s;
}

// Drawing, blocking and attacking each hand the turn over, so the two sides make single moves in
// alternation. A move out of order throws before anything is changed.
void need_turn(const Stored& s, Turn turn) {
    if (s.turn != turn)
        throw RpcError{9, turn == Turn::Player ? "It is the bot's turn" : "It is the player's turn"};
}

// "True" names the player's side, "False" the bot's.
bool side_flag(std::string_view payload, const char* rpc) {
    // The match is exact, so "true" is refused. Code 3 goes with a bad payload, code 9 with a move
    // the fight's state doesn't allow.
    if (payload == "True") return true;
    if (payload == "False") return false;
    throw RpcError{3, std::string(rpc) + " expects \"True\" (player) or \"False\" (bot)"};
}

void no_payload(std::string_view payload, const char* rpc) {
    if (!payload.empty()) throw RpcError{3, std::string(rpc) + " takes no payload"};
}

// The bot's hand while the tutorial runs is one card short of its slots, as the client plays it.
std::size_t bot_limit(Transaction& tx, const Rules& rules, std::string_view user) {
    // With 3 slots the tutorial leaves 2. A single slot stays 1, since a limit of 0 would let the
    // bot attack with an empty hand. Drawing, attacking and the state reply all take the limit
    // from here; if they differed, the bot could be refused both a card and an attack.
    const auto slots = static_cast<std::size_t>(rules.bot_hand);
    return slots > 1 && tutorial_running(tx, user) ? slots - 1 : slots;
}

// One generator per thread, seeded on its first use, since the engine can't be shared between
// threads without a lock.
std::mt19937_64& rng() {
    thread_local std::mt19937_64 gen{std::random_device{}()};
    return gen;
}

// Strength is the fallback, which is sound because Rules::from_content lets no other names
// through.
PetStat stat_named(const std::string& name) {
    if (name == "Agility") return PetStat::Agility;
    if (name == "Stamina") return PetStat::Stamina;
    if (name == "Intellect") return PetStat::Intellect;
    return PetStat::Strength;
}

// A side at 0 ends the fight; a win pays the reward and the characteristic once, right here, so
// the coins never depend on the client asking.
void settle(RpcContext& ctx, const Rules& rules, const PetRules& pet, Stored& s) {
    // Changes `s` in memory only, so the caller must save afterwards. The stored state is also
    // what makes the payment happen once: running refuses further attacks on a fight that is over.
    if (s.fight.hp[0] > 0 && s.fight.hp[1] > 0) return;
    if (s.fight.hp[1] == 0 && s.fight.hp[0] > 0) {
        s.state = State::Won;
        // Kept with the fight so rpcCheckEndTraining can report it; the coins themselves are
        // credited below.
        s.reward = rules.win_reward;
        const auto now = ctx.now_unix();
        credit(ctx.tx, pet, ctx.user_id, now, Balance::Coins, s.reward);
        add_xp(ctx.tx, ctx.user_id, win_xp(ctx.content, "training"));
        if (!rules.win_characteristic.empty() && rules.win_characteristic_gain > 0)
            change_stat(ctx.tx, pet, ctx.user_id, now, stat_named(rules.win_characteristic),
                        rules.win_characteristic_gain);
        spdlog::info("training: {} won, +{} coins", ctx.user_id, s.reward);
    } else {
        s.state = State::Lost;
        s.reward = 0;
    }
}

// The reverse of effect_of. The default also covers a stored number that matches no kind.
const char* effect_name(EffectKind k) {
    switch (k) {
        case EffectKind::Poison: return "Poison";
        case EffectKind::Regeneration: return "Regeneration";
        case EffectKind::Weakness: return "Weakness";
        default: return "None";
    }
}

// The fight as the client redraws it: "Fight" "none", "running", "won" or "lost"; whose move is
// owed; both hands as drawn (the bot's were named to the client when drawn); healths as the
// health RPCs answer them; the effects in play; the hand limits both sides play by.
std::string state_reply(const Rules& rules, const Stored* s, std::size_t bot_slots) {
    // These defaults are the whole answer when no fight exists, so the client gets the same keys
    // in either case.
    json j{{"Fight", "none"}, {"Turn", "player"}, {"PlayerHp", 1}, {"BotHp", 1}, {"PlayerHand", json::array()},
           {"BotHand", json::array()}, {"Block", false}, {"Effects", json::array()}, {"Reward", 0},
           {"PlayerHandLimit", rules.player_hand}, {"BotHandLimit", bot_slots}};
    if (!s) return j.dump();
    j["Fight"] = s->state == State::Running ? "running" : s->state == State::Won ? "won" : "lost";
    j["Turn"] = s->turn == Turn::Player ? "player" : "bot";
    // Parsing the text makes the health a JSON number instead of a string, with the same digits
    // the health RPCs give.
    j["PlayerHp"] = json::parse(hp_text(s->fight.hp[0]));
    j["BotHp"] = json::parse(hp_text(s->fight.hp[1]));
    for (int side = 0; side < 2; ++side)
        for (int idx : s->fight.hand[side])
            j[side == 0 ? "PlayerHand" : "BotHand"].push_back(json::parse(rules.deck[static_cast<std::size_t>(idx)].reply));
    j["Block"] = s->fight.block;
    for (const auto& e : s->fight.effects)
        j["Effects"].push_back({{"Target", e.target == 0 ? "player" : "bot"}, {"TypeEffect", effect_name(e.kind)},
                                {"Rounds", e.rounds}, {"Value", e.value}});
    j["Reward"] = s->reward;
    return j.dump();
}

}  // namespace

void register_training_area(Registry& reg, const Content& content) {
    // Read once at registration, so bad content fails here and not in the middle of a fight. The
    // handlers share this one constant copy, and the pointer keeps it alive as long as they exist.
    const auto rules = std::make_shared<const Rules>(Rules::from_content(content));
    const PetRules pet = PetRules::from_content(content);
    reg.add_migrations("training", {
        "CREATE TABLE training_fights ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " state INTEGER NOT NULL, turn INTEGER NOT NULL,"
        " player_hp INTEGER NOT NULL, bot_hp INTEGER NOT NULL,"
        " player_hand TEXT NOT NULL, bot_hand TEXT NOT NULL,"
        " block INTEGER NOT NULL, effects TEXT NOT NULL, reward BIGINT NOT NULL,"
        " started_at BIGINT NOT NULL, updated_at BIGINT NOT NULL)",
    });

    reg.add_rpc("rpcStartGame", [rules, pet](RpcContext& ctx, std::string_view payload) -> std::string {
        no_payload(payload, "rpcStartGame");
        const auto now = ctx.now_unix();
        // The ticket is tried only when the shown Fatigue is below min_sleep: with a minimum of
        // 25, a pet at 25 fights without one and a pet at 24 needs one.
        const auto p = read_pet(ctx.tx, pet, ctx.user_id, now);
        // A tired pet fights on a ticket, or is refused and nothing changes.
        if (shown(p.bars[static_cast<int>(PetBar::Fatigue)]) < rules->min_sleep && !spend_ticket(ctx.tx, pet, ctx.user_id, now))
            return "false";
        // The sleep cost is taken on a ticket too; the ticket only lifts the minimum.
        change_bar(ctx.tx, pet, ctx.user_id, now, PetBar::Fatigue, -static_cast<double>(rules->sleep_cost));
        change_bar(ctx.tx, pet, ctx.user_id, now, PetBar::Physical, static_cast<double>(rules->activity_gain));
        // A fight left unfinished is given up by the new one.
        ctx.tx.exec(
            "INSERT INTO training_fights (user_id, state, turn, player_hp, bot_hp, player_hand, bot_hand, block, "
            "effects, reward, started_at, updated_at) VALUES (?, 0, 0, ?, ?, '', '', 0, '[]', 0, ?, ?) "
            "ON CONFLICT (user_id) DO UPDATE SET state = 0, turn = 0, player_hp = excluded.player_hp, "
            "bot_hp = excluded.bot_hp, player_hand = '', bot_hand = '', block = 0, effects = '[]', reward = 0, "
            "started_at = excluded.started_at, updated_at = excluded.updated_at",
            ctx.user_id, kFullHp, kFullHp, now, now);
        return "true";
    });

    reg.add_rpc("rpcTakeCard", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        const bool player = side_flag(payload, "rpcTakeCard");
        auto s = running(ctx.tx, *rules, ctx.user_id);
        need_turn(s, player ? Turn::Player : Turn::Bot);
        // A reference into `s`, so the card pushed below is part of what save writes.
        auto& hand = s.fight.hand[player ? 0 : 1];
        const std::size_t limit =
            player ? static_cast<std::size_t>(rules->player_hand) : bot_limit(ctx.tx, *rules, ctx.user_id);
        if (hand.size() >= limit)
            throw RpcError{9, std::string(player ? "The player's" : "The bot's") + " hand is full (" +
                                  std::to_string(limit) + " cards)"};
        // Both ends of this distribution are included, hence the size minus one. Draws don't use
        // up the deck, so a hand can hold the same card twice.
        std::uniform_int_distribution<int> pick(0, static_cast<int>(rules->deck.size()) - 1);
        const int card = pick(rng());
        hand.push_back(card);
        s.turn = player ? Turn::Bot : Turn::Player;
        save(ctx.tx, ctx.user_id, s, ctx.now_unix());
        return rules->deck[static_cast<std::size_t>(card)].reply;
    });

    reg.add_rpc("rpcSetBlock", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        if (payload != "True") throw RpcError{3, "rpcSetBlock expects \"True\""};
        auto s = running(ctx.tx, *rules, ctx.user_id);
        need_turn(s, Turn::Player);
        // Blocking needs no card and keeps the hand. Its price is the turn, even when a block is
        // already up.
        s.fight.block = true;
        s.turn = Turn::Bot;
        save(ctx.tx, ctx.user_id, s, ctx.now_unix());
        return "true";
    });

    reg.add_rpc("rpcAttack", [rules, pet](RpcContext& ctx, std::string_view payload) -> std::string {
        const bool player = side_flag(payload, "rpcAttack");
        auto s = running(ctx.tx, *rules, ctx.user_id);
        need_turn(s, player ? Turn::Player : Turn::Bot);
        if (player && s.fight.hand[0].empty()) throw RpcError{9, "The player has no card to attack with"};
        // The bot attacks only with a full hand: a client cannot spare the player by having it
        // attack early with nothing.
        if (!player && s.fight.hand[1].size() < bot_limit(ctx.tx, *rules, ctx.user_id))
            throw RpcError{9, "The bot attacks only with a full hand"};
        const auto now = ctx.now_unix();
        // The bot has no strength, and resolve_attack ignores the value for its side.
        const auto strength = player ? read_pet(ctx.tx, pet, ctx.user_id, now).stats[0] : 0;
        const auto outcome = resolve_attack(*rules, s.fight, player ? 0 : 1, strength);
        s.turn = player ? Turn::Bot : Turn::Player;
        // Must come after resolve_attack, which sets the healths, and before save, which stores
        // the result. The payment and the finished fight then go through the same transaction.
        settle(ctx, *rules, pet, s);
        save(ctx.tx, ctx.user_id, s, now);
        switch (outcome) {
            // The inner quotes make the answer a JSON string, unlike the bare true and false of
            // the other moves.
            case Outcome::BlockFall: return "\"BlockFall\"";
            case Outcome::Block: return "\"Block\"";
            default: return "\"Hit\"";
        }
    });

    // Builds the handler for one side. `id` is kept as a bare pointer, so it must outlive the
    // handler, as a string literal does.
    auto hp_reader = [rules](int side, const char* id) {
        return [rules, side, id](RpcContext& ctx, std::string_view payload) -> std::string {
            no_payload(payload, id);
            // Uses load and not running, so the health can still be read once the fight is over,
            // when one side shows 0.
            auto s = load(ctx.tx, *rules, ctx.user_id);
            if (!s) throw RpcError{9, "No training fight: start one with rpcStartGame"};
            return hp_text(s->fight.hp[side]);
        };
    };
    reg.add_rpc("rpcGetPlayerHp", hp_reader(0, "rpcGetPlayerHp"), {Auth::Session, Access::Read});
    reg.add_rpc("rpcGetBotHp", hp_reader(1, "rpcGetBotHp"), {Auth::Session, Access::Read});

    reg.add_rpc("rpcGetTrainingState", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        no_payload(payload, "rpcGetTrainingState");
        const auto s = load(ctx.tx, *rules, ctx.user_id);
        // Having no fight isn't an error here, unlike in the health RPCs: the null pointer gives
        // the "none" reply.
        return state_reply(*rules, s ? &*s : nullptr, bot_limit(ctx.tx, *rules, ctx.user_id));
    }, {Auth::Session, Access::Read});

    // Without payload: -1 while the fight goes on, else its reward (0 for a loss). "end" gives
    // the fight up.
    reg.add_rpc("rpcCheckEndTraining", [rules](RpcContext& ctx, std::string_view payload) -> std::string {
        if (!payload.empty() && payload != "end")
            throw RpcError{3, "rpcCheckEndTraining takes no payload or \"end\""};
        auto s = load(ctx.tx, *rules, ctx.user_id);
        if (!s) throw RpcError{9, "No training fight: start one with rpcStartGame"};
        // "end" affects a running fight only. Sent after a win, it leaves the win in place and
        // answers its reward.
        if (s->state == State::Running) {
            if (payload.empty()) return "-1";
            // Giving up is stored as a loss, so it also counts as a finished fight for the
            // tutorial's Train station.
            s->state = State::Lost;
            s->reward = 0;
            save(ctx.tx, ctx.user_id, *s, ctx.now_unix());
        }
        // This only reports what settle stored, so asking again gives the same number and pays
        // nothing more.
        return std::to_string(s->reward);
    });
}

}  // namespace kivo::server

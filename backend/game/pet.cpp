// The pet area: state bars computed from stored values and timestamps, characteristics,
// balances, and the living room's reading and tuning RPCs.
#include "backend/game/pet.hpp"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/game/areas.hpp"
#include "backend/game/payload.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {

using json = nlohmann::json;

namespace {

constexpr const char* kBarKeys[4] = {"Fatigue", "Satiety", "Mood", "Physical"};
constexpr const char* kStatKeys[4] = {"Strength", "Agility", "Stamina", "Intellect"};
// Columns by PetBar / PetStat / Balance. Fixed names only: never built from input.
constexpr const char* kBarCols[4] = {"fatigue", "satiety", "mood", "physical"};
constexpr const char* kStatCols[4] = {"strength", "agility", "stamina", "intellect"};
constexpr const char* kBalanceCols[3] = {"coins", "gems", "tickets"};

// One statement for both cases: the stored pet, or (no row yet) the account's birth time.
constexpr const char* kSelect =
    "SELECT p.fatigue, p.satiety, p.mood, p.physical, p.activity, p.updated_at, p.strength, p.agility, p.stamina, "
    "p.intellect, p.coins, p.gems, p.tickets, a.created_at FROM accounts a LEFT JOIN pet p ON p.user_id = a.id "
    "WHERE a.id = ?";

double number_at(const json& obj, const char* key, const char* where) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number())
        throw std::runtime_error(std::string("pet.json: \"") + where + "." + key + "\" must be a number");
    const double v = it->get<double>();
    if (!std::isfinite(v)) throw std::runtime_error(std::string("pet.json: \"") + where + "." + key + "\" is not finite");
    return v;
}

std::int64_t integer_at(const json& obj, const char* key, const char* where, std::int64_t lo, std::int64_t hi) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer())
        throw std::runtime_error(std::string("pet.json: \"") + where + "." + key + "\" must be an integer");
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi)
        throw std::runtime_error(std::string("pet.json: \"") + where + "." + key + "\" must be in " +
                                 std::to_string(lo) + ".." + std::to_string(hi));
    return v;
}

const json& object_at(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object())
        throw std::runtime_error(std::string("pet.json: \"") + key + "\" must be an object");
    return *it;
}

double clamp_bar(double v) noexcept { return std::clamp(v, 0.0, 100.0); }

PetState starting_pet(const PetRules& r, std::int64_t born) {
    PetState s;
    s.bars = r.start_bars;
    s.stats = r.start_stats;
    s.coins = r.start_coins;
    s.gems = r.start_gems;
    s.tickets = r.start_tickets;
    s.at = born;
    return s;
}

}  // namespace

PetState read_pet(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now);

namespace {

// Values at `now`, with the timestamp moved there.
PetState current(const PetRules& r, PetState s, std::int64_t now) {
    if (now > s.at) {
        s.bars = advance_bars(r, s.bars, s.activity, static_cast<double>(now - s.at));
        s.at = now;
    }
    return s;
}

// The polled replies are built by hand: they are the hottest path of the server.
std::string balance_reply(const char* key, std::int64_t v) {
    return std::string("{\"") + key + "\":" + std::to_string(v) + "}";
}

}  // namespace

const char* to_string(PetBar b) noexcept { return kBarKeys[static_cast<int>(b)]; }
const char* to_string(PetStat s) noexcept { return kStatKeys[static_cast<int>(s)]; }

PetRules PetRules::from_content(const Content& content) {
    // Without a pet.json (a content folder made for other areas) the pet has the shipped rules.
    static const json kShipped = json::parse(R"({
      "start": {"Fatigue": 90, "Satiety": 80, "Mood": 80, "Physical": 70,
                "Strength": 5, "Agility": 5, "Stamina": 5, "Intellect": 5, "coins": 100, "gems": 5, "tickets": 3},
      "decay_per_hour": {"Fatigue": 3, "Satiety": 4, "Mood": 3, "Physical": 2.5},
      "rest_recovery_per_hour": 25, "max_change": 100, "max_characteristic": 1000000})");
    const json* found = content.find("pet");
    const json& j = found ? *found : kShipped;
    if (!j.is_object()) throw std::runtime_error("pet.json: must be an object");
    PetRules r;
    const json& start = object_at(j, "start");
    const json& decay = object_at(j, "decay_per_hour");
    for (std::size_t i = 0; i < 4; ++i) {
        r.start_bars[i] = number_at(start, kBarKeys[i], "start");
        if (r.start_bars[i] < 0 || r.start_bars[i] > 100)
            throw std::runtime_error(std::string("pet.json: \"start.") + kBarKeys[i] + "\" must be in 0..100");
        r.decay_per_hour[i] = number_at(decay, kBarKeys[i], "decay_per_hour");
        if (r.decay_per_hour[i] < 0)
            throw std::runtime_error(std::string("pet.json: \"decay_per_hour.") + kBarKeys[i] + "\" must not be negative");
    }
    r.rest_recovery_per_hour = number_at(j, "rest_recovery_per_hour", "pet");
    if (r.rest_recovery_per_hour < 0) throw std::runtime_error("pet.json: \"rest_recovery_per_hour\" must not be negative");
    r.max_change = integer_at(j, "max_change", "pet", 1, 1000000);
    r.max_characteristic = integer_at(j, "max_characteristic", "pet", 1, std::int64_t(1) << 40);
    for (std::size_t i = 0; i < 4; ++i) r.start_stats[i] = integer_at(start, kStatKeys[i], "start", 0, r.max_characteristic);
    constexpr std::int64_t kMaxBalance = std::int64_t(1) << 40;
    r.start_coins = integer_at(start, "coins", "start", 0, kMaxBalance);
    r.start_gems = integer_at(start, "gems", "start", 0, kMaxBalance);
    r.start_tickets = integer_at(start, "tickets", "start", 0, kMaxBalance);
    return r;
}

std::int64_t shown(double bar) noexcept { return static_cast<std::int64_t>(std::floor(clamp_bar(bar) + 0.5)); }

std::array<double, 4> advance_bars(const PetRules& r, const std::array<double, 4>& bars, PetActivity activity,
                                   double seconds) noexcept {
    const double hours = std::max(0.0, seconds) / 3600.0;
    std::array<double, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        double rate = -r.decay_per_hour[i];
        if (i == static_cast<std::size_t>(PetBar::Fatigue) && activity != PetActivity::Awake)
            rate = r.rest_recovery_per_hour;
        out[i] = clamp_bar(bars[i] + rate * hours);
    }
    return out;
}

namespace {

// The pet as stored (values as of `at`), or the starting pet born with the account.
PetState stored_or_born(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now) {
    auto row = tx.query_one(kSelect, user_id);
    if (!row) throw RpcError{5, "User account not found."};
    if (row->is_null(0)) return starting_pet(r, std::min(row->integer(13), now));
    PetState s;
    for (std::size_t i = 0; i < 4; ++i) s.bars[i] = row->real(i);
    const auto act = row->integer(4);
    s.activity = act == 1 ? PetActivity::Sleeping : act == 2 ? PetActivity::Meditating : PetActivity::Awake;
    s.at = row->integer(5);
    for (std::size_t i = 0; i < 4; ++i) s.stats[i] = row->integer(6 + i);
    s.coins = row->integer(10);
    s.gems = row->integer(11);
    s.tickets = row->integer(12);
    return s;
}

// The polled reads (three per player every 0.1 s) are served from a short-lived copy of the
// stored pet. Every write goes through materialise(), which drops the copy; for a moment after a
// write (until its transaction has surely ended) reads go to the database and are not copied, so
// a copy never holds a value that was rolled back or not yet committed. Copies expire anyway.
// One kivo-server process owns its SQLite file; several processes on one database would each
// keep their own copies, so the cache is off for any other store.
class PolledCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kQuiet = std::chrono::seconds(1);  // after a write: no copies
    static constexpr auto kLife = std::chrono::seconds(5);   // a copy's life
    static constexpr std::size_t kMaxEntries = 200000;

    static PolledCache& instance() {
        static PolledCache c;
        return c;
    }

    // Before a write of the user's pet, inside its transaction.
    void invalidate(std::string_view user) {
        std::lock_guard lock(m_);
        auto& e = entry(user);
        e.copy.reset();
        e.written = Clock::now();
        ++e.epoch;
    }

    PetState read(Transaction& tx, const PetRules& r, std::string_view user, std::int64_t now) {
        const auto t = Clock::now();
        std::uint64_t epoch = 0;
        bool may_copy = false;
        {
            std::lock_guard lock(m_);
            auto& e = entry(user);
            const bool quiet = t - std::max(e.written, cleared_) >= kQuiet;
            if (e.copy && quiet && t - e.copied < kLife) return current(r, *e.copy, now);
            epoch = e.epoch;
            may_copy = quiet;
        }
        auto s = stored_or_born(tx, r, user, now);
        if (may_copy) {
            std::lock_guard lock(m_);
            auto& e = entry(user);
            if (e.epoch == epoch) {
                e.copy = s;
                e.copied = t;
            }
        }
        return current(r, s, now);
    }

private:
    struct Entry {
        std::optional<PetState> copy;
        Clock::time_point copied{};
        Clock::time_point written{};
        std::uint64_t epoch = 0;
    };
    Entry& entry(std::string_view user) {
        auto it = entries_.find(user);
        if (it != entries_.end()) return it->second;
        if (entries_.size() >= kMaxEntries) {
            // Forgetting the write times too: treat everything as just written.
            entries_.clear();
            cleared_ = Clock::now();
        }
        return entries_.emplace(std::string(user), Entry{}).first->second;
    }

    std::mutex m_;
    std::map<std::string, Entry, std::less<>> entries_;
    Clock::time_point cleared_{};
};

bool cache_polled(const Settings& s) { return s.db.rfind("postgres", 0) != 0; }

// What the reading RPCs use.
PetState polled_pet(RpcContext& ctx, const PetRules& r) {
    if (!cache_polled(ctx.settings)) return read_pet(ctx.tx, r, ctx.user_id, ctx.now_unix());
    return PolledCache::instance().read(ctx.tx, r, ctx.user_id, ctx.now_unix());
}

}  // namespace

PetState read_pet(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now) {
    return current(r, stored_or_born(tx, r, user_id, now), now);
}

namespace {

// A one-column change of the stored pet, its SQL built once per column (the store caches
// statements by their text): `update` ends with "WHERE user_id = ?" and may add conditions.
struct ColumnUpdate {
    std::string update, returning, read;
    // The column's new value; nullopt when no row changed (no pet row yet, or a condition held it).
    template <class... A>
    std::optional<std::int64_t> run(Transaction& tx, std::string_view user_id, A&&... args) const {
        if (tx.returning_is_cheaper()) {
            auto row = tx.query_one(returning, std::forward<A>(args)...);
            if (!row) return std::nullopt;
            return row->integer(0);
        }
        if (tx.exec(update, std::forward<A>(args)...).changes == 0) return std::nullopt;
        return tx.query_one(read, user_id)->integer(0);
    }
};

template <std::size_t N, class F>
std::array<ColumnUpdate, N> per_column(const char* const (&cols)[N], F make) {
    std::array<ColumnUpdate, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        const std::string c = cols[i];
        out[i].update = make(c);
        out[i].returning = out[i].update + " RETURNING " + c;
        out[i].read = "SELECT " + c + " FROM pet WHERE user_id = ?";
    }
    return out;
}

// Writes the pet as of `now`, creating the row on the first change. Every write of the bars or
// the activity starts here (they decay from updated_at); other columns change in one statement.
PetState materialise(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now) {
    PolledCache::instance().invalidate(user_id);
    auto s = read_pet(tx, r, user_id, now);
    tx.exec("INSERT INTO pet (user_id, fatigue, satiety, mood, physical, activity, updated_at, strength, agility, "
            "stamina, intellect, coins, gems, tickets) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (user_id) DO UPDATE SET fatigue = excluded.fatigue, satiety = excluded.satiety, "
            "mood = excluded.mood, physical = excluded.physical, updated_at = excluded.updated_at",
            user_id, s.bars[0], s.bars[1], s.bars[2], s.bars[3], static_cast<int>(s.activity), s.at, s.stats[0],
            s.stats[1], s.stats[2], s.stats[3], s.coins, s.gems, s.tickets);
    return s;
}

}  // namespace

double change_bar(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now, PetBar bar,
                  double delta) {
    auto s = materialise(tx, r, user_id, now);
    const auto i = static_cast<std::size_t>(bar);
    const double v = clamp_bar(s.bars[i] + delta);
    tx.exec(std::string("UPDATE pet SET ") + kBarCols[i] + " = ? WHERE user_id = ?", v, user_id);
    return v;
}

std::int64_t change_stat(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now, PetStat stat,
                         std::int64_t delta) {
    const auto i = static_cast<std::size_t>(stat);
    // Both terms are bounded (stat <= 2^40, |delta| checked by callers), so no overflow.
    const auto d = std::clamp<std::int64_t>(delta, -(std::int64_t(1) << 50), std::int64_t(1) << 50);
    // Characteristics do not decay: a stored pet changes in one statement, the bars untouched.
    static const auto kAdd = per_column(kStatCols, [](const std::string& c) {
        return "UPDATE pet SET " + c + " = CASE WHEN " + c + " + ? < 0 THEN 0 WHEN " + c + " + ? > ? THEN ? ELSE " + c +
               " + ? END WHERE user_id = ?";
    });
    PolledCache::instance().invalidate(user_id);
    const auto m = r.max_characteristic;
    if (auto v = kAdd[i].run(tx, user_id, d, d, m, m, d, user_id)) return *v;
    auto s = materialise(tx, r, user_id, now);  // the first change of a pet makes its row
    const auto v = std::clamp<std::int64_t>(s.stats[i] + d, 0, m);
    tx.exec(std::string("UPDATE pet SET ") + kStatCols[i] + " = ? WHERE user_id = ?", v, user_id);
    return v;
}

void set_activity(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now,
                  PetActivity activity) {
    materialise(tx, r, user_id, now);
    tx.exec("UPDATE pet SET activity = ? WHERE user_id = ?", static_cast<int>(activity), user_id);
}

std::int64_t credit(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now, Balance b,
                    std::int64_t amount) {
    if (amount < 0) throw std::invalid_argument("credit: negative amount");
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max() / 2;
    // Balances do not decay: a stored pet is credited in one statement (capped at kMax).
    static const auto kAdd = per_column(kBalanceCols, [](const std::string& c) {
        return "UPDATE pet SET " + c + " = CASE WHEN " + c + " > ? THEN ? ELSE " + c + " + ? END WHERE user_id = ?";
    });
    PolledCache::instance().invalidate(user_id);
    if (auto v = kAdd[static_cast<int>(b)].run(tx, user_id, kMax - amount, kMax, amount, user_id)) return *v;
    auto s = materialise(tx, r, user_id, now);
    const std::int64_t have = b == Balance::Coins ? s.coins : b == Balance::Gems ? s.gems : s.tickets;
    const auto v = amount > kMax - have ? kMax : have + amount;
    tx.exec(std::string("UPDATE pet SET ") + kBalanceCols[static_cast<int>(b)] + " = ? WHERE user_id = ?", v, user_id);
    return v;
}

std::optional<std::int64_t> debit(Transaction& tx, const PetRules& r, std::string_view user_id, std::int64_t now,
                                  Balance b, std::int64_t amount) {
    if (amount < 0) throw std::invalid_argument("debit: negative amount");
    // One statement when the stored pet can pay; a missing row or a short balance goes the long way.
    static const auto kTake = per_column(kBalanceCols, [](const std::string& c) {
        return "UPDATE pet SET " + c + " = " + c + " - ? WHERE user_id = ? AND " + c + " >= ?";
    });
    PolledCache::instance().invalidate(user_id);
    if (auto v = kTake[static_cast<int>(b)].run(tx, user_id, amount, user_id, amount)) return v;
    auto s = materialise(tx, r, user_id, now);
    const std::int64_t have = b == Balance::Coins ? s.coins : b == Balance::Gems ? s.gems : s.tickets;
    if (have < amount) return std::nullopt;
    tx.exec(std::string("UPDATE pet SET ") + kBalanceCols[static_cast<int>(b)] + " = ? WHERE user_id = ?",
            have - amount, user_id);
    return have - amount;
}

std::int64_t parse_delta(std::string_view p, std::int64_t max_abs) {
    return decimal_payload(p, -max_abs, max_abs, "a change");
}

namespace {

// The tuning panel is a development tool: on a server without allow_tuning a player could
// otherwise raise their own pet at will. A zero delta is the client's start-up reading.
void check_tuning(const RpcContext& ctx, const std::string& id, std::int64_t delta) {
    if (delta != 0 && !ctx.settings.allow_tuning)
        throw RpcError{7, id + ": changing the pet directly is switched off on this server (allow_tuning)"};
}

}  // namespace

void register_pet_area(Registry& reg, const Content& content) {
    const auto rules = PetRules::from_content(content);

    reg.add_migrations("pet", {
        "CREATE TABLE pet ("
        " user_id TEXT PRIMARY KEY,"
        " fatigue REAL NOT NULL, satiety REAL NOT NULL, mood REAL NOT NULL, physical REAL NOT NULL,"
        " activity INTEGER NOT NULL DEFAULT 0,"
        " updated_at INTEGER NOT NULL,"
        " strength INTEGER NOT NULL, agility INTEGER NOT NULL, stamina INTEGER NOT NULL, intellect INTEGER NOT NULL,"
        " coins INTEGER NOT NULL, gems INTEGER NOT NULL, tickets INTEGER NOT NULL)",
        // The pet goes with its account (rows of accounts already gone are dropped).
        "CREATE TABLE pet_v2 ("
        " user_id TEXT PRIMARY KEY REFERENCES accounts (id) ON DELETE CASCADE,"
        " fatigue REAL NOT NULL, satiety REAL NOT NULL, mood REAL NOT NULL, physical REAL NOT NULL,"
        " activity INTEGER NOT NULL DEFAULT 0,"
        " updated_at INTEGER NOT NULL,"
        " strength INTEGER NOT NULL, agility INTEGER NOT NULL, stamina INTEGER NOT NULL, intellect INTEGER NOT NULL,"
        " coins INTEGER NOT NULL, gems INTEGER NOT NULL, tickets INTEGER NOT NULL);"
        "INSERT INTO pet_v2 SELECT user_id, fatigue, satiety, mood, physical, activity, updated_at, strength, agility,"
        " stamina, intellect, coins, gems, tickets FROM pet WHERE user_id IN (SELECT id FROM accounts);"
        "DROP TABLE pet;"
        "ALTER TABLE pet_v2 RENAME TO pet",
    });

    const RpcOptions read{Auth::Session, Access::Read};

    reg.add_rpc(
        "rpcGetKivoState",
        [rules](RpcContext& ctx, std::string_view) {
            const auto s = polled_pet(ctx, rules);
            std::string out = "{";
            for (std::size_t i = 0; i < 4; ++i) {
                if (i) out += ',';
                out += '"';
                out += kBarKeys[i];
                out += "\":";
                out += std::to_string(shown(s.bars[i]));
            }
            return out + "}";
        },
        read);
    reg.add_rpc(
        "rpcGetSoftValuta",
        [rules](RpcContext& ctx, std::string_view) {
            return balance_reply("coins", polled_pet(ctx, rules).coins);
        },
        read);
    reg.add_rpc(
        "rpcGetHardValuta",
        [rules](RpcContext& ctx, std::string_view) {
            return balance_reply("gems", polled_pet(ctx, rules).gems);
        },
        read);
    reg.add_rpc(
        "rpcGetTicketCount",
        [rules](RpcContext& ctx, std::string_view) {
            return std::to_string(polled_pet(ctx, rules).tickets);
        },
        read);
    reg.add_rpc(
        "rpcGetKivoCharacteristics",
        [rules](RpcContext& ctx, std::string_view) {
            const auto s = polled_pet(ctx, rules);
            json j = json::object();
            for (std::size_t i = 0; i < 4; ++i) j[kStatKeys[i]] = s.stats[i];
            return j.dump();
        },
        read);

    // The tuning panel's calls: a bounded decimal delta in, the new value out.
    const std::pair<const char*, PetBar> bars[] = {{"rpcChangeMood", PetBar::Mood},
                                                   {"rpcChangeSatiety", PetBar::Satiety},
                                                   {"rpcChangeFatigue", PetBar::Fatigue},
                                                   {"rpcChangePhysicalActivity", PetBar::Physical}};
    for (const auto& [id, bar] : bars) {
        reg.add_rpc(id, [rules, bar = bar, id = std::string(id)](RpcContext& ctx, std::string_view payload) {
            const auto delta = parse_delta(payload, rules.max_change);
            check_tuning(ctx, id, delta);
            const double v = change_bar(ctx.tx, rules, ctx.user_id, ctx.now_unix(), bar, static_cast<double>(delta));
            if (delta != 0) spdlog::debug("pet: user={} {} {:+d} -> {}", ctx.user_id, id, delta, shown(v));
            return std::to_string(shown(v));
        });
    }
    const std::pair<const char*, PetStat> stats[] = {{"rpcChangeStrength", PetStat::Strength},
                                                     {"rpcChangeAgility", PetStat::Agility},
                                                     {"rpcChangeStamina", PetStat::Stamina},
                                                     {"rpcChangeIntellect", PetStat::Intellect}};
    for (const auto& [id, stat] : stats) {
        reg.add_rpc(id, [rules, stat = stat, id = std::string(id)](RpcContext& ctx, std::string_view payload) {
            const auto delta = parse_delta(payload, rules.max_change);
            check_tuning(ctx, id, delta);
            const auto v = change_stat(ctx.tx, rules, ctx.user_id, ctx.now_unix(), stat, delta);
            if (delta != 0) spdlog::debug("pet: user={} {} {:+d} -> {}", ctx.user_id, id, delta, v);
            return std::to_string(v);
        });
    }
}

}  // namespace kivo::server

/*
 * Keeps the ticket counters and the characteristics row up to date by watching how many answers
 * certain server calls have had. Each run compares the answer totals with the ones remembered and
 * starts a reading when a total has moved; a timed loop asks for ticket readings as well. Ticket
 * readings are coroutines that share reading_ and again_, so requests made during one are merged
 * into a single repeat. Characteristics are not fetched here: their entities only get
 * UpdateMarker.
 */
#include "client/meta/figures_systems.hpp"

#include <cstdlib>
#include <string>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/server/nakama_connection.hpp"
#include "client/server/toast.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"

namespace kivo::meta {

using engine::ecs::Entity;
using engine::ecs::Include;
using engine::ecs::World;

namespace {

// Calls after which the server may hold another ticket count, or other characteristics.
constexpr const char* kTicketCalls[] = {"startmemoryrpc", "rpcStartGame", "rpcBuyTiket"};
constexpr const char* kFightEnds[] = {"rpcCheckEndTraining", "rpcCheckEndGame"};

// N is deduced from the array, so the two call lists may differ in length. The sum changes when
// any listed call is answered, but does not tell which.
template <std::size_t N>
std::uint64_t answered(const server::NakamaConnection& nakama, const char* const (&ids)[N]) {
    std::uint64_t n = 0;
    for (const char* id : ids) n += nakama.Answers(id);
    return n;
}

// What the counters show now (the start-up reading's), if a number.
std::optional<std::int64_t> shown_count(World& w) {
    auto& pool = w.pool<pet::TicketsDIsplayComponent>();
    for (Entity e : w.filter<Include<pet::TicketsDIsplayComponent>>()) {
        const engine::scene::Object* o = pool.get(e).DisplayCountTickets;
        if (!o || !o->text) continue;
        char* end = nullptr;
        const long long n = std::strtoll(o->text->content.c_str(), &end, 10);
        // The whole text must be a number: "12" is accepted, while "12 left" stops the parse early
        // and is passed over. Empty text needs its own test, since it would otherwise parse as 0.
        if (!o->text->content.empty() && end && *end == 0) return n;
    }
    return std::nullopt;
}

}  // namespace

void FiguresFollowSystem::init(engine::ecs::Systems& s) {
    s_ = &s;
    // Leaving a mini-game: the row is on screen again.
    on(engine::ecs::EventKind::Click, "OnDampingFromMemory", &FiguresFollowSystem::ReadCharacteristics);
    on(engine::ecs::EventKind::Click, "OnDampingFromTraining", &FiguresFollowSystem::ReadCharacteristics);
    if (auto* nakama = s.find_shared<server::NakamaConnection>()) {
        // Taking the totals now makes them the baseline, so answers from before this point do not
        // trigger a reading in the first run.
        spends_ = answered(*nakama, kTicketCalls);
        ends_ = answered(*nakama, kFightEnds);
        engine::async::spawn(scope_, TicketLoop(), "FiguresFollowSystem: tickets");
    }
}

void FiguresFollowSystem::run(engine::ecs::Systems& s) {
    UiSystem::run(s);
    auto* nakama = s.find_shared<server::NakamaConnection>();
    if (!nakama) return;
    // Several calls answered between two runs show up as one difference and cause one reading.
    if (const auto n = answered(*nakama, kTicketCalls); n != spends_) {
        spends_ = n;
        ReadTickets();
    }
    if (const auto n = answered(*nakama, kFightEnds); n != ends_) {
        ends_ = n;
        ReadCharacteristics();
    }
}

void FiguresFollowSystem::ReadCharacteristics() {
    World& w = s_->world();
    auto& marks = w.pool<pet::UpdateMarker>();
    for (Entity e : w.filter<Include<pet::DisplayCharacteristicsComponent>>())
        if (!marks.has(e)) marks.add(e);
}

// One reading at a time; a call answered meanwhile asks for one more after it.
void FiguresFollowSystem::ReadTickets() {
    if (reading_) {
        again_ = true;
        return;
    }
    // Set before the spawn, so a request arriving once the coroutine has begun finds the flag up.
    reading_ = true;
    engine::async::spawn(scope_, TicketReading(), "FiguresFollowSystem: ticket reading");
}

engine::async::Task<void> FiguresFollowSystem::TicketReading() {
    // The destructor lowers the flag on every way out, including an exception from the call. Left
    // up, it would turn all later requests into a mere again_.
    struct Done {
        FiguresFollowSystem* self;
        ~Done() { self->reading_ = false; }
    } done{this};
    auto& nakama = s_->shared<server::NakamaConnection>();
    do {
        // Cleared before the request goes out, so a call answered during the wait can raise it and
        // earn another pass.
        again_ = false;
        const auto count = engine::net::read_int(co_await nakama.Rpc("rpcGetTicketCount"));
        if (tickets_ != count) spdlog::info("FiguresFollowSystem: {} tickets", count);
        // The first reading has no earlier count and borrows the one on screen. If that shows 5
        // and the server says 4, the toast still appears. This must happen before the text is
        // overwritten below.
        if (!tickets_) tickets_ = shown_count(s_->world());
        // A game's start spent one: say so, the counter alone is easy to miss.
        if (tickets_ && count < *tickets_)
            if (auto* t = s_->find_shared<server::Toast>())
                t->Show("Ticket used: " + std::to_string(count) + (count == 1 ? " ticket left" : " tickets left"));
        tickets_ = count;
        World& w = s_->world();
        auto& pool = w.pool<pet::TicketsDIsplayComponent>();
        for (Entity e : w.filter<Include<pet::TicketsDIsplayComponent>>())
            if (engine::scene::Object* o = pool.get(e).DisplayCountTickets; o && o->text) o->text->content = std::to_string(count);
    } while (again_);
}

engine::async::Task<void> FiguresFollowSystem::TicketLoop() {
    for (;;) {
        // The pause comes first, so the loop's first reading is one pause after start-up.
        co_await engine::async::delay(kTicketPause);
        if (!s_->shared<server::NakamaConnection>().Offline()) ReadTickets();
    }
}

}  // namespace kivo::meta

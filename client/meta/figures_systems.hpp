#pragma once
// Figures on screen that other areas' calls change on the server, read again when they may have:
//   (after 53) FiguresFollowSystem  UI   the ticket counter (a game's start may spend one, the shop
//                                        sells them, an operator grants them: read after those calls
//                                        and every few seconds) and the characteristics row (a won
//                                        fight raises one: read after a fight's end and on leaving
//                                        a mini-game)
#include <cstdint>
#include <optional>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::meta {

class FiguresFollowSystem final : public engine::ecs::UiSystem {
public:
    static constexpr double kTicketPause = 3.0;  // seconds between the readings that catch grants

    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

    // The count last shown (none before the first reading).
    std::optional<std::int64_t> tickets() const { return tickets_; }

private:
    void ReadCharacteristics();
    void ReadTickets();
    engine::async::Task<void> TicketReading();
    engine::async::Task<void> TicketLoop();
    engine::ecs::Systems* s_ = nullptr;
    std::uint64_t spends_ = 0, ends_ = 0;
    bool reading_ = false, again_ = false;
    std::optional<std::int64_t> tickets_;
    engine::async::Scope scope_;
};

}  // namespace kivo::meta

#pragma once
// The game's one fixed schedule: every system in table order (schedule.cpp holds the table).
namespace engine::ecs {
class Systems;
}

namespace kivo::core {

// Adds one new instance of each system of the table, in order.
void add_game_systems(engine::ecs::Systems& systems);

}  // namespace kivo::core

#pragma once
// The level badge's reading of the server's XP, at its row of the schedule:
//   (after 53) ProgressReadSystem  UI   reads once the game has started and again after a mini-game;
//                                 the badge shows in the living room only
// The reader itself (the badge, the progress system) is the program's: shared as ProgressReader.
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"

namespace kivo::meta {

class ProgressReader {
public:
    virtual ~ProgressReader() = default;
    // Asks the server for the XP total once (folded into a read already on its way).
    virtual void Refresh() = 0;
    // Once a frame (the badge follows the room it belongs to).
    virtual void Update() = 0;
};

class ProgressReadSystem final : public engine::ecs::UiSystem {
public:
    void init(engine::ecs::Systems& s) override;
    void run(engine::ecs::Systems& s) override;

private:
    void Read();
    ProgressReader* reader_ = nullptr;
};

}  // namespace kivo::meta

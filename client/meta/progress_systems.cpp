#include "client/meta/progress_systems.hpp"

namespace kivo::meta {

void ProgressReadSystem::init(engine::ecs::Systems& s) {
    reader_ = s.find_shared<ProgressReader>();
    Read();
    // Leaving a mini-game: a win has earned XP on the server.
    on(engine::ecs::EventKind::Click, "OnDampingFromMemory", &ProgressReadSystem::Read);
    on(engine::ecs::EventKind::Click, "OnDampingFromTraining", &ProgressReadSystem::Read);
}

void ProgressReadSystem::run(engine::ecs::Systems& s) {
    UiSystem::run(s);
    if (reader_) reader_->Update();
}

void ProgressReadSystem::Read() {
    if (reader_) reader_->Refresh();
}

}  // namespace kivo::meta

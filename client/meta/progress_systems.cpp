#include "client/meta/progress_systems.hpp"

namespace kivo::meta {

void ProgressReadSystem::init(ecs::Systems& s) {
    reader_ = s.find_shared<ProgressReader>();
    Read();
    // Leaving a mini-game: a win has earned XP on the server.
    on(ecs::EventKind::Click, "OnDampingFromMemory", &ProgressReadSystem::Read);
    on(ecs::EventKind::Click, "OnDampingFromTraining", &ProgressReadSystem::Read);
}

void ProgressReadSystem::run(ecs::Systems& s) {
    UiSystem::run(s);
    if (reader_) reader_->Update();
}

void ProgressReadSystem::Read() {
    if (reader_) reader_->Refresh();
}

}  // namespace kivo::meta

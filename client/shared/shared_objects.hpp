#pragma once
// The shared objects EcsStartup hands to the systems, each matched by its type:
//   systems.shared<server::NakamaConnection>(), systems.shared<server::NotificationService>(),
//   systems.shared<core::CardTable>(), shared<core::CardSprites>(), shared<core::Shirt>(),
//   shared<core::ActiveCards>(), shared<core::NoEnergyNotification>().
// The scene-object ones are wrapped so that two of them never share a type.
#include <vector>

namespace engine::scene {
class Object;
class Sprite;
}  // namespace engine::scene
namespace kivo::server {
class NakamaConnection;
class NotificationService;
}  // namespace kivo::server

namespace kivo::core {

struct CardTable {  // the Memory card table (an object with a GridLayout)
    engine::scene::Object* object = nullptr;
};
struct CardSprites {  // face images of the Memory cards
    std::vector<const engine::scene::Sprite*> sprites;
};
struct Shirt {  // the back of a Memory card
    const engine::scene::Sprite* sprite = nullptr;
};
struct ActiveCards {  // the Memory cards in play
    std::vector<engine::scene::Object*> cards;
};
struct NoEnergyNotification {  // shown instead of starting Memory or Training
    engine::scene::Object* object = nullptr;
};

// Container-provided references (the installers fill them before start-up).
struct Installed {
    server::NakamaConnection* nakama = nullptr;
    server::NotificationService* notificationService = nullptr;
    CardTable cardTable;
    CardSprites cardSprites;
    Shirt shirt;
};

}  // namespace kivo::core

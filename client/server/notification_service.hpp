#pragma once
// Local notifications of the game: one channel "kivo", and CreateNotification() posts a
// notification 5 s from now (wall clock of the notifications backend).
#include <string>

namespace engine::platform {
class Notifications;
}

namespace kivo::server {

class NotificationService {
public:
    explicit NotificationService(engine::platform::Notifications& notifications) : n_(&notifications) {}

    // Once, when the scene starts: registers the channel and asks for permission unless granted.
    void Start();
    void CreateNotification(std::string title, std::string body);

    engine::platform::Notifications& backend() { return *n_; }

    static constexpr const char* kChannelId = "kivo";
    static constexpr double kDelaySeconds = 5.0;

private:
    engine::platform::Notifications* n_;
};

}  // namespace kivo::server

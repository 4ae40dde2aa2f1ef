/*
 * Registers the game's notification channel at scene start and queues each later notification on
 * it with a fixed delay.
 */
#include "client/server/notification_service.hpp"

#include <spdlog/spdlog.h>

#include <chrono>

#include "engine/platform/notifications.hpp"

namespace kivo::server {

void NotificationService::Start() {
    n_->register_channel({kChannelId, "Kivo World", "Notifications for state of kivo", engine::platform::Importance::High});
    if (n_->permission() != engine::platform::Permission::Granted) n_->request_permission();
}

void NotificationService::CreateNotification(std::string title, std::string body) {
    using namespace std::chrono;
    // Chrono won't convert fractional seconds to whole milliseconds implicitly, hence the cast:
    // 5.0 s becomes 5000 ms.
    n_->schedule_in(std::move(title), std::move(body), kChannelId,
                    duration_cast<milliseconds>(duration<double>(kDelaySeconds)));
}

}  // namespace kivo::server

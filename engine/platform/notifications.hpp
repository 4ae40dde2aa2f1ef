#pragma once
// Local notifications: channels, a permission, and notifications that fire at a wall-clock time.
// The scheduler is polled once per frame; delivery goes to a sink (desktop, log line, or a
// recording sink in tests).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace engine::platform {

enum class Importance { Min, Low, Default, High };
enum class Permission { NotDetermined, Denied, Granted };

struct NotificationChannel {
    std::string id, name, description;
    Importance importance = Importance::Default;
};

struct Notification {
    std::string title, text, channel;
    std::chrono::system_clock::time_point fire_time;
};

class NotificationSink {
public:
    virtual ~NotificationSink() = default;
    virtual std::string_view name() const = 0;
    virtual void deliver(const Notification& n, const NotificationChannel& channel) = 0;
    virtual Permission permission() const { return Permission::Granted; }
    virtual void request_permission() {}
};

// Writes "notification: <title> - <text>" to the log.
class LogSink final : public NotificationSink {
public:
    std::string_view name() const override { return "log"; }
    void deliver(const Notification& n, const NotificationChannel& channel) override;
};

// Keeps what it was given; the permission answer is set by the test.
class RecordingSink final : public NotificationSink {
public:
    struct Delivered {
        Notification notification;
        std::string channel_name;
    };
    std::vector<Delivered> delivered;
    Permission answer = Permission::Granted;  // what a request turns the permission into
    Permission current = Permission::NotDetermined;
    int permission_requests = 0;

    std::string_view name() const override { return "recording"; }
    void deliver(const Notification& n, const NotificationChannel& c) override { delivered.push_back({n, c.name}); }
    Permission permission() const override { return current; }
    void request_permission() override {
        ++permission_requests;
        current = answer;
    }
};

// libnotify when a session bus is there (DBUS_SESSION_BUS_ADDRESS), else the log sink.
// A missing bus is not an error.
std::unique_ptr<NotificationSink> make_desktop_sink();

class Notifications {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    explicit Notifications(std::unique_ptr<NotificationSink> sink, Clock clock = {});
    ~Notifications();

    // Registering an id again replaces the channel. False (logged) for an empty id.
    bool register_channel(NotificationChannel channel);
    const NotificationChannel* channel(std::string_view id) const;

    Permission permission() const;
    void request_permission();

    // Returns an id for cancel(); 0 (logged) when the channel is not registered.
    uint64_t schedule(Notification n);
    uint64_t schedule_in(std::string title, std::string text, std::string channel,
                         std::chrono::milliseconds delay);
    bool cancel(uint64_t id);
    size_t pending() const;

    // Once per frame: delivers every notification whose fire time has come, earliest first.
    // Without permission they are dropped, as the system would. Returns how many were delivered.
    int update();

    NotificationSink& sink() { return *sink_; }

private:
    struct Pending {
        uint64_t id;
        Notification n;
    };
    std::unique_ptr<NotificationSink> sink_;
    Clock clock_;
    std::vector<NotificationChannel> channels_;
    std::vector<Pending> pending_;
    uint64_t next_id_ = 1;
};

}  // namespace engine::platform

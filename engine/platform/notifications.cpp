/*
 * Keeps scheduled notifications in memory and passes them to a sink when their time has come.
 * Channels are registered first, schedule checks the channel and queues the entry, and update
 * takes out what is due and delivers it. The sink is either the log or libnotify, and the latter
 * has its own locked queue and worker thread. The lists in Notifications have no lock, so its
 * methods must not run at the same time on several threads.
 */
#include "engine/platform/notifications.hpp"

#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace engine::platform {

void LogSink::deliver(const Notification& n, const NotificationChannel&) {
    spdlog::info("notification: {} - {}", n.title, n.text);
}

namespace {

// Shows run on a worker: a D-Bus call can block for seconds when no notification daemon
// answers, and the frame must not wait for it.
class LibnotifySink final : public NotificationSink {
public:
    LibnotifySink() : worker_([this](std::stop_token st) { run(st); }) {}
    // Destroying worker_ joins the thread, so this waits for a show in progress. Jobs still queued
    // are discarded.
    ~LibnotifySink() override {
        {
            std::lock_guard lock(mu_);  // so the worker cannot miss the wake-up
            worker_.request_stop();
        }
        cv_.notify_all();
    }
    std::string_view name() const override { return "libnotify"; }
    void deliver(const Notification& n, const NotificationChannel& c) override {
        {
            std::lock_guard lock(mu_);
            // The strings are copied because the worker reads them after deliver has returned,
            // when the caller's notification may be gone.
            queue_.push_back({n.title, n.text, c.id, c.importance <= Importance::Low});
        }
        cv_.notify_one();
    }

private:
    struct Job {
        std::string title, text, category;
        bool low;
    };

    void run(std::stop_token st) {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mu_);
                // The condition is tested before sleeping, so a job queued before the worker got
                // here isn't missed, and a spurious wake-up just waits again.
                cv_.wait(lock, [&] { return st.stop_requested() || !queue_.empty(); });
                // Stop is checked before the queue, so shutdown doesn't wait for the backlog to be
                // shown.
                if (st.stop_requested()) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            // The lock is released by now, so deliver can queue more jobs while this one blocks.
            show(job);
        }
    }

    static void show(const Job& j) {
        NotifyNotification* note = notify_notification_new(j.title.c_str(), j.text.c_str(), nullptr);
        notify_notification_set_urgency(note, j.low ? NOTIFY_URGENCY_LOW : NOTIFY_URGENCY_NORMAL);
        notify_notification_set_category(note, j.category.c_str());
        GError* err = nullptr;
        // On failure the text goes to the log so that it isn't lost.
        if (!notify_notification_show(note, &err)) {
            spdlog::warn("notification: desktop notification failed ({}); notification: {} - {}",
                         err ? err->message : "unknown error", j.title, j.text);
            if (err) g_error_free(err);
        }
        g_object_unref(G_OBJECT(note));
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    std::jthread worker_;  // last: starts after, and stops before, the members it uses
};

}  // namespace

// An empty bus address counts as none. notify_init is skipped if libnotify is already up, and if
// it fails the log sink is used, so the result is never null.
std::unique_ptr<NotificationSink> make_desktop_sink() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus && *bus) {
        if (notify_is_initted() || notify_init("Kivo")) return std::make_unique<LibnotifySink>();
        spdlog::info("notification: libnotify unavailable, notifications go to the log");
    } else {
        spdlog::info("notification: no session bus, notifications go to the log");
    }
    return std::make_unique<LogSink>();
}

// A null sink becomes the log and an empty clock becomes the system clock, so later code calls
// both without checking. Passing a clock lets the caller decide what time update sees.
Notifications::Notifications(std::unique_ptr<NotificationSink> sink, Clock clock)
    : sink_(sink ? std::move(sink) : std::make_unique<LogSink>()),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

Notifications::~Notifications() {
    if (!pending_.empty()) spdlog::info("notification: {} scheduled notification(s) not shown before exit", pending_.size());
}

// Registering a known id replaces that channel in place, so ids stay unique.
bool Notifications::register_channel(NotificationChannel channel) {
    if (channel.id.empty()) {
        spdlog::error("notification: a channel needs an id");
        return false;
    }
    for (auto& c : channels_)
        if (c.id == channel.id) {
            c = std::move(channel);
            return true;
        }
    channels_.push_back(std::move(channel));
    return true;
}

// The pointer goes into channels_, and registering another channel may move the elements, so don't
// keep it.
const NotificationChannel* Notifications::channel(std::string_view id) const {
    for (const auto& c : channels_)
        if (c.id == id) return &c;
    return nullptr;
}

Permission Notifications::permission() const { return sink_->permission(); }
void Notifications::request_permission() { sink_->request_permission(); }

// Returns 0 when the channel is unknown. A fire time already past is accepted and goes out at the
// next update.
uint64_t Notifications::schedule(Notification n) {
    if (!channel(n.channel)) {
        spdlog::error("notification: channel '{}' is not registered; '{}' not scheduled", n.channel, n.title);
        return 0;
    }
    uint64_t id = next_id_++;
    pending_.push_back({id, std::move(n)});
    return id;
}

uint64_t Notifications::schedule_in(std::string title, std::string text, std::string channel,
                                    std::chrono::milliseconds delay) {
    return schedule({std::move(title), std::move(text), std::move(channel), clock_() + delay});
}

// Returns false for an id that update has already taken out, whether it was delivered or dropped.
bool Notifications::cancel(uint64_t id) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
    if (it == pending_.end()) return false;
    pending_.erase(it);
    return true;
}

size_t Notifications::pending() const { return pending_.size(); }

int Notifications::update() {
    if (pending_.empty()) return 0;
    const auto now = clock_();
    std::vector<Pending> due;
    // Entries still in the future stay in front. With now at 100 and fire times 90, 150 and 100,
    // 150 remains and the other two are due, since a time equal to now counts as reached.
    auto split = std::stable_partition(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.n.fire_time > now; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(pending_.end()));
    // Due entries leave pending_ before any delivery, so the loop below walks a local list that
    // changes to pending_ can't disturb.
    pending_.erase(split, pending_.end());
    // After a long gap several may be due at once; they go out by fire time, and equal times by
    // id, which is scheduling order.
    std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
        return a.n.fire_time != b.n.fire_time ? a.n.fire_time < b.n.fire_time : a.id < b.id;
    });
    int shown = 0;
    // Asked once, so the whole batch gets the same answer.
    const bool allowed = sink_->permission() == Permission::Granted;
    for (auto& p : due) {
        const NotificationChannel* c = channel(p.n.channel);
        if (!allowed || !c) {
            spdlog::info("notification: '{}' dropped (no permission)", p.n.title);
            // A dropped entry isn't put back, so granting permission later won't bring it up.
            continue;
        }
        sink_->deliver(p.n, *c);
        ++shown;
    }
    // Counts what was handed to the sink; a desktop show can still fail later on the worker.
    return shown;
}

}  // namespace engine::platform

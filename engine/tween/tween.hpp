#pragma once
// Tweens of float, Vec2, Vec3 and Color through getter/setter pairs bound to a target,
// sequences of them, and the manager the frame driver advances with (game_dt, real_dt).
//
//   auto t = tweens.to<float>(image, [=] { return image->alpha(); }, [=](float a) { image->set_alpha(a); }, 0.f, 0.5);
//   t->ease(Ease::OutBack).loops(2, LoopKind::Yoyo).on_complete([] { ... });
//   co_await t->completion();
//
// The start value is read from the getter when the tween starts (after its delay).
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "engine/async/completion.hpp"
#include "engine/core/types.hpp"
#include "engine/tween/easing.hpp"

namespace engine::tween {

enum class LoopKind : std::uint8_t {
    Restart,  // every loop runs start -> end
    Yoyo,     // odd loops run back end -> start
};

class TweenManager;
class Sequence;

// One timeline: a property tween or a sequence. Created by TweenManager and held by
// shared_ptr; the manager keeps it until it ends.
class Tween : public std::enable_shared_from_this<Tween> {
public:
    virtual ~Tween() = default;
    Tween(const Tween&) = delete;
    Tween& operator=(const Tween&) = delete;

    Tween& ease(Ease e) noexcept { ease_ = e; return *this; }
    // count: number of loops, -1 forever (a nested infinite tween plays once).
    Tween& loops(int count, LoopKind kind = LoopKind::Restart) noexcept;
    Tween& delay(double seconds) noexcept { delay_ = seconds > 0 ? seconds : 0; return *this; }
    // Unscaled: advances by real time, not game time.
    Tween& real_time(bool on = true) noexcept { real_time_ = on; return *this; }
    Tween& target(const void* t) noexcept { target_ = t; return *this; }
    Tween& on_complete(std::function<void()> fn) { on_complete_ = std::move(fn); return *this; }
    Tween& pause() noexcept { paused_ = true; return *this; }
    Tween& play() noexcept { paused_ = false; return *this; }

    // Resolves when the tween ends, completed or killed; completed() says which.
    async::Completion<> completion() const { return done_; }
    // Ends the tween now; with complete = true it lands on its end state first (the end
    // of its last loop, so an even yoyo count lands on the start) and on_complete runs.
    void kill(bool complete = false);

    bool active() const noexcept { return !ended_; }
    bool completed() const noexcept { return completed_; }
    bool is_real_time() const noexcept { return real_time_; }
    const void* target() const noexcept { return target_; }
    int loop_count() const noexcept { return loops_; }
    LoopKind loop_kind() const noexcept { return loop_kind_; }
    // Seconds of one loop (for a speed-based tween, known once it has started).
    virtual double loop_duration() const noexcept = 0;
    // Delay plus all loops; infinity for endless loops.
    double full_duration() const noexcept;
    double elapsed() const noexcept { return elapsed_; }

protected:
    Tween() = default;
    friend class TweenManager;
    friend class Sequence;
    // Places the timeline at t seconds into its loops (delay excluded), clamped to the end.
    void go_to(double t, bool fire_callbacks);
    // Applies the state at progress p in 0..1 of one loop, in the given loop.
    virtual void apply(double loop_time, int loop_index) = 0;
    virtual void start() {}
    // Called once when the timeline ends (a sequence ends its children with it).
    virtual void on_end(bool /*completed*/) {}
    // Advances by dt; returns true when it has just ended (completed).
    bool advance(double dt);
    void finish(bool completed);
    // As if infinity seconds passed, with infinite loops counted as one.
    void go_to_end();
    int effective_loops() const noexcept { return loops_ < 0 ? -1 : loops_; }

    Ease ease_ = kDefaultEase;
    int loops_ = 1;
    LoopKind loop_kind_ = LoopKind::Restart;
    double delay_ = 0;
    bool real_time_ = false;
    bool paused_ = false;
    bool started_ = false;
    bool ended_ = false;
    bool completed_ = false;
    bool nested_ = false;
    double elapsed_ = 0;  // including the delay
    int last_loop_ = 0;
    const void* target_ = nullptr;
    std::function<void()> on_complete_;
    async::Completion<> done_;
};

using TweenPtr = std::shared_ptr<Tween>;

// Linear blend and distance per value type (distance is what speed-based timing uses).
inline float lerp(float a, float b, float t) noexcept { return a + (b - a) * t; }
inline Vec2 lerp(Vec2 a, Vec2 b, float t) noexcept { return a + (b - a) * t; }
inline Vec3 lerp(Vec3 a, Vec3 b, float t) noexcept { return a + (b - a) * t; }
inline Color lerp(Color a, Color b, float t) noexcept {
    return {lerp(a.r, b.r, t), lerp(a.g, b.g, t), lerp(a.b, b.b, t), lerp(a.a, b.a, t)};
}
inline float distance(float a, float b) noexcept { return std::fabs(b - a); }
inline float distance(Vec2 a, Vec2 b) noexcept { return (b - a).length(); }
inline float distance(Vec3 a, Vec3 b) noexcept { return (b - a).length(); }
inline float distance(Color a, Color b) noexcept {
    const float dr = b.r - a.r, dg = b.g - a.g, db = b.b - a.b, da = b.a - a.a;
    return std::sqrt(dr * dr + dg * dg + db * db + da * da);
}

template <class T>
class PropertyTween final : public Tween {
public:
    using Getter = std::function<T()>;
    using Setter = std::function<void(T)>;
    PropertyTween(Getter get, Setter set, T end, double duration, bool speed_based)
        : get_(std::move(get)), set_(std::move(set)), end_(end), duration_(duration), speed_based_(speed_based) {}

    // Tweens from this value instead of the getter's value at start.
    PropertyTween& from(T v) noexcept { from_ = v; has_from_ = true; return *this; }
    double loop_duration() const noexcept override {
        if (!speed_based_) return duration_;
        if (!started_) return 0;
        return resolved_;
    }
    T start_value() const noexcept { return start_; }
    T end_value() const noexcept { return end_; }

private:
    void start() override {
        start_ = has_from_ ? from_ : get_();
        if (speed_based_) {
            // duration holds the speed in units per second
            const double d = distance(start_, end_);
            resolved_ = duration_ > 0 ? d / duration_ : 0;
        }
    }
    void apply(double loop_time, int loop_index) override {
        const double len = loop_duration();
        double p = len > 0 ? loop_time / len : 1.0;
        if (p > 1) p = 1;
        if (loop_kind_ == LoopKind::Yoyo && (loop_index & 1)) p = 1 - p;
        set_(lerp(start_, end_, tween::ease(ease_, float(p))));
    }

    Getter get_;
    Setter set_;
    T start_{}, end_{}, from_{};
    bool has_from_ = false;
    double duration_;
    bool speed_based_;
    double resolved_ = 0;
};

// Children placed on one timeline. A child added here stops being advanced on its own.
class Sequence final : public Tween {
public:
    // At the end of the timeline.
    Sequence& append(const TweenPtr& t);
    // At the start of the last appended or inserted child (so they play together).
    Sequence& join(const TweenPtr& t);
    // At an absolute time of the sequence.
    Sequence& insert(double at, const TweenPtr& t);
    Sequence& append_interval(double seconds);
    Sequence& append_callback(std::function<void()> fn);
    Sequence& insert_callback(double at, std::function<void()> fn);

    double loop_duration() const noexcept override { return length_; }

private:
    struct Child {
        double at;
        TweenPtr tween;                 // null for a callback
        std::function<void()> callback;
        bool fired = false;
    };
    void start() override;
    void apply(double loop_time, int loop_index) override;
    void on_end(bool completed) override;
    double child_length(const Child& c) const noexcept;
    void place(double at, const TweenPtr& t);

    std::vector<Child> children_;
    double length_ = 0;
    double last_at_ = 0;
    double prev_time_ = 0;
    int prev_loop_ = 0;
};

class TweenManager {
public:
    TweenManager() = default;
    ~TweenManager();
    TweenManager(const TweenManager&) = delete;
    TweenManager& operator=(const TweenManager&) = delete;

    // Duration-based: end is reached after `seconds`.
    template <class T>
    std::shared_ptr<PropertyTween<T>> to(const void* target, std::function<T()> get, std::function<void(T)> set,
                                         T end, double seconds) {
        return add(std::make_shared<PropertyTween<T>>(std::move(get), std::move(set), end, seconds, false), target);
    }
    // Speed-based: each loop lasts distance(start, end) / units_per_second.
    template <class T>
    std::shared_ptr<PropertyTween<T>> to_speed(const void* target, std::function<T()> get, std::function<void(T)> set,
                                               T end, double units_per_second) {
        return add(std::make_shared<PropertyTween<T>>(std::move(get), std::move(set), end, units_per_second, true),
                   target);
    }
    // A plain value in memory (the value's address is the target).
    template <class T>
    std::shared_ptr<PropertyTween<T>> to(T* value, T end, double seconds) {
        return to<T>(value, [value] { return *value; }, [value](T v) { *value = v; }, end, seconds);
    }
    std::shared_ptr<Sequence> sequence(const void* target = nullptr);

    // Advances game-time tweens by game_dt and real-time ones by real_dt. Callbacks run
    // here; awaiting coroutines resume at the next scheduler pump.
    void update(double game_dt, double real_dt);

    // Kills every running tween (top level) bound to the target; returns how many.
    std::size_t kill_target(const void* target, bool complete = false);
    std::size_t kill_all(bool complete = false);
    std::size_t count_target(const void* target) const;
    std::size_t size() const noexcept;

private:
    template <class P>
    std::shared_ptr<P> add(std::shared_ptr<P> t, const void* target) {
        t->target(target);
        running_.push_back(t);
        return t;
    }

    std::vector<TweenPtr> running_;
    bool updating_ = false;
};

}  // namespace engine::tween

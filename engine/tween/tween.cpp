/*
 * Runs tweens and sequences on one time model: advance adds a frame's time, go_to turns it into a
 * loop index and a time within that loop, and the virtual apply writes the state. A sequence's
 * apply calls go_to on its children directly, so a child's own elapsed time and pause flag play no
 * part there. The manager holds timelines in running_, where ended or nested entries stay until a
 * sweep, so its loops have to skip them.
 */
#include "engine/tween/tween.hpp"

#include <algorithm>
#include <limits>

namespace engine::tween {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

// ---- Tween ----

Tween& Tween::loops(int count, LoopKind kind) noexcept {
    // A count of 0 would give go_to a loop index of -1, so it is taken as one loop.
    loops_ = count < 0 ? -1 : (count == 0 ? 1 : count);
    loop_kind_ = kind;
    return *this;
}

double Tween::full_duration() const noexcept {
    if (loops_ < 0) return kInf;
    return delay_ + loop_duration() * loops_;
}

// With three loops of 0.5 s, t = 0.7 gives loop 1 at 0.2. From 1.5 on it holds loop 2 at 0.5;
// wrapping to 0 would show the start value under Restart.
void Tween::go_to(double t, bool /*fire_callbacks*/) {
    const double len = loop_duration();
    const int n = nested_ && loops_ < 0 ? 1 : loops_;
    int k;
    double lt;
    // Avoids dividing by zero. A property tween takes zero length as full progress.
    if (len <= 0) {
        k = n < 0 ? 0 : n - 1;
        lt = 0;
    } else if (n >= 0 && t >= len * n) {
        k = n - 1;
        lt = len;
    } else {
        if (t < 0) t = 0;
        k = int(std::floor(t / len));
        lt = t - k * len;
    }
    // A frame that crosses into a later loop first lands the end of the loop it leaves, so
    // a sequence's children and callbacks of that loop are not skipped.
    if (k > last_loop_ && len > 0) apply(len, last_loop_);
    last_loop_ = k;
    apply(lt, k);
}

bool Tween::advance(double dt) {
    if (ended_ || paused_) return false;
    if (dt > 0) elapsed_ += dt;
    if (elapsed_ < delay_) return false;
    if (!started_) {
        started_ = true;
        start();
    }
    const double t = elapsed_ - delay_;
    go_to(t, true);
    // The length is read again after go_to, because a callback run there may have appended to the
    // sequence and moved its end.
    if (loops_ >= 0 && t >= loop_duration() * loops_) {
        finish(true);
        return true;
    }
    return false;
}

// Starting comes first because the end state needs the start value and, for a speed-based tween,
// the length. Two yoyo loops give index 1, which runs back, so they land on the start.
void Tween::go_to_end() {
    if (!started_) {
        started_ = true;
        start();
    }
    const int n = loops_ < 0 ? 1 : loops_;
    apply(loop_duration(), n - 1);
}

void Tween::finish(bool completed) {
    if (ended_) return;
    // Set before on_end and the callback, so a kill from inside them returns at once.
    ended_ = true;
    completed_ = completed;
    on_end(completed);
    if (completed && on_complete_) {
        auto fn = std::move(on_complete_);  // the callback may drop the last reference to us
        fn();
    }
    done_.set_value();
}

void Tween::kill(bool complete) {
    if (ended_) return;
    // Setters and callbacks run below may drop the other references; this one keeps the object
    // alive until finish returns.
    auto keep = shared_from_this();
    if (complete) go_to_end();
    finish(complete);
}

// ---- Sequence ----

double Sequence::child_length(const Child& c) const noexcept {
    if (!c.tween) return 0;
    const Tween& t = *c.tween;
    // An endless child counts as one loop, which keeps the sequence finite. A delay of 0.5 with
    // two loops of 1 s takes 2.5.
    const int n = t.loops_ < 0 ? 1 : t.loops_;
    return t.delay_ + t.loop_duration() * n;
}

void Sequence::place(double at, const TweenPtr& t) {
    if (!t || t.get() == this) return;
    t->nested_ = true;
    // A speed-based child learns its length only from its start value.
    if (!t->started_ && t->loop_duration() <= 0) {
        // The start value is therefore read now, not when the timeline reaches the child.
        // Zero-duration tweens take this path too.
        t->started_ = true;
        t->start();
    }
    children_.push_back({at, t, nullptr});
    length_ = std::max(length_, at + child_length(children_.back()));
    // Callbacks and intervals leave last_at_ alone, so a join after them still lines up with the
    // last placed tween.
    last_at_ = at;
}

Sequence& Sequence::append(const TweenPtr& t) {
    place(length_, t);
    return *this;
}
Sequence& Sequence::join(const TweenPtr& t) {
    place(last_at_, t);
    return *this;
}
Sequence& Sequence::insert(double at, const TweenPtr& t) {
    place(std::max(0.0, at), t);
    return *this;
}
Sequence& Sequence::append_interval(double seconds) {
    if (seconds > 0) length_ += seconds;
    return *this;
}
Sequence& Sequence::append_callback(std::function<void()> fn) { return insert_callback(length_, std::move(fn)); }
Sequence& Sequence::insert_callback(double at, std::function<void()> fn) {
    at = std::max(0.0, at);
    children_.push_back({at, nullptr, std::move(fn)});
    length_ = std::max(length_, at);
    return *this;
}

void Sequence::start() {
    prev_loop_ = 0;
    prev_time_ = -1;
}

void Sequence::apply(double loop_time, int loop_index) {
    if (loop_index != prev_loop_) {
        // Lets callbacks run again in the new loop.
        for (auto& c : children_) c.fired = false;
        prev_loop_ = loop_index;
    }
    double s = loop_time;
    if (length_ > 0) s = double(tween::ease(ease_, float(loop_time / length_))) * length_;
    if (loop_kind_ == LoopKind::Yoyo && (loop_index & 1)) s = length_ - s;
    // Index loop: a callback may append to this sequence.
    for (std::size_t i = 0; i < children_.size(); ++i) {
        Child& c = children_[i];
        const double local = s - c.at;
        if (!c.tween) {
            if (local >= 0 && !c.fired) {
                c.fired = true;
                if (c.callback) c.callback();
            }
            continue;
        }
        Tween& t = *c.tween;
        if (t.ended_) continue;
        if (local < t.delay_) {
            // A started child is rewound when the timeline stands before it, which undoes it as
            // the sequence plays backwards or begins again. An unstarted one is left alone, as its
            // start value is still unread.
            if (t.started_) t.go_to(0, false);
            c.fired = false;
            continue;
        }
        if (!t.started_) {
            t.started_ = true;
            t.start();
        }
        const double len = child_length(c);
        // go_to excludes the delay: a child at 1.0 with a delay of 0.5 gets time 0.5 when s is
        // 2.0. Past its end the child is held there, and its setter still runs on each update.
        t.go_to(std::min(local, len) - t.delay_, false);
        if (local >= len) {
            if (!c.fired) {
                c.fired = true;
                // Called without finish, so ended_ stays false and the child can play again in the
                // next loop.
                if (t.on_complete_) t.on_complete_();
            }
        } else {
            c.fired = false;
        }
    }
    prev_time_ = s;
}

void Sequence::on_end(bool completed) {
    // Children already ran their callbacks on the timeline; only their awaiters are left.
    for (auto& c : children_) {
        if (!c.tween || c.tween->ended_) continue;
        // Not done through finish, which would run on_complete a second time.
        c.tween->ended_ = true;
        c.tween->completed_ = completed;
        c.tween->on_end(completed);
        c.tween->done_.set_value();
    }
}

// ---- TweenManager ----

TweenManager::~TweenManager() { kill_all(false); }

std::shared_ptr<Sequence> TweenManager::sequence(const void* target) {
    auto s = std::shared_ptr<Sequence>(new Sequence());
    s->ease(Ease::Linear);  // a sequence's own time runs evenly unless asked otherwise
    return add(std::move(s), target);
}

void TweenManager::update(double game_dt, double real_dt) {
    // While this is set, kills made by callbacks do not erase from running_, so the indices below
    // stay valid.
    updating_ = true;
    const std::size_t n = running_.size();  // tweens created by callbacks start next frame
    for (std::size_t i = 0; i < n; ++i) {
        Tween* t = running_[i].get();
        if (t->nested_ || t->ended_) continue;
        t->advance(t->real_time_ ? real_dt : game_dt);
    }
    updating_ = false;
    std::erase_if(running_, [](const TweenPtr& t) { return t->nested_ || t->ended_; });
}

// Unlike update, the loop reads the size on each pass, so tweens that a callback starts on this
// target are killed too. Children of a sequence are passed over even if their own target matches.
std::size_t TweenManager::kill_target(const void* target, bool complete) {
    std::size_t k = 0;
    // Copy first: completing a tween runs callbacks that may start or kill others.
    for (std::size_t i = 0; i < running_.size(); ++i) {
        TweenPtr t = running_[i];
        if (t->nested_ || t->ended_ || t->target_ != target) continue;
        t->kill(complete);
        ++k;
    }
    if (!updating_) std::erase_if(running_, [](const TweenPtr& t) { return t->nested_ || t->ended_; });
    return k;
}

std::size_t TweenManager::kill_all(bool complete) {
    std::size_t k = 0;
    for (std::size_t i = 0; i < running_.size(); ++i) {
        TweenPtr t = running_[i];
        if (t->nested_ || t->ended_) continue;
        t->kill(complete);
        ++k;
    }
    if (!updating_) std::erase_if(running_, [](const TweenPtr& t) { return t->nested_ || t->ended_; });
    return k;
}

std::size_t TweenManager::count_target(const void* target) const {
    return std::size_t(std::count_if(running_.begin(), running_.end(), [target](const TweenPtr& t) {
        return !t->nested_ && !t->ended_ && t->target_ == target;
    }));
}

// A sequence of four tweens has five entries in running_ before the first sweep but counts as one.
std::size_t TweenManager::size() const noexcept {
    return std::size_t(std::count_if(running_.begin(), running_.end(),
                                     [](const TweenPtr& t) { return !t->nested_ && !t->ended_; }));
}

}  // namespace engine::tween

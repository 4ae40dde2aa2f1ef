/*
 * Owns the behaviours and takes them from waking to destruction. New ones queue in pending_, flush
 * sorts them, and sync compares the object's state with the behaviour's flags to decide which of
 * awake, on_enable and on_disable to call. A frame runs flush, sync, start, update and collect in
 * that order. Destruction has separate steps: a doomed mark, kill for the closing hooks, and only
 * later the erase from all_, so raw pointers held by a running frame stay valid.
 */
#include "engine/behaviour/behaviour.hpp"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "engine/app/clock.hpp"
#include "engine/di/container.hpp"
#include "engine/scene/scene.hpp"

namespace engine::behaviour {

namespace {
Behaviours* g_current = nullptr;

// A destroyed ancestor counts too, so marking one object ends the behaviours of its whole subtree.
bool object_gone(const scene::Object& o) {
    for (const scene::Object* p = &o; p; p = p->parent())
        if (p->destroyed()) return true;
    return false;
}

bool under(const scene::Object& o, const scene::Object& root) {
    for (const scene::Object* p = &o; p; p = p->parent())
        if (p == &root) return true;
    return false;
}
}  // namespace

void Behaviour::set_enabled(bool on) {
    if (enabled_ == on) return;
    enabled_ = on;
    // Before waking only the flag changes; sync reads it once the object becomes active.
    if (host_ && awoken_ && !doomed_) host_->sync(*this);
}

void Behaviour::destroy() {
    if (!host_ || doomed_) return;
    doomed_ = true;
    host_->any_doomed_ = true;
}

// Hosts nest: destroying the newest one makes the one before it current again.
Behaviours::Behaviours(scene::SceneManager* scenes) : scenes_(scenes), previous_current_(g_current) {
    g_current = this;
}

Behaviours::~Behaviours() {
    // The scene manager may outlive this host: it gets its own hooks back.
    if (attached_) {
        scenes_->on_loaded = std::move(prev_loaded_);
        scenes_->on_unloading = std::move(prev_unloading_);
    }
    // Reverse order: what wakes first (containers, services) goes last.
    auto all = ordered();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!(*it)->destroyed_) kill(**it);
    all_.clear();
    if (g_current == this) g_current = previous_current_;
}

Behaviours* Behaviours::current() { return g_current; }

void Behaviours::attach() {
    // A second attach would save this host's own hook as the previous one, which would then call
    // itself without end.
    if (!scenes_ || attached_) return;
    attached_ = true;
    prev_loaded_ = scenes_->on_loaded;
    prev_unloading_ = scenes_->on_unloading;
    scenes_->on_loaded = [this](scene::Scene& s) {
        if (prev_loaded_) prev_loaded_(s);
        instantiate(s);
    };
    scenes_->on_unloading = [this](scene::Scene& s) {
        scene_unloading(s);
        if (prev_unloading_) prev_unloading_(s);
    };
}

void Behaviours::adopt(scene::Object& object, std::unique_ptr<Behaviour> b) {
    b->object_ = &object;
    b->host_ = this;
    b->seq_ = next_seq_++;
    // A copied behaviour brings its source's flags along. With awoken_ still set it would never
    // get awake. enabled_ is left as copied.
    b->awoken_ = b->live_ = b->started_ = b->destroyed_ = b->doomed_ = false;
    Behaviour* raw = b.get();
    all_.push_back(std::move(b));
    order_dirty_ = true;
    pending_.push_back(raw);
    // Outside a batch the behaviour has already been synced when add returns; inside one it waits
    // for the outermost Batch to close.
    if (batch_depth_ == 0) flush();
}

void Behaviours::flush() {
    if (pending_.empty()) return;
    // Moved out first, because an awake may add behaviours, which would change pending_ during the
    // loop.
    auto batch = std::move(pending_);
    pending_.clear();
    std::stable_sort(batch.begin(), batch.end(),
                     [](Behaviour* a, Behaviour* b) { return a->execution_order() < b->execution_order(); });
    for (Behaviour* b : batch) sync(*b);
}

// Can be called at any time and does nothing when the state already matches. An enabled behaviour
// on an inactive object stays asleep; once the object is active it gets awake, then on_enable;
// when the object goes inactive, on_disable.
void Behaviours::sync(Behaviour& b) {
    if (b.doomed_ || b.destroyed_) return;
    if (object_gone(*b.object_)) {
        b.doomed_ = any_doomed_ = true;
        return;
    }
    const bool active = b.object_->active_in_hierarchy();
    if (active && !b.awoken_) {
        // Injected as it wakes, so a container made by an earlier behaviour of the batch serves it.
        if (container_)
            if (auto* inj = dynamic_cast<di::Injectable*>(&b)) container_->inject(*inj);
        // Set before the hook, so a sync from inside awake, for example through set_enabled,
        // doesn't wake it twice.
        b.awoken_ = true;
        b.awake();
        // awake may have destroyed its own behaviour, which then must not be enabled.
        if (b.doomed_) return;
    }
    if (!b.awoken_) return;
    const bool live = active && b.enabled_;
    if (live == b.live_) return;
    // Stored before the hook runs: if on_enable calls set_enabled(false), the nested sync sees a
    // live behaviour and calls on_disable.
    b.live_ = live;
    if (live) b.on_enable();
    else b.on_disable();
}

// Sorted again only after an add or removal, so a changed execution_order() goes unnoticed until
// then. Orders 5, -5, 0 added in that turn run as second, third, first. The result is a reference
// into the host, so callers that run hooks work on a copy.
const std::vector<Behaviour*>& Behaviours::ordered() {
    if (order_dirty_) {
        order_.clear();
        for (auto& b : all_) order_.push_back(b.get());
        std::stable_sort(order_.begin(), order_.end(), [](Behaviour* a, Behaviour* b) {
            return a->execution_order() != b->execution_order() ? a->execution_order() < b->execution_order()
                                                                : a->seq_ < b->seq_;
        });
        order_dirty_ = false;
    }
    return order_;
}

void Behaviours::update(const app::Clock& clock) { update(clock.delta(), clock.real_delta()); }

void Behaviours::update(double dt, double unscaled_dt) {
    // Stored before any hook runs, so delta() already gives this frame's step in awake and start.
    dt_ = dt;
    unscaled_dt_ = unscaled_dt;
    updating_ = true;
    flush();
    // A snapshot: behaviours added while this frame runs take part from the next phase on.
    snapshot_ = ordered();
    for (Behaviour* b : snapshot_) sync(*b);
    snapshot_ = ordered();
    // A separate pass, so everything in the snapshot has been woken and enabled before the first
    // start runs.
    for (Behaviour* b : snapshot_)
        if (b->live_ && !b->started_ && !b->doomed_) {
            b->started_ = true;
            b->start();
        }
    snapshot_ = ordered();
    // A behaviour added by some start() may be live here but is not started, so its first update
    // waits for the next frame.
    for (Behaviour* b : snapshot_)
        if (b->live_ && b->started_ && !b->doomed_) b->update();
    updating_ = false;
    collect();
}

void Behaviours::click(scene::Object& object) {
    std::vector<Behaviour*> on;
    for (Behaviour* b : ordered())
        if (b->object_ == &object && b->live_ && !b->doomed_) on.push_back(b);
    // Checked again, since an earlier on_click may have disabled or destroyed a later one.
    // Behaviours added by a handler don't get this click.
    for (Behaviour* b : on)
        if (b->live_ && !b->doomed_) b->on_click();
}

// Both flags are set before the hooks, so a nested kill or sync returns at once. on_disable runs
// only if live and on_destroy only if awoken, so a behaviour that never woke goes without either.
void Behaviours::kill(Behaviour& b) {
    if (b.destroyed_) return;
    b.doomed_ = true;
    b.destroyed_ = true;
    if (b.live_) {
        b.live_ = false;
        b.on_disable();
    }
    if (b.awoken_) b.on_destroy();
}

void Behaviours::collect() {
    // Catches objects marked destroyed directly, without destroy_now.
    for (auto& b : all_)
        if (!b->doomed_ && !b->destroyed_ && object_gone(*b->object_)) b->doomed_ = any_doomed_ = true;
    if (!any_doomed_) return;
    // Cleared before the hooks run: one that dooms another behaviour sets it again, and the next
    // collect looks once more.
    any_doomed_ = false;
    auto all = ordered();
    for (Behaviour* b : all)
        if (b->doomed_) kill(*b);
    std::erase_if(all_, [](const std::unique_ptr<Behaviour>& b) { return b->destroyed_; });
    // One destroyed inside an open batch may still be queued, and flush would follow a dangling
    // pointer.
    std::erase_if(pending_, [](Behaviour* b) { return b->destroyed_; });
    order_dirty_ = true;
}

void Behaviours::destroy_now(scene::Object& object) {
    auto all = ordered();
    // Hooks run before the object is marked, so they still see it undestroyed.
    for (Behaviour* b : all)
        if (!b->destroyed_ && under(*b->object_, object)) kill(*b);
    object.destroy();
    any_doomed_ = true;  // removed from the list at the end of the update
}

void Behaviours::scene_unloading(scene::Scene& scene) {
    auto all = ordered();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!(*it)->destroyed_ && (*it)->object_->scene() == &scene) kill(**it);
    // Inside an update the frame's snapshot still points at them: the end of the update frees them.
    if (updating_) {
        any_doomed_ = true;
        return;
    }
    std::erase_if(all_, [](const std::unique_ptr<Behaviour>& b) { return b->destroyed_; });
    std::erase_if(pending_, [](Behaviour* b) { return b->destroyed_; });
    order_dirty_ = true;
}

bool Behaviours::dont_destroy_on_load(scene::Object& object) {
    if (!scenes_) {
        spdlog::error("behaviours: '{}' cannot survive scene loads without a scene manager", object.name());
        return false;
    }
    scene::Object* root = &object;
    while (root->parent()) root = root->parent();
    scene::Scene& keep = scenes_->persistent();
    scene::Scene* from = root->scene();
    // Already persistent, so a repeated call is harmless and succeeds.
    if (from == &keep) return true;
    if (!from) {
        spdlog::error("behaviours: '{}' is not in a scene", object.name());
        return false;
    }
    keep.add_root(from->remove_root(*root));
    return true;
}

void Behaviours::set_active(scene::Object& object, bool on) {
    // The flag must change first, because sync reads the object's active state.
    object.set_active(on);
    auto all = ordered();
    for (Behaviour* b : all)
        if (!b->destroyed_ && under(*b->object_, object)) sync(*b);
}

void Behaviours::register_type(std::string name, Factory f) { factories_[std::move(name)] = std::move(f); }

bool Behaviours::has_type(std::string_view name) const { return factories_.count(std::string(name)) != 0; }

void Behaviours::instantiate(scene::Scene& scene) {
    // Held until return, so behaviours from all the lists wake together in execution order.
    Batch batch(*this);
    for (auto& list : scene.behaviour_lists()) {
        if (list.converted) continue;
        // Marked before building, so a list with a bad entry is not built a second time.
        list.converted = true;
        for (auto& e : list.entries) {
            auto it = factories_.find(e.converter);
            // Caught per entry: an unknown type or bad values cost that one behaviour, and the
            // rest are still built.
            try {
                if (it == factories_.end()) throw std::invalid_argument("unknown behaviour type");
                it->second(*this, *list.object, *e.values);
            } catch (const std::exception& ex) {
                spdlog::error("scene \"{}\": behaviour \"{}\" on {}: {}", scene.name(), e.converter,
                              list.object->path(), ex.what());
            }
        }
    }
}

}  // namespace engine::behaviour

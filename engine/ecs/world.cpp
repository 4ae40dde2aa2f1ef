#include "engine/ecs/world.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace kivo::ecs {
namespace detail {

TypeId next_type_id() noexcept {
    static TypeId next = 0;
    return next++;
}

std::uint32_t next_filter_sig() noexcept {
    static std::uint32_t next = 0;
    return next++;
}

std::string type_name(const char* mangled) {
    int status = 0;
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : mangled;
    std::free(d);
    // Drop namespaces: logs read better with the game's own short names.
    if (auto lt = out.find('<'); lt == std::string::npos) {
        if (auto c = out.rfind("::"); c != std::string::npos) out.erase(0, c + 2);
    }
    return out;
}

}  // namespace detail

// ---- PoolBase ----

std::uint32_t PoolBase::claim(Entity e) {
    if (e.index >= nrefs_) {
        const std::uint32_t n = std::max<std::uint32_t>({e.index + 1, nrefs_ * 2, 64});
        auto grown = std::make_unique<Ref[]>(n);
        std::copy(refs_.get(), refs_.get() + nrefs_, grown.get());
        refs_ = std::move(grown);
        nrefs_ = n;
    }
    std::uint32_t s;
    if (!free_.empty()) {
        s = free_.back();
        free_.pop_back();
        owner_[s] = e.index;
    } else {
        s = std::uint32_t(owner_.size());
        owner_.push_back(e.index);
    }
    Ref& r = refs_[e.index];
    r.gen = e.gen;
    r.slot = s;
    ++count_;
    ++world_->entities_[e.index].count;
    return s;
}

void PoolBase::release(std::uint32_t index) noexcept {
    Ref& r = refs_[index];
    const std::uint32_t s = r.slot;
    const Entity e{index, r.gen};
    r.ptr = nullptr;
    r.gen = 0;
    owner_[s] = kFree;
    free_.push_back(s);  // capacity only grows with the pool's peak, so no steady-state allocation
    --count_;
    auto& info = world_->entities_[index];
    --info.count;
    notify_removed(e);
    if (info.count == 0) world_->kill(index);
}

void PoolBase::remove_index(std::uint32_t index) noexcept {
    if (!has_index(index)) return;
    destroy_slot(refs_[index].slot);
    release(index);
}

// ---- Filter ----

Filter::Filter(World& w, std::vector<PoolBase*> inc, std::vector<PoolBase*> exc)
    : world_(&w), inc_(std::move(inc)), exc_(std::move(exc)) {}

void Filter::apply(Entity e) noexcept {
    const bool want = world_->alive(e) && matches(e.index);
    const bool member = contains(e);
    if (want == member) return;
    if (e.index < sparse_.size() && sparse_[e.index]) remove(sparse_[e.index]);
    if (want) push(e);
}

void Filter::apply_pending() noexcept {
    // Applying never queues (no lock is held), and queued entries are re-checked against
    // the current state, so an add then delete during one iteration cancels out.
    for (std::size_t i = 0; i < pending_.size(); ++i) apply(pending_[i]);
    pending_.clear();
}

// ---- World ----

World::World() = default;

World::~World() {
    // Pools destroy their records; filters go with them.
    pools_.clear();
    filters_.clear();
}

Entity World::new_entity() {
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        index = std::uint32_t(entities_.size());
        entities_.emplace_back();
    }
    Info& info = entities_[index];
    info.alive = true;
    info.count = 0;
    ++live_;
    return {index, info.gen};
}

void World::kill(std::uint32_t index) noexcept {
    Info& info = entities_[index];
    if (!info.alive) return;
    info.alive = false;
    ++info.gen;
    if (info.gen == 0) info.gen = 1;
    free_.push_back(index);
    --live_;
}

void World::del_entity(Entity e) noexcept {
    if (!alive(e)) return;
    if (entities_[e.index].count == 0) {
        kill(e.index);
        return;
    }
    for (auto& p : pools_) {
        if (!p || !p->has_index(e.index)) continue;
        p->remove_index(e.index);
        if (!alive(e)) return;
    }
}

PoolBase& World::install(TypeId t, std::unique_ptr<PoolBase> p) {
    if (t >= pools_.size()) pools_.resize(t + 1);
    pools_[t] = std::move(p);
    return *pools_[t];
}

Filter& World::make_filter(std::vector<PoolBase*> inc, std::vector<PoolBase*> exc) {
    auto key = [](std::vector<PoolBase*> v) {
        std::vector<TypeId> ids;
        for (auto* p : v) ids.push_back(p->type());
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        return ids;
    };
    const auto ki = key(inc), ke = key(exc);
    for (auto& f : filters_)
        if (key(f->inc_) == ki && key(f->exc_) == ke) return *f;

    auto f = std::unique_ptr<Filter>(new Filter(*this, std::move(inc), std::move(exc)));
    for (PoolBase* p : f->inc_)
        if (std::find(p->inc_filters_.begin(), p->inc_filters_.end(), f.get()) == p->inc_filters_.end())
            p->inc_filters_.push_back(f.get());
    for (PoolBase* p : f->exc_)
        if (std::find(p->exc_filters_.begin(), p->exc_filters_.end(), f.get()) == p->exc_filters_.end())
            p->exc_filters_.push_back(f.get());
    // Existing members enter in the order of the smallest included pool's slots.
    PoolBase* seed = f->inc_.front();
    for (PoolBase* p : f->inc_)
        if (p->size() < seed->size()) seed = p;
    for (std::uint32_t index : seed->owners())
        if (index != PoolBase::kFree) f->apply({index, entities_[index].gen});
    filters_.push_back(std::move(f));
    return *filters_.back();
}

}  // namespace kivo::ecs

/*
 * Keeps component masks, pools and filters in step as entities come and go and as pools and
 * filters are first asked for. Removing a component clears its mask bit, tells the filters
 * watching that pool and ends the entity once its count reaches zero, so deleting an entity is
 * mostly removing its components one by one. A filter holds its members in a dense array with a
 * sparse index beside it. While an iteration holds a lock, membership changes wait in a queue, and
 * the last lock to go applies them.
 */
#include "engine/ecs/world.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>

namespace engine::ecs {
namespace detail {

// Ids are shared by every world in the process, so one world may see gaps in them; install()
// therefore numbers its mask bits separately.
TypeId next_type_id() noexcept {
    static TypeId next = 0;
    return next++;
}

// Include<A, B> and Include<B, A> get different numbers here; make_filter() then leads both to one
// Filter.
std::uint32_t next_filter_sig() noexcept {
    static std::uint32_t next = 0;
    return next++;
}

std::string type_name(const char* mangled) {
    int status = 0;
    // The demangler returns a malloc'ed buffer, hence the free() below, which also accepts the
    // null of a failed call.
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : mangled;
    std::free(d);
    // Drop namespaces: logs read better with the game's own short names.
    if (auto lt = out.find('<'); lt == std::string::npos) {
        // "game::Health" becomes "Health"; a name with template arguments stays whole, as its last
        // "::" may lie inside them.
        if (auto c = out.rfind("::"); c != std::string::npos) out.erase(0, c + 2);
    }
    return out;
}

}  // namespace detail

// ---- PoolBase ----

void PoolBase::grow_refs(std::uint32_t index) {
    // With 64 refs, index 200 gives max(201, 128, 64) = 201. The new entries start with a null ptr
    // and gen 0, which reads as absent.
    const std::uint32_t n = std::max<std::uint32_t>({index + 1, nrefs_ * 2, 64});
    auto grown = std::make_unique<Ref[]>(n);
    std::copy(refs_.get(), refs_.get() + nrefs_, grown.get());
    refs_ = std::move(grown);
    nrefs_ = n;
}

void PoolBase::not_alive(const char* what) const {
    throw std::logic_error(std::string(what) + " " + name_ + ": entity is not alive");
}

void PoolBase::remove_index(std::uint32_t index) noexcept {
    if (!has_index(index)) return;
    // The record must go first: release() clears the ref, frees the slot and may end the entity.
    destroy_slot(refs_[index].slot);
    release(index);
}

// ---- Filter ----

Filter::Filter(World& w, std::vector<PoolBase*> inc, std::vector<PoolBase*> exc)
    : world_(&w), inc_(std::move(inc)), exc_(std::move(exc)) {
    auto word = [this](std::uint32_t at) -> std::pair<std::uint64_t&, std::uint64_t&> {
        if (at == 0) return {inc0_, exc0_};
        for (Word& x : more_)
            if (x.at == at) return {x.inc, x.exc};
        // The references returned point into more_ and last only until another push_back, so the
        // loops below use each one at once.
        more_.push_back({at, 0, 0});
        return {more_.back().inc, more_.back().exc};
    };
    // Bit 70, for example, lands in word 1 as bit 6.
    for (const PoolBase* p : inc_) word(p->bit_ >> 6).first |= std::uint64_t(1) << (p->bit_ & 63);
    for (const PoolBase* p : exc_) word(p->bit_ >> 6).second |= std::uint64_t(1) << (p->bit_ & 63);
}

bool Filter::matches_more(std::uint32_t index) const noexcept {
    for (const Word& w : more_) {
        const std::uint64_t x = *world_->more_mask(index, w.at);
        if ((x & (w.inc | w.exc)) != w.inc) return false;
    }
    return true;
}

void Filter::grow_sparse(std::uint32_t index) {
    const std::uint32_t n = std::max<std::uint32_t>({index + 1, nsparse_ * 2, 64});
    auto grown = std::make_unique<std::uint32_t[]>(n);  // zeroed
    std::copy_n(sparse_.get(), nsparse_, grown.get());
    sparse_ = std::move(grown);
    nsparse_ = n;
}

void Filter::apply(Entity e) noexcept {
    const bool want = world_->alive(e) && matches(e.index);
    const bool member = contains(e);
    if (want == member) return;
    // The index may still hold a member of another generation; dropping it first keeps one dense
    // entry per index.
    if (e.index < nsparse_ && sparse_[e.index]) remove(sparse_[e.index]);
    if (want) push(e);
}

// The position returned indexes inc_, and each() relies on the type match for its cast to the
// concrete pool.
std::size_t Filter::slot_of(TypeId t, const char* mangled) const {
    for (std::size_t k = 0; k < inc_.size(); ++k)
        if (inc_[k]->type() == t) return k;
    throw std::logic_error("each: the filter does not include " + detail::type_name(mangled));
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
        more_masks_.resize(more_masks_.size() + more_words_, 0);  // a freed index's masks are already clear
    }
    Info& info = entities_[index];
    info.count = kAlive;
    ++live_;
    return {index, info.gen};
}

void World::kill(std::uint32_t index) noexcept {
    Info& info = entities_[index];
    if (!(info.count & kAlive)) return;
    info.count = 0;
    ++info.gen;
    // Generation 0 marks an absent record, so a wrapped counter skips it.
    if (info.gen == 0) info.gen = 1;
    free_.push_back(index);
    --live_;
}

void World::del_entity(Entity e) noexcept {
    if (!alive(e)) return;
    // Without components no release() would run to end the entity, so it is ended here.
    if (component_count(e) == 0) {
        kill(e.index);
        return;
    }
    // Only the pools whose bits are set; the last removal ends the entity.
    for (std::uint32_t w = 0; w <= more_words_; ++w) {
        std::uint64_t bits = mask_word(e.index, w);
        while (bits != 0) {
            const int b = __builtin_ctzll(bits);
            // Clears the lowest set bit: 0b1010 yields bit 1, then bit 3.
            bits &= bits - 1;
            by_bit_[w * 64 + std::uint32_t(b)]->remove_index(e.index);
            if (!alive(e)) return;
        }
    }
}

PoolBase& World::install(TypeId t, std::unique_ptr<PoolBase> p) {
    if (t >= pools_.size()) pools_.resize(t + 1);
    p->bit_ = std::uint32_t(by_bit_.size());
    by_bit_.push_back(p.get());
    // The 65th pool brings the first extra word, the 129th the second.
    if (by_bit_.size() > std::size_t(more_words_ + 1) * 64) {
        // One more mask word per entity; bit positions stay, so filters keep theirs.
        const std::uint32_t wider = more_words_ + 1;
        std::vector<std::uint64_t> grown(entities_.size() * wider, 0);
        for (std::size_t i = 0; i < entities_.size(); ++i)
            std::copy_n(more_masks_.data() + i * more_words_, more_words_, grown.data() + i * wider);
        more_masks_ = std::move(grown);
        more_words_ = wider;
    }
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

    // A repeated pool would register the filter twice as a watcher, and one add would then push
    // the entity twice.
    auto unique = [](std::vector<PoolBase*> v) {
        std::vector<PoolBase*> out;
        for (PoolBase* p : v)
            if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        return out;
    };
    auto f = std::unique_ptr<Filter>(new Filter(*this, unique(std::move(inc)), unique(std::move(exc))));
    for (PoolBase* p : f->inc_) p->watchers_.push_back({f.get(), true});
    for (PoolBase* p : f->exc_) p->watchers_.push_back({f.get(), false});
    // Existing members enter in the order of the smallest included pool's slots.
    PoolBase* seed = f->inc_.front();
    for (PoolBase* p : f->inc_)
        if (p->size() < seed->size()) seed = p;
    for (std::uint32_t index : seed->owners())
        if (index != PoolBase::kFree) f->apply({index, entities_[index].gen});
    // Only the owning pointer moves, so the watchers' raw pointers stay valid.
    filters_.push_back(std::move(f));
    return *filters_.back();
}

}  // namespace engine::ecs

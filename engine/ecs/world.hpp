#pragma once
// The entity world: entities with generations, one pool per component type, and filters
// kept up to date on every add and delete. Single-threaded.
//
// Storage: a pool maps an entity index to a slot in fixed-size pages, so a record never
// moves while it exists (adds and deletes elsewhere do not invalidate a reference). Still,
// never hold a reference across a co_await: look the entity up again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace engine::ecs {

struct Entity {
    static constexpr std::uint32_t kNoIndex = 0xffffffffu;
    std::uint32_t index = kNoIndex;
    std::uint32_t gen = 0;  // live generations start at 1, so Entity{} is never alive
    constexpr bool operator==(const Entity&) const = default;
    constexpr bool null() const { return index == kNoIndex; }
};

using TypeId = std::uint32_t;

namespace detail {
TypeId next_type_id() noexcept;
template <class T>
TypeId type_id() noexcept {
    static const TypeId id = next_type_id();
    return id;
}
std::uint32_t next_filter_sig() noexcept;
template <class Inc, class Exc>
std::uint32_t filter_sig() noexcept {
    static const std::uint32_t id = next_filter_sig();
    return id;
}
std::string type_name(const char* mangled);
}  // namespace detail

template <class... T>
struct Include {};
template <class... T>
struct Exclude {};

class World;
class Filter;

class PoolBase {
public:
    virtual ~PoolBase() = default;
    PoolBase(const PoolBase&) = delete;
    PoolBase& operator=(const PoolBase&) = delete;

    bool has_index(std::uint32_t index) const noexcept {
        return index < nrefs_ && refs_[index].ptr != nullptr;
    }
    TypeId type() const noexcept { return type_; }
    const std::string& name() const noexcept { return name_; }
    std::size_t size() const noexcept { return count_; }
    // Entity indices in slot order (kFree for an empty slot).
    static constexpr std::uint32_t kFree = 0xffffffffu;
    const std::vector<std::uint32_t>& owners() const noexcept { return owner_; }

protected:
    PoolBase(World& w, TypeId t, std::string name) : world_(&w), type_(t), name_(std::move(name)) {}
    friend class World;
    friend class Filter;
    virtual void destroy_slot(std::uint32_t slot) noexcept = 0;
    // Claims a slot for the entity; the derived pool constructs the record there and
    // stores its address in refs_.
    std::uint32_t claim(Entity e);
    void release(std::uint32_t index) noexcept;
    void grow_refs(std::uint32_t index);
    [[noreturn]] void not_alive(const char* what) const;
    // Tell the filters watching this type. Adding can only bring an entity into filters
    // that include the type and out of those that exclude it; deleting the reverse.
    void notify_added(Entity e) noexcept;
    void notify_removed(Entity e) noexcept;
    void remove_index(std::uint32_t index) noexcept;  // used when an entity is deleted whole

    World* world_;
    TypeId type_;
    std::string name_;
    // Entity index -> the record (null: absent), the owner's generation (0 when absent;
    // live generations start at 1) and its slot: one load answers get() and has().
    struct Ref {
        void* ptr = nullptr;
        std::uint32_t gen = 0;
        std::uint32_t slot = 0;
    };
    // Raw array rather than a vector: get() is the hottest call of the game's systems.
    std::unique_ptr<Ref[]> refs_;
    std::uint32_t nrefs_ = 0;
    std::vector<std::uint32_t> owner_;    // slot -> entity index
    std::vector<std::uint32_t> free_;     // free slots, reused first
    // The filters watching this type, in one list so an add or delete makes one pass.
    struct Watch {
        Filter* filter;
        bool includes;  // else excludes
    };
    std::vector<Watch> watchers_;
    std::size_t count_ = 0;
    std::uint32_t bit_ = 0;  // this pool's bit in the world's per-entity component masks
};

template <class T>
class Pool final : public PoolBase {
    static_assert(std::is_default_constructible_v<T>, "components are value-initialised records");
    static constexpr bool kMarker = std::is_empty_v<T>;
    static constexpr std::uint32_t kPageShift = 8;
    static constexpr std::uint32_t kPageSize = 1u << kPageShift;
    struct Page {
        alignas(T) std::byte bytes[sizeof(T) * kPageSize];
    };

public:
    Pool(World& w, TypeId t, std::string name) : PoolBase(w, t, std::move(name)) {}
    ~Pool() override {
        for (std::uint32_t s = 0; s < owner_.size(); ++s)
            if (owner_[s] != kFree) destroy_slot(s);
    }

    // A new value-initialised (zeroed) record. Adding a component the entity already has
    // returns the existing record unchanged. Throws std::logic_error for a dead entity.
    T& add(Entity e);
    // The stored record, changed in place. Throws std::logic_error when absent.
    T& get(Entity e) {
        if (e.index < nrefs_) [[likely]] {
            const Ref& r = refs_[e.index];
            // An absent record has gen 0 too, so a hand-made gen-0 handle must not pass.
            if (r.gen == e.gen && r.ptr) [[likely]]
                return *static_cast<T*>(r.ptr);
        }
        missing(e);
    }
    const T& get(Entity e) const { return const_cast<Pool*>(this)->get(e); }
    // nullptr when absent.
    T* find(Entity e) noexcept {
        if (e.index >= nrefs_) return nullptr;
        const Ref& r = refs_[e.index];
        return r.gen == e.gen ? static_cast<T*>(r.ptr) : nullptr;
    }
    bool has(Entity e) const noexcept { return const_cast<Pool*>(this)->find(e) != nullptr; }
    // Deleting an absent component does nothing. Deleting the entity's last component
    // ends the entity.
    void del(Entity e) noexcept;

private:
    friend class Filter;
    [[noreturn]] void missing(Entity e) const;
    T& at(std::uint32_t s) noexcept {
        if constexpr (kMarker) {
            return marker_;
        } else {
            return *std::launder(reinterpret_cast<T*>(pages_[s >> kPageShift]->bytes) + (s & (kPageSize - 1)));
        }
    }
    void destroy_slot(std::uint32_t s) noexcept override {
        if constexpr (!kMarker) at(s).~T();
    }

    std::vector<std::unique_ptr<Page>> pages_;
    std::conditional_t<kMarker, T, char> marker_{};  // what a marker's refs point at
};

// Entities that have every Include type and no Exclude type. Iterate with range-for:
// members come in the order they entered as long as none has left (a leaving member's
// place is taken by the last one). While any iteration is under way, changes to
// membership are queued and applied when the outermost iteration ends.
//
// For hot loops, f.each<A, B>([](Entity e, A& a, B& b) { ... }) (the Entity parameter is
// optional; const A is fine) visits the same members in the same order and hands over
// their records without the lookups and checks of get(). A and B must be included
// types (else std::logic_error). A member that lost one of them during the iteration
// is skipped rather than handed over.
class Filter {
public:
    struct Sentinel {};
    class Iterator {
    public:
        using value_type = Entity;
        using difference_type = std::ptrdiff_t;
        explicit Iterator(Filter* f) noexcept : f_(f), p_(f->dense_.data()), e_(p_ + f->dense_.size()) { ++f_->locks_; }
        Iterator(const Iterator& o) noexcept : f_(o.f_), p_(o.p_), e_(o.e_) { ++f_->locks_; }
        Iterator& operator=(const Iterator&) = delete;
        ~Iterator() {
            if (--f_->locks_ == 0 && !f_->pending_.empty()) f_->apply_pending();
        }
        Entity operator*() const noexcept { return *p_; }
        Iterator& operator++() noexcept {
            ++p_;
            return *this;
        }
        bool operator==(Sentinel) const noexcept { return p_ == e_; }
        bool operator!=(Sentinel) const noexcept { return p_ != e_; }

    private:
        Filter* f_;
        const Entity* p_;
        const Entity* e_;
    };

    Iterator begin() { return Iterator(this); }
    Sentinel end() const noexcept { return {}; }
    std::size_t size() const noexcept { return dense_.size(); }
    bool empty() const noexcept { return dense_.empty(); }
    Entity operator[](std::size_t i) const noexcept { return dense_[i]; }
    // The first member, or a null Entity (for filters that hold one entity, like the player).
    Entity first() const noexcept { return dense_.empty() ? Entity{} : dense_.front(); }
    bool contains(Entity e) const noexcept {
        return e.index < nsparse_ && sparse_[e.index] && dense_[sparse_[e.index] - 1] == e;
    }
    bool iterating() const noexcept { return locks_ > 0; }

    template <class... T, class Fn>
    void each(Fn&& fn);

    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

private:
    friend class World;
    friend class PoolBase;
    Filter(World& w, std::vector<PoolBase*> inc, std::vector<PoolBase*> exc);
    bool matches(std::uint32_t index) const noexcept;
    bool matches_more(std::uint32_t index) const noexcept;  // mask words past the first
    void enter(Entity e) noexcept;  // e may have become a member
    void leave(Entity e) noexcept;  // e may have stopped being one
    void push(Entity e);
    void grow_sparse(std::uint32_t index);
    void remove(std::uint32_t& pos) noexcept;
    void apply(Entity e) noexcept;  // full re-check, for queued changes
    void apply_pending() noexcept;
    std::size_t slot_of(TypeId t, const char* mangled) const;
    // Holds the filter like an iterator does, also when the visitor throws.
    struct Lock {
        Filter& f;
        explicit Lock(Filter& f) noexcept : f(f) { ++f.locks_; }
        ~Lock() {
            if (--f.locks_ == 0 && !f.pending_.empty()) f.apply_pending();
        }
    };

    World* world_;
    std::vector<PoolBase*> inc_;  // without repeats
    std::vector<PoolBase*> exc_;
    // Membership is a test of the entity's component mask: word 0 inline (the common
    // case), further words in more_.
    std::uint64_t inc0_ = 0, exc0_ = 0;
    struct Word {
        std::uint32_t at;
        std::uint64_t inc, exc;
    };
    std::vector<Word> more_;
    std::vector<Entity> dense_;
    std::unique_ptr<std::uint32_t[]> sparse_;  // entity index -> position + 1 (0: none)
    std::uint32_t nsparse_ = 0;
    std::vector<Entity> pending_;
    int locks_ = 0;
};

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // A new entity without components; it lives until its last component is deleted
    // (or del_entity()).
    Entity new_entity();
    bool alive(Entity e) const noexcept {
        return e.index < entities_.size() && entities_[e.index].gen == e.gen && (entities_[e.index].count & kAlive);
    }
    // Deletes every component of the entity, which ends it. Dead entity: no-op.
    void del_entity(Entity e) noexcept;
    std::size_t entity_count() const noexcept { return live_; }
    std::uint32_t component_count(Entity e) const noexcept { return alive(e) ? entities_[e.index].count & ~kAlive : 0; }

    template <class T>
    Pool<T>& pool() {
        const TypeId t = detail::type_id<T>();
        if (t < pools_.size() && pools_[t]) return static_cast<Pool<T>&>(*pools_[t]);
        return static_cast<Pool<T>&>(install(t, std::make_unique<Pool<T>>(*this, t, detail::type_name(typeid(T).name()))));
    }

    // filter<Include<A, B>>() or filter<Include<A, B>, Exclude<C>>(); the same sets give
    // the same Filter, which lives as long as the world.
    template <class Inc, class Exc = Exclude<>>
    Filter& filter() {
        const std::uint32_t sig = detail::filter_sig<Inc, Exc>();
        if (sig < by_sig_.size() && by_sig_[sig]) return *by_sig_[sig];
        Filter& f = make_filter(pools_of(Inc{}), pools_of(Exc{}));
        if (sig >= by_sig_.size()) by_sig_.resize(sig + 1, nullptr);
        by_sig_[sig] = &f;
        return f;
    }

private:
    friend class PoolBase;
    template <class T>
    friend class Pool;
    friend class Filter;
    // One record per entity index: the first word of its component mask (one bit per
    // pool of this world), generation and component count (top bit: alive), together so
    // an add or delete touches one line for all three.
    static constexpr std::uint32_t kAlive = 0x80000000u;
    struct Info {
        std::uint64_t mask = 0;
        std::uint32_t gen = 1;
        std::uint32_t count = 0;
    };
    // Mask word w (> 0) of an entity, for worlds with more than 64 pools.
    std::uint64_t* more_mask(std::uint32_t index, std::uint32_t w) noexcept {
        return more_masks_.data() + std::size_t(index) * more_words_ + (w - 1);
    }
    const std::uint64_t* more_mask(std::uint32_t index, std::uint32_t w) const noexcept {
        return more_masks_.data() + std::size_t(index) * more_words_ + (w - 1);
    }
    std::uint64_t mask_word(std::uint32_t index, std::uint32_t w) const noexcept {
        return w == 0 ? entities_[index].mask : *more_mask(index, w);
    }
    template <class... T>
    std::vector<PoolBase*> pools_of(Include<T...>) {
        static_assert(sizeof...(T) > 0, "a filter needs at least one included component");
        return {&pool<T>()...};
    }
    template <class... T>
    std::vector<PoolBase*> pools_of(Exclude<T...>) {
        return {&pool<T>()...};
    }
    PoolBase& install(TypeId t, std::unique_ptr<PoolBase> p);
    Filter& make_filter(std::vector<PoolBase*> inc, std::vector<PoolBase*> exc);
    void kill(std::uint32_t index) noexcept;

    std::vector<Info> entities_;
    std::vector<std::uint32_t> free_;
    std::size_t live_ = 0;
    std::vector<std::unique_ptr<PoolBase>> pools_;  // by TypeId
    std::vector<PoolBase*> by_bit_;                 // by mask bit
    std::vector<std::unique_ptr<Filter>> filters_;
    std::vector<Filter*> by_sig_;
    std::vector<std::uint64_t> more_masks_;  // more_words_ per entity
    std::uint32_t more_words_ = 0;
};

// ---- Pool<T> members that need World ----


// ---- hot paths of membership, inline so add/delete stay cheap ----
// (forced: at -O2 the compiler keeps them as calls, which cost more than their work)
#define KIVO_ECS_HOT [[gnu::always_inline]] inline

KIVO_ECS_HOT std::uint32_t PoolBase::claim(Entity e) {
    if (e.index >= nrefs_) [[unlikely]] grow_refs(e.index);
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
    World::Info& info = world_->entities_[e.index];
    ++info.count;
    if (bit_ < 64)
        info.mask |= std::uint64_t(1) << bit_;
    else
        *world_->more_mask(e.index, bit_ >> 6) |= std::uint64_t(1) << (bit_ & 63);
    return s;
}

KIVO_ECS_HOT void PoolBase::release(std::uint32_t index) noexcept {
    Ref& r = refs_[index];
    const std::uint32_t s = r.slot;
    const Entity e{index, r.gen};
    r.ptr = nullptr;
    r.gen = 0;
    owner_[s] = kFree;
    free_.push_back(s);  // capacity only grows with the pool's peak, so no steady-state allocation
    --count_;
    World& w = *world_;
    World::Info& info = w.entities_[index];
    --info.count;
    if (bit_ < 64)
        info.mask &= ~(std::uint64_t(1) << bit_);
    else
        *w.more_mask(index, bit_ >> 6) &= ~(std::uint64_t(1) << (bit_ & 63));
    notify_removed(e);
    if ((info.count & ~World::kAlive) == 0) w.kill(index);
}


KIVO_ECS_HOT void PoolBase::notify_added(Entity e) noexcept {
    for (const Watch& w : watchers_) {
        if (w.includes)
            w.filter->enter(e);
        else
            w.filter->leave(e);
    }
}

KIVO_ECS_HOT void PoolBase::notify_removed(Entity e) noexcept {
    for (const Watch& w : watchers_) {
        if (w.includes)
            w.filter->leave(e);
        else
            w.filter->enter(e);
    }
}

KIVO_ECS_HOT bool Filter::matches(std::uint32_t index) const noexcept {
    // Every included bit set and no excluded one: the cared-for bits equal the included.
    if ((world_->entities_[index].mask & (inc0_ | exc0_)) != inc0_) return false;
    return more_.empty() || matches_more(index);
}

KIVO_ECS_HOT void Filter::push(Entity e) {
    if (e.index >= nsparse_) [[unlikely]] grow_sparse(e.index);
    dense_.push_back(e);
    sparse_[e.index] = std::uint32_t(dense_.size());
}

KIVO_ECS_HOT void Filter::remove(std::uint32_t& pos) noexcept {
    // The last member takes the leaver's place.
    const std::uint32_t at = pos - 1;
    const Entity last = dense_.back();
    dense_[at] = last;
    sparse_[last.index] = at + 1;
    dense_.pop_back();
    pos = 0;
}

KIVO_ECS_HOT void Filter::enter(Entity e) noexcept {
    if (locks_ > 0) {
        pending_.push_back(e);  // capacity is kept, so steady state does not allocate
        return;
    }
    // Unlocked, the members are exact (every change queued under a lock was re-checked
    // when it ended), and e has just gained an included type or lost an excluded one, so
    // it was no member before: no membership test needed.
    if (matches(e.index)) push(e);
}

KIVO_ECS_HOT void Filter::leave(Entity e) noexcept {
    if (locks_ > 0) {
        pending_.push_back(e);
        return;
    }
    if (e.index >= nsparse_) return;
    std::uint32_t& pos = sparse_[e.index];
    if (pos != 0 && dense_[pos - 1] == e) remove(pos);
}

template <class T>
T& Pool<T>::add(Entity e) {
    if (!world_->alive(e)) [[unlikely]] not_alive("add");
    if (T* p = find(e)) return *p;
    const std::uint32_t s = claim(e);
    T* p;
    if constexpr (kMarker) {
        p = &marker_;
    } else {
        if ((s >> kPageShift) >= pages_.size()) [[unlikely]] pages_.push_back(std::make_unique<Page>());
        p = ::new (static_cast<void*>(&at(s))) T();
    }
    refs_[e.index].ptr = p;
    notify_added(e);
    return *p;
}

template <class T>
void Pool<T>::del(Entity e) noexcept {
    if (!find(e)) return;
    destroy_slot(refs_[e.index].slot);
    release(e.index);
}

template <class... T, class Fn>
void Filter::each(Fn&& fn) {
    const std::size_t at[sizeof...(T) + 1] = {slot_of(detail::type_id<std::remove_cv_t<T>>(), typeid(T).name())..., 0};
    std::tuple<Pool<std::remove_cv_t<T>>*...> pools;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(pools) = static_cast<Pool<std::remove_cv_t<T>>*>(inc_[at[I]])), ...);
    }(std::index_sequence_for<T...>{});
    Lock lock(*this);
    // Membership changes are queued while the lock is held, so dense_ stays put.
    const Entity* ents = dense_.data();
    const std::size_t n = dense_.size();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        // A pool's table only grows when it gains a record, which queues a change here,
        // so these stay valid for as long as nothing is queued.
        const PoolBase::Ref* const refs[sizeof...(T) + 1] = {std::get<I>(pools)->refs_.get()..., nullptr};
        for (std::size_t i = 0; i < n; ++i) {
            const Entity e = ents[i];
            if (pending_.empty()) [[likely]] {
                // Nothing changed since the lock: every member has every included record.
                if constexpr (std::is_invocable_v<Fn&, Entity, T&...>)
                    fn(e, *static_cast<T*>(refs[I][e.index].ptr)...);
                else
                    fn(*static_cast<T*>(refs[I][e.index].ptr)...);
            } else {
                // Something changed during this iteration: look the records up again.
                std::tuple<T*...> p{std::get<I>(pools)->find(e)...};
                if (((std::get<I>(p) == nullptr) || ...)) continue;
                if constexpr (std::is_invocable_v<Fn&, Entity, T&...>)
                    fn(e, *std::get<I>(p)...);
                else
                    fn(*std::get<I>(p)...);
            }
        }
    }(std::index_sequence_for<T...>{});
}

template <class T>
void Pool<T>::missing(Entity e) const {
    throw std::logic_error("get " + name_ + ": entity " + std::to_string(e.index) + "/" + std::to_string(e.gen) +
                           (world_->alive(e) ? " has no such component" : " is not alive"));
}

}  // namespace engine::ecs

#undef KIVO_ECS_HOT

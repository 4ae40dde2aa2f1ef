#pragma once
// A small dependency-injection container. Bindings are single instances, created eagerly by
// start() in binding order (a factory that resolves another binding creates that one first),
// reachable under their own class and the interfaces named at binding (several bindings may
// share an interface: resolve_all gives them in binding order). After creation every
// instance that is Initializable gets initialize(), in creation order; dispose() at teardown
// calls Disposable::dispose() in reverse order and then destroys the instances.
//
//   di::Container c;
//   c.bind<Clock>();                                           // default-constructed
//   c.bind<Sound, ISound>([](di::Container& c) {               // built by a factory
//       return std::make_unique<Sound>(c.resolve<Clock>()); });
//   c.start();
//   c.resolve<ISound>().play();
//
// Scene objects that want services implement Injectable; the behaviour host calls construct()
// with the container before the object wakes.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace engine::di {

struct Initializable {
    virtual ~Initializable() = default;
    virtual void initialize() = 0;
};

struct Disposable {
    virtual ~Disposable() = default;
    virtual void dispose() = 0;
};

class Container;

struct Injectable {
    virtual ~Injectable() = default;
    virtual void construct(Container& container) = 0;
};

struct ResolveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Container {
public:
    Container() = default;
    ~Container() { dispose(); }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Binds T (and each of Interfaces..., which T must derive from) to one instance made by
    // `factory(container)`, or by T's default constructor without one.
    template <class T, class... Interfaces, class F>
    void bind(F factory) {
        static_assert((std::is_base_of_v<Interfaces, T> && ...), "T must implement every interface it is bound under");
        auto b = std::make_unique<Binding>();
        b->name = typeid(T).name();
        b->make = [factory = std::move(factory)](Container& c) -> std::shared_ptr<void> {
            std::shared_ptr<T> p(factory(c));
            return p;
        };
        b->cast_init = [](void* p) -> Initializable* {
            if constexpr (std::is_base_of_v<Initializable, T>) return static_cast<T*>(p);
            else return nullptr;
        };
        b->cast_dispose = [](void* p) -> Disposable* {
            if constexpr (std::is_base_of_v<Disposable, T>) return static_cast<T*>(p);
            else return nullptr;
        };
        Binding* raw = b.get();
        check_key(std::type_index(typeid(T)), true);
        (check_key(std::type_index(typeid(Interfaces)), false), ...);
        add_key(std::type_index(typeid(T)), raw, [](void* p) { return p; }, true);
        (add_key(std::type_index(typeid(Interfaces)), raw,
                 [](void* p) -> void* { return static_cast<Interfaces*>(static_cast<T*>(p)); }, false),
         ...);
        bindings_.push_back(std::move(b));
        if (started_) create(*raw);
    }
    template <class T, class... Interfaces>
    void bind() {
        bind<T, Interfaces...>([](Container&) { return std::make_unique<T>(); });
    }
    // An instance made elsewhere (not owned: it must outlive the container's use of it).
    template <class T, class... Interfaces>
    void bind_instance(T& instance) {
        bind<T, Interfaces...>([&instance](Container&) { return std::shared_ptr<T>(&instance, [](T*) {}); });
    }

    template <class T>
    bool has() const { return keys_.count(std::type_index(typeid(T))) != 0; }

    // The instance bound under T, created now if the container has not reached it yet.
    // Throws ResolveError when nothing is bound under T, when several are (use resolve_all), or
    // when bindings depend on each other in a circle.
    template <class T>
    T& resolve() {
        T* p = try_resolve<T>();
        if (!p) throw ResolveError(std::string("nothing is bound under ") + typeid(T).name());
        return *p;
    }
    // None when nothing is bound under T; throws like resolve() otherwise.
    template <class T>
    T* try_resolve() {
        auto it = keys_.find(std::type_index(typeid(T)));
        if (it == keys_.end()) return nullptr;
        if (it->second.size() > 1)
            throw ResolveError(std::to_string(it->second.size()) + " bindings under " + typeid(T).name() +
                               ": resolve_all gives them all");
        return static_cast<T*>(instance(it->second.front()));
    }
    // Every instance bound under T, in binding order (created now if need be).
    template <class T>
    std::vector<T*> resolve_all() {
        std::vector<T*> out;
        auto it = keys_.find(std::type_index(typeid(T)));
        if (it != keys_.end())
            for (const Key& k : it->second) out.push_back(static_cast<T*>(instance(k)));
        return out;
    }

    // Creates every binding (in binding order) and initialises them (in creation order).
    void start();
    bool started() const { return started_; }
    // Disposes (reverse creation order) and destroys every instance. Bindings stay; start() again
    // makes new instances.
    void dispose();

    // Hands the container to an Injectable.
    void inject(Injectable& target) { target.construct(*this); }

private:
    struct Binding {
        std::string name;
        std::function<std::shared_ptr<void>(Container&)> make;
        Initializable* (*cast_init)(void*) = nullptr;
        Disposable* (*cast_dispose)(void*) = nullptr;
        std::shared_ptr<void> instance;
        bool creating = false;
    };
    struct Key {
        Binding* binding;
        void* (*cast)(void*);
        bool own;  // the binding's own class, not an interface
    };
    // A class is bound once as its own class; interfaces may gather several bindings.
    void check_key(std::type_index key, bool own) const;  // throws before anything is added
    void add_key(std::type_index key, Binding* b, void* (*cast)(void*), bool own);
    void* instance(const Key& k) {
        if (!k.binding->instance) create(*k.binding);
        return k.cast(k.binding->instance.get());
    }
    void create(Binding& b);

    std::vector<std::unique_ptr<Binding>> bindings_;
    std::unordered_map<std::type_index, std::vector<Key>> keys_;
    std::vector<Binding*> created_;
    bool started_ = false;
};

}  // namespace engine::di

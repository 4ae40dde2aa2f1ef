/*
 * Creates instances on demand, initialises them and tears them down. created_ records the order in
 * which factories finished, so dependencies stand before their users; start initialises in that
 * order and dispose walks it backwards.
 */
#include "engine/di/container.hpp"

#include <spdlog/spdlog.h>

namespace engine::di {

// An own-class key allows no other binding beside it, so looking at the first entry is enough.
void Container::check_key(std::type_index key, bool own) const {
    auto it = keys_.find(key);
    if (it != keys_.end() && !it->second.empty() && (own || it->second.front().own))
        throw ResolveError(std::string("a second binding under ") + key.name());
}

void Container::add_key(std::type_index key, Binding* b, void* (*cast)(void*), bool own) {
    keys_[key].push_back(Key{b, cast, own});
}

void Container::create(Binding& b) {
    if (b.instance) return;
    // If A needs B and B needs A, A is still being created when B asks for it.
    if (b.creating) throw ResolveError("bindings depend on each other in a circle at " + b.name);
    b.creating = true;
    try {
        b.instance = b.make(*this);
    } catch (...) {
        // Reset so that a later try isn't mistaken for a circle.
        b.creating = false;
        throw;
    }
    b.creating = false;
    if (!b.instance) throw ResolveError("the factory of " + b.name + " made nothing");
    created_.push_back(&b);
    // A binding added after start() is initialised as soon as it exists.
    if (started_)
        if (auto* i = b.cast_init(b.instance.get())) i->initialize();
}

void Container::start() {
    if (started_) return;
    for (auto& b : bindings_) create(*b);
    // Set after the loop, so create leaves initialising to the pass below, when all instances
    // exist.
    started_ = true;
    // Copied: an initialize() may bind more (they initialise themselves in create()).
    auto order = created_;
    for (Binding* b : order)
        if (auto* i = b->cast_init(b->instance.get())) i->initialize();
}

void Container::dispose() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        if (auto* d = (*it)->cast_dispose((*it)->instance.get())) {
            try {
                d->dispose();
            } catch (const std::exception& e) {
                spdlog::error("container: disposing {} failed: {}", (*it)->name, e.what());
            }
        }
    }
    // A second pass, so instances still exist while others are being disposed.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) (*it)->instance.reset();
    created_.clear();
    started_ = false;
}

}  // namespace engine::di

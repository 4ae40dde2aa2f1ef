/*
 * Routes parameterless events through a map from the type's number to its handler list. Initialize
 * must run first: Invoke, Subscribe and Unsubscribe look the list up and throw GlobalEventNotFound
 * when it is absent. A listener joins its type's list when enabled and leaves it when disabled,
 * running its scene actions in between.
 */
#include "velmora/events/global_events.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "engine/scene/object.hpp"
#include "velmora/debug/debug_system.hpp"

namespace velmora {

namespace {
void nothing() {}
}  // namespace

void GlobalEventsSystem::Log(std::string_view text) { VelmoraMessage("[GlobalEventsSystem] - ", text); }

Event<>& GlobalEventsSystem::entry(GlobalEventType type) {
    auto it = _events.find(static_cast<std::int32_t>(type));
    if (it == _events.end()) throw GlobalEventNotFound("[GlobalEventsSystem] - no global event " + member_name(type));
    return it->second;
}
const Event<>& GlobalEventsSystem::entry(GlobalEventType type) const {
    return const_cast<GlobalEventsSystem*>(this)->entry(type);
}

void GlobalEventsSystem::Initialize() {
    static const Handler kNothing(&nothing, &kNothing);
    for (GlobalEventType t : members<GlobalEventType>()) {
        Event<> e;
        e.add(kNothing);
        // Assignment replaces an existing entry, so running this again drops the subscribers of
        // the declared types.
        _events[static_cast<std::int32_t>(t)] = std::move(e);
    }
    Log("System initialized");
}

void GlobalEventsSystem::Invoke(GlobalEventType type) {
    entry(type)();
    if (DebugSystem::EnableVelmoraMessages()) Log(fmt::format("Invoke Global Event ({})", member_name(type)));
}

void GlobalEventsSystem::Subscribe(GlobalEventType type, Handler handler) {
    entry(type).add(std::move(handler));
    if (DebugSystem::EnableVelmoraMessages()) Log(fmt::format("Subscribe ({})", member_name(type)));
}

void GlobalEventsSystem::Unsubscribe(GlobalEventType type, const Handler& handler) {
    entry(type).remove(handler);
    if (DebugSystem::EnableVelmoraMessages()) Log(fmt::format("Unsubscribe ({})", member_name(type)));
}

void GlobalEventsSystem::SubscribeToAll(std::function<void(GlobalEventType)> handler) {
    const auto all = members<GlobalEventType>();
    for (GlobalEventType t : all) entry(t);  // every type must have its entry first
    // All the types share one copy of the callable and therefore its state. The handlers made from
    // it have no key, so a handler built anew cannot remove them.
    auto shared = std::make_shared<std::function<void(GlobalEventType)>>(std::move(handler));
    for (GlobalEventType t : all)
        entry(t).add(Handler([shared, t] {
            if (*shared) (*shared)(t);
        }));
    Log("Subscribe to all");
}

void GlobalEventsSystem::ClearAllEvents() {
    // The entries stay in the map, so later calls still find their type; even the do-nothing
    // handler goes.
    for (auto& [k, e] : _events) e.clear();
}

void GlobalEventListener::on_enable() {
    if (!_globalEventsSystem) {
        // A scene set-up error: said clearly instead of failing later.
        DebugSystem::LogError(fmt::format("[GlobalEventListener] - {} was enabled without a GlobalEventsSystem; it listens to nothing",
                                          object().path()));
        return;
    }
    _globalEventsSystem->Subscribe(globalEventType, Action<>(this, &GlobalEventListener::Run));
    subscribed_ = true;
}

void GlobalEventListener::on_disable() {
    if (!_globalEventsSystem || !subscribed_) return;
    // A new Action equals the subscribed one because target and method match. globalEventType must
    // be unchanged since enabling, as it picks the list searched.
    _globalEventsSystem->Unsubscribe(globalEventType, Action<>(this, &GlobalEventListener::Run));
}

void GlobalEventListener::Run() {
    for (auto& a : onGlobalEventInvoke)
        if (a) a();
}

}  // namespace velmora

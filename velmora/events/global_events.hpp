#pragma once
// Global events: parameterless signals known by GlobalEventType across the whole program.
// GlobalEventsSystem keeps one handler list per declared type; GlobalEventInvoker raises a chosen
// event from a scene, GlobalEventListener runs scene actions while it is enabled and the event fires.
#include <functional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/behaviour/behaviour.hpp"
#include "engine/di/container.hpp"
#include "velmora/events/delegate.hpp"
#include "velmora/enums/enums.hpp"
#include "velmora/settings/settings_asset.hpp"

namespace velmora {

struct GlobalEventElement {
    std::string name;
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(GlobalEventElement, name)
};
// The event list GlobalEventType is generated from (the game never reads it).
struct GlobalEventsSettings : VelmoraSystemSettings<GlobalEventsSettings> {
    static constexpr const char* kClassName = "GlobalEventsSettings";
    std::vector<GlobalEventElement> events{{"ProgressLevelChanged"}, {"XPChanged"}};
    bool ValidateAll() const override { return valueChanged && ValidateStrings() && ValidateDuplicate(); }
    bool ValidateStrings() const { return ValidateStringsBase(events, [](auto& e) -> const std::string& { return e.name; }); }
    bool ValidateDuplicate() const { return ValidateDuplicateBase(events, [](auto& e) -> const std::string& { return e.name; }); }
    NLOHMANN_DEFINE_TYPE_INTRUSIVE_WITH_DEFAULT(GlobalEventsSettings, events)
};

// A type with no entry (before Initialize, or not a declared member): raised to the caller.
struct GlobalEventNotFound : std::out_of_range {
    using std::out_of_range::out_of_range;
};

class GlobalEventsSystem : public engine::di::Initializable, public engine::di::Disposable {
public:
    using Handler = Action<>;

    // One entry per declared type, None included, holding a shared do-nothing handler.
    void Initialize();
    void initialize() override { Initialize(); }
    // Runs the type's handlers in order, then logs. A handler that throws stops the rest and the
    // failure reaches the caller.
    void Invoke(GlobalEventType type);
    void Subscribe(GlobalEventType type, Handler handler);
    // Removes the last equal occurrence; logs even when there was none.
    void Unsubscribe(GlobalEventType type, const Handler& handler);
    // Every declared type gets a handler calling `handler` with that type.
    void SubscribeToAll(std::function<void(GlobalEventType)> handler);
    void ClearAllEvents();
    void Dispose() { ClearAllEvents(); }
    void dispose() override { Dispose(); }

    std::size_t HandlerCount(GlobalEventType type) const { return entry(type).size(); }

private:
    Event<>& entry(GlobalEventType type);
    const Event<>& entry(GlobalEventType type) const;
    static void Log(std::string_view text);
    std::unordered_map<std::int32_t, Event<>> _events;
};

class GlobalEventInvoker : public engine::behaviour::Behaviour, public engine::di::Injectable {
public:
    GlobalEventType globalEventType{};

    void Construct(GlobalEventsSystem* system) { _globalEventsSystem = system; }
    void construct(engine::di::Container& c) override { Construct(c.try_resolve<GlobalEventsSystem>()); }
    // Raises the event; nothing without an injected system.
    void Invoke() {
        if (_globalEventsSystem) _globalEventsSystem->Invoke(globalEventType);
    }

protected:
    // Placed on a button: its click raises the event (velmora::ConnectClicks delivers it).
    void on_click() override { Invoke(); }

private:
    GlobalEventsSystem* _globalEventsSystem = nullptr;
};

class GlobalEventListener : public engine::behaviour::Behaviour, public engine::di::Injectable {
public:
    GlobalEventType globalEventType{};
    std::vector<std::function<void()>> onGlobalEventInvoke;  // run in order when the event fires

    void Construct(GlobalEventsSystem* system) { _globalEventsSystem = system; }
    void construct(engine::di::Container& c) override { Construct(c.try_resolve<GlobalEventsSystem>()); }

protected:
    void on_enable() override;
    void on_disable() override;

private:
    void Run();
    GlobalEventsSystem* _globalEventsSystem = nullptr;
    bool subscribed_ = false;
};

}  // namespace velmora

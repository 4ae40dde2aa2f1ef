// The framework's behaviours as scene-file types: {"type": "<Name>", "values": {...}}. Object
// references are paths, absolute or relative to the object ("./Fill", "../Start").
#include <nlohmann/json.hpp>

#include "engine/scene/scene.hpp"
#include "engine/ui/event_system.hpp"
#include "velmora/debug/marks.hpp"
#include "velmora/events/global_events.hpp"
#include "velmora/sound/sound_system.hpp"
#include "velmora/startup/startup.hpp"
#include "velmora/ui/screen.hpp"

namespace velmora {

namespace {
using engine::behaviour::Behaviour;
using engine::behaviour::Behaviours;
using engine::scene::Object;
using nlohmann::json;

// Resolves an optional object reference. An absent or null key gives nullptr, while a path that
// leads nowhere throws, so a mistyped path is reported when the behaviour is built. With a scene,
// the path is resolved through it from this object; without one, only through the object itself.
Object* ref(Object& from, const json& v, const char* key) {
    auto it = v.find(key);
    if (it == v.end() || it->is_null()) return nullptr;
    const auto path = it->get<std::string>();
    Object* o = from.scene() ? from.scene()->resolve(&from, path) : from.find(path);
    if (!o) throw std::invalid_argument(std::string("\"") + key + "\": no object at \"" + path + "\"");
    return o;
}

template <class E>
E member(const json& v, const char* key) {
    // An absent key is looked up as "None" like any other name, so it passes only if the
    // enumeration has such a member; otherwise the throw below names the key.
    const auto name = v.value(key, std::string("None"));
    if (auto e = member_by_name<E>(name)) return *e;
    throw std::invalid_argument(std::string("\"") + key + "\": \"" + name + "\" is not a member");
}

// Actions of a listener: show, hide or toggle an object by path.
std::function<void()> action(Object& from, const json& a) {
    // Verbs are tried in this order and the first one present wins: {"hide": "./A", "show": "./B"}
    // shows B and ignores the hide.
    for (const char* verb : {"show", "hide", "toggle"})
        if (a.contains(verb)) {
            // The path is resolved once, when the action is built; the action keeps the object's
            // pointer and does not search again when it fires.
            Object* o = ref(from, a, verb);
            // Held as a std::string so the comparisons in the lambda are by content; two const
            // char* would compare addresses.
            const std::string v = verb;
            // Toggle reads the object's own active flag at the time of the call, so each firing
            // flips whatever state it then has.
            return [o, v] { o->set_active(v == "show" ? true : v == "hide" ? false : !o->active_self()); };
        }
    throw std::invalid_argument("an action is {\"show\"|\"hide\"|\"toggle\": path}");
}
}  // namespace

// The listener keeps a reference to host, so host must outlive it. The value from add_listener is
// handed back to the caller.
int ConnectClicks(Behaviours& host, engine::ui::EventSystem& events) {
    return events.add_listener([&host](const engine::ui::WidgetEvent& e) {
        // Other event kinds, and clicks without a sender, are ignored.
        if (e.kind == engine::ui::EventKind::Click && e.sender) host.click(*e.sender);
    });
}

// Each factory adds its behaviour to the object and then fills the public fields from the scene
// file's values, with a default for most absent keys. The tweens pointer is stored inside a
// factory and used whenever that type is created, so it must stay valid as long as the
// registrations do.
void RegisterBehaviours(Behaviours& host, engine::tween::TweenManager* tweens) {
    host.register_type("DebugMark", [](Behaviours& h, Object& o, const json&) -> Behaviour& { return h.add<DebugMark>(o); });
    host.register_type("ReleaseMark", [](Behaviours& h, Object& o, const json&) -> Behaviour& { return h.add<ReleaseMark>(o); });
    host.register_type("AutoDontDestroyOnLoad",
                       [](Behaviours& h, Object& o, const json&) -> Behaviour& { return h.add<AutoDontDestroyOnLoad>(o); });
    host.register_type("InspectorComment", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& c = h.add<InspectorComment>(o);
        // The fallback is the behaviour's own current note, so its default is not repeated here.
        c.note = v.value("note", c.note);
        return c;
    });
    host.register_type("GlobalEventInvoker", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<GlobalEventInvoker>(o);
        b.globalEventType = member<GlobalEventType>(v, "globalEventType");
        return b;
    });
    host.register_type("GlobalEventListener", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<GlobalEventListener>(o);
        b.globalEventType = member<GlobalEventType>(v, "globalEventType");
        // Actions are kept in file order, and an absent list means none. Each action holds only
        // its target and verb, so the json may go away afterwards. A malformed entry throws and
        // ends the creation of this behaviour.
        for (auto& a : v.value("onGlobalEventInvoke", json::array())) b.onGlobalEventInvoke.push_back(action(o, a));
        return b;
    });
    host.register_type("SingleAudioListenerUpdater",
                       [](Behaviours& h, Object& o, const json&) -> Behaviour& { return h.add<SingleAudioListenerUpdater>(o); });
    host.register_type("GameStartPoint", [](Behaviours& h, Object& o, const json&) -> Behaviour& { return h.add<GameStartPoint>(o); });
    host.register_type("PlayModeController", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<PlayModeController>(o);
        b.GetBackHere = v.value("GetBackHere", false);
        return b;
    });
    host.register_type("InitializationSceneLoader", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<InitializationSceneLoader>(o);
        b.delay = v.value("delay", 0.25f);
        return b;
    });
    host.register_type("InitializationSequence", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<InitializationSequence>(o);
        // Both references may be left out; InitializationSequence checks each for null before
        // using it.
        b.projectSystems = ref(o, v, "projectSystems");
        b.gameStartPoint = ref(o, v, "gameStartPoint");
        return b;
    });
    host.register_type("LoadingSceneProgressor", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<LoadingSceneProgressor>(o);
        b.autoInitializeOnStart = v.value("autoInitializeOnStart", true);
        b.dontDestroyOnLoad = v.value("dontDestroyOnLoad", false);
        return b;
    });
    host.register_type("LoadingSceneProgressTarget", [tweens](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        // tweens may be null: the target then sets its alpha to 0 at once instead of easing it
        // over durationFade.
        auto& b = h.add<LoadingSceneProgressTarget>(o, tweens);
        b.durationFade = v.value("durationFade", 0.25f);
        return b;
    });
    host.register_type("LoadingSceneProgressBar", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<LoadingSceneProgressBar>(o);
        // Without a fill object the bar's update() returns early and draws nothing.
        b.fill = ref(o, v, "fill");
        // Speed is in bar lengths per second: at 3, an empty bar fills in a third of a second.
        b.speed = v.value("speed", 3.f);
        return b;
    });
    host.register_type("VelmoraSystems", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<VelmoraSystems>(o);
        // The default here is true, while LoadingSceneProgressor's is false, so a scene file that
        // leaves the key out gets different results from the two.
        b.dontDestroyOnLoad = v.value("dontDestroyOnLoad", true);
        return b;
    });
    host.register_type("ProjectContext", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<ProjectContext>(o);
        // Names are looked up in the installer registry when ProjectContext awakes, so they are
        // not checked here, and their order is the order of installation.
        b.installers = v.value("installers", std::vector<std::string>{});
        return b;
    });
    host.register_type("CanvasAdapter", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<CanvasAdapter>(o);
        b.targetAspect = v.value("targetAspect", 1.777f);
        b.minimalMatch = v.value("minimalMatch", 0.f);
        b.maximalMatch = v.value("maximalMatch", 1.f);
        return b;
    });
    host.register_type("PinToSafeArea", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<PinToSafeArea>(o);
        const auto t = v.value("orientationType", std::string("Landscape"));
        // The match is exact and case-sensitive: "portrait" throws here rather than falling
        // through to Landscape in the choice below.
        if (t != "Landscape" && t != "Portrait") throw std::invalid_argument("orientationType is Landscape or Portrait");
        b.orientationType = t == "Portrait" ? PinToSafeArea::OrientationType::Portrait : PinToSafeArea::OrientationType::Landscape;
        return b;
    });
    host.register_type("TextCounter", [](Behaviours& h, Object& o, const json& v) -> Behaviour& {
        auto& b = h.add<TextCounter>(o);
        b.duration = v.value("duration", 0.4f);
        return b;
    });
}

}  // namespace velmora

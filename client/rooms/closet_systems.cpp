/*
 * Opens and closes the closet, changes the pet's clothes through the server and copies the
 * resulting look to its other figures. The click handlers mainly set state on entities:
 * ClosetOpenedComponent for an open panel, a marker for the chosen category and
 * SwitchClothComponent for a requested step. ClothSwitchSystem::run picks up that step, adds
 * pet::ActiveMarker and starts ChangeCloth, which sends the requests one after another and dresses
 * the layers. SwitchClothComponent stays until ChangeCloth ends and works as the lock that turns
 * away further arrow taps. At start, init queues the same path for the whole outfit.
 */
#include "client/rooms/closet_systems.hpp"

#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/rooms/closet_components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"

namespace kivo::rooms {

using engine::ecs::Entity;
using engine::ecs::Exclude;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

namespace {

void show(engine::scene::Object* o, bool on) {
    if (o) o->set_active(on);
}

// Builds the request body by hand, for example {"Type":"Gloves","Direction":-1}. Nothing is
// escaped, so type must hold no quotes or backslashes; the callers pass fixed category names.
std::string switcher(const char* type, int direction) {
    return std::string("{\"Type\":\"") + type + "\",\"Direction\":" + std::to_string(direction) + "}";
}

// Replaces a layer's sprite only when the new one exists (a missing sprite keeps the old look);
// `hide_missing` layers are hidden instead.
void set_nft_layer(engine::scene::Object* layer, const engine::scene::Sprite* sprite, bool hide_missing) {
    if (!layer) return;
    if (sprite) {
        if (layer->image) layer->image->sprite = sprite;
        if (layer->sprite_renderer) layer->sprite_renderer->sprite = sprite;
        if (hide_missing) layer->set_active(true);
    } else if (hide_missing) {
        layer->set_active(false);
    }
}

// Copies what a figure's layers show onto the other figure's layers of the same names.
void mirror(const OutfitMirrorComponent& m) {
    for (const auto& [a, b] : m.Layers) {
        // A layer may show its picture through an image or a sprite renderer; the image wins if it
        // has both, and with neither the sprite is null and the copy's picture is cleared.
        const engine::scene::Sprite* sprite = a->image ? a->image->sprite : a->sprite_renderer ? a->sprite_renderer->sprite : nullptr;
        if (b->image && b->image->sprite != sprite) b->image->sprite = sprite;
        if (b->sprite_renderer && b->sprite_renderer->sprite != sprite) b->sprite_renderer->sprite = sprite;
        // Compares each layer's own switch, not its visibility in the hierarchy, so a source
        // figure hidden through a parent doesn't hide the copy's layers.
        if (b->active_self() != a->active_self()) b->set_active(a->active_self());
    }
}

template <class M>
std::size_t count(World& w) {
    std::size_t n = 0;
    for (Entity e : w.filter<Include<M>>()) {
        (void)e;
        ++n;
    }
    return n;
}

}  // namespace

// An empty name or "none" means nothing is worn: the null result makes set_layer hide the layer.
const engine::scene::Sprite* soft_cloth_sprite(const std::string& name) {
    if (name.empty() || name == "none") return nullptr;
    return engine::scene::load_sprite("Cloth/SoftCloth/" + name);
}

void set_layer(engine::scene::Object* layer, const engine::scene::Sprite* sprite) {
    if (!layer) return;
    if (layer->image) layer->image->sprite = sprite;
    if (layer->sprite_renderer) layer->sprite_renderer->sprite = sprite;
    layer->set_active(sprite != nullptr);  // an image without a sprite would draw a flat box
}

// Dresses the layers from a reply whose text is itself JSON, which is why it is read as text first
// and then parsed. Returns false only when that text is "null"; metadata without attributes
// changes no layer and still returns true.
bool apply_nft_look(const std::string& reply, const TShirtComponent& look) {
    const std::string text = engine::net::read_text(reply);
    spdlog::info("{}", text);
    if (text == "null") return false;
    const auto meta = engine::net::ReplyValue::parse(text);
    auto field = [&](const char* key) { return meta.has(key) ? meta[key].text() : std::string(); };
    spdlog::info("Metadate: id {} name {} image {} power {} scan_url {}", field("id"), field("name"), field("image"),
                 field("power"), field("scan_url"));
    if (!meta.has("attributes")) return true;
    const auto attributes = meta["attributes"].items();
    if (attributes.empty()) return true;
    auto attr = [](const engine::net::ReplyValue& a, const char* key) { return a.has(key) ? a[key].text() : std::string(); };
    spdlog::info("Atribute: power {} value {} trait_type {}", attr(attributes[0], "power"),
                 attr(attributes[0], "value"), attr(attributes[0], "trait_type"));
    // The body value is looked up before any layer is dressed because emotion sprites are named
    // after both: emotion "happy" with body "red" loads Cloth/Nft/emotion/happy_red. The emotion
    // may come before the body in the list, so a single pass could miss it. Without a body trait
    // the suffix is "empty".
    std::string body = "empty";
    for (const auto& a : attributes)
        if (attr(a, "trait_type") == "body") {
            body = attr(a, "value");
            break;
        }
    for (const auto& a : attributes) {
        const std::string v = attr(a, "value"), t = attr(a, "trait_type");
        auto sprite = [&](const std::string& folder, const std::string& name) {
            return engine::scene::load_sprite("Cloth/Nft/" + folder + "/" + name);
        };
        // The trait type is also the sprite's folder name. Jacket, body, eyes and emotion keep
        // their old picture when the sprite is missing; accessory, badge, hat and ears are hidden.
        // A type not named here is ignored.
        if (t == "jacket") set_nft_layer(look.jacket, sprite(t, v), false);
        else if (t == "body") {
            set_nft_layer(look.Body, sprite(t, v), false);
            set_nft_layer(look.Hands, sprite("hands", v), false);
            set_nft_layer(look.Tail, sprite("tail", v), false);
        } else if (t == "eyes") set_nft_layer(look.Eyes, sprite(t, v), false);
        else if (t == "emotion") set_nft_layer(look.Emotion, sprite(t, v + "_" + body), false);
        else if (t == "accessory") set_nft_layer(look.Accessory, sprite(t, v), true);
        else if (t == "badge") set_nft_layer(look.Badge, sprite(t, v), true);
        else if (t == "hat") set_nft_layer(look.Hat, sprite(t, v), true);
        else if (t == "ears") set_nft_layer(look.Ears, sprite(t, v), true);
    }
    return true;
}

// ---------------------------------------------------------------- 47 LivingRoomInputSystem

void LivingRoomInputSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnOpenCloset", &LivingRoomInputSystem::OnOpenCloset);
    on(engine::ecs::EventKind::Click, "OnCloseCloset", &LivingRoomInputSystem::OnCloseCloset);
}

void LivingRoomInputSystem::OnOpenCloset() {
    World& w = s_->world();
    auto& closets = w.pool<ClosetComponent>();
    auto& opened = w.pool<ClosetOpenedComponent>();
    for (Entity e : w.filter<Include<ClosetComponent>, Exclude<ClosetOpenedComponent>>()) {
        // ClosetOpenedComponent and the panel's visibility change together, since the bedroom's
        // touch system and the arrow handlers go by the component, not by the panel.
        opened.add(e);
        show(closets.get(e).ClosetUi, true);
    }
}

void LivingRoomInputSystem::OnCloseCloset() {
    World& w = s_->world();
    auto& closets = w.pool<ClosetComponent>();
    auto& opened = w.pool<ClosetOpenedComponent>();
    // Closes even while a switch is running; ChangeCloth doesn't look at ClosetOpenedComponent, so
    // it still runs to its end.
    for (Entity e : w.filter<Include<ClosetComponent, ClosetOpenedComponent>>()) {
        opened.del(e);
        show(closets.get(e).ClosetUi, false);
    }
}

// ---------------------------------------------------------------- 48 ClothInputSystem

void ClothInputSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnOpenCloset", &ClothInputSystem::OnOpenCloset);
    on(engine::ecs::EventKind::Click, "CloseCloset", &ClothInputSystem::OnClickSelectCloseCloset);
    on(engine::ecs::EventKind::Click, "ClothSwitchRight", &ClothInputSystem::OnClickRightSwitch);
    on(engine::ecs::EventKind::Click, "ClothSwitchLeft", &ClothInputSystem::OnClickLeftSwitch);
    on(engine::ecs::EventKind::Click, "SelectGloves", &ClothInputSystem::OnClickSelectGloves);
    on(engine::ecs::EventKind::Click, "SelectShoes", &ClothInputSystem::OnClickSelectShoes);
    on(engine::ecs::EventKind::Click, "SelectShirt", &ClothInputSystem::OnClickSelectTShirt);
    on(engine::ecs::EventKind::Click, "SelectPants", &ClothInputSystem::OnClickSelectPants);
    on(engine::ecs::EventKind::Click, "SelectTail", &ClothInputSystem::OnClickSelectTail);
}

// LivingRoomInputSystem opens the panel on this same click; here only the rpcGetNft request goes
// out, and its reply is dropped.
void ClothInputSystem::OnOpenCloset() { engine::async::spawn(scope_, TestFunc(), "ClothInputSystem: rpcGetNft"); }

engine::async::Task<void> ClothInputSystem::TestFunc() {
    (void)co_await s_->shared<server::NakamaConnection>().Rpc("rpcGetNft");
}

void ClothInputSystem::OnClickSelectCloseCloset() {
    World& w = s_->world();
    auto& closets = w.pool<ClosetComponent>();
    auto& opened = w.pool<ClosetOpenedComponent>();
    // A closet with a switch still pending is left out, so this click does nothing to it until
    // ChangeCloth has removed SwitchClothComponent.
    for (Entity e : w.filter<Include<ClosetComponent, ClosetOpenedComponent>, Exclude<SwitchClothComponent>>()) {
        opened.del(e);
        show(closets.get(e).ClosetUi, false);
    }
}

void ClothInputSystem::Switch(int direction) {
    World& w = s_->world();
    auto& switches = w.pool<SwitchClothComponent>();
    // Needs an open closet with no switch in progress: quick repeated arrow taps are dropped, not
    // queued.
    for (Entity e : w.filter<Include<ClosetComponent, ClosetOpenedComponent>, Exclude<SwitchClothComponent>>())
        switches.add(e).DirectionSwitch = direction;
}

void ClothInputSystem::OnClickRightSwitch() { Switch(1); }
void ClothInputSystem::OnClickLeftSwitch() { Switch(-1); }

void ClothInputSystem::ClearSelect() {
    World& w = s_->world();
    for (Entity e : w.filter<Include<SwitchGlovesMarker>>()) w.pool<SwitchGlovesMarker>().del(e);
    for (Entity e : w.filter<Include<SwitchShoesMarker>>()) w.pool<SwitchShoesMarker>().del(e);
    for (Entity e : w.filter<Include<SwitchTShirtMarker>>()) w.pool<SwitchTShirtMarker>().del(e);
    for (Entity e : w.filter<Include<SwitchPantsMarker>>()) w.pool<SwitchPantsMarker>().del(e);
    for (Entity e : w.filter<Include<SwitchTailMarker>>()) w.pool<SwitchTailMarker>().del(e);
}

template <class Category, class Marker>
void ClothInputSystem::Select() {
    // Clearing first keeps one category selected at a time. Selecting sends no request; the
    // markers only tell the next ChangeCloth which category an arrow applies to.
    ClearSelect();
    World& w = s_->world();
    auto& markers = w.pool<Marker>();
    for (Entity e : w.filter<Include<Category>>())
        if (!markers.has(e)) markers.add(e);
}

void ClothInputSystem::OnClickSelectGloves() { Select<GlovesComponent, SwitchGlovesMarker>(); }
void ClothInputSystem::OnClickSelectShoes() { Select<ShoesComponent, SwitchShoesMarker>(); }
void ClothInputSystem::OnClickSelectTShirt() { Select<TShirtComponent, SwitchTShirtMarker>(); }
void ClothInputSystem::OnClickSelectPants() { Select<PantsComponent, SwitchPantsMarker>(); }
void ClothInputSystem::OnClickSelectTail() { Select<TailComponent, SwitchTailMarker>(); }

// ---------------------------------------------------------------- 49 ClothSwitchSystem

void ClothSwitchSystem::init(Systems& s) {
    World& w = s.world();
    // The outfit loads at start: the worn item of the selected category ("TShirt"), then every category.
    for (Entity e : w.filter<Include<ClosetComponent>>()) {
        // Direction 0 asks for the worn item, so loading the outfit moves no category on. The
        // requests start only when run finds this component.
        if (!w.pool<SwitchClothComponent>().has(e)) w.pool<SwitchClothComponent>().add(e).DirectionSwitch = 0;
        if (!w.pool<UpdateAllClothComponent>().has(e)) w.pool<UpdateAllClothComponent>().add(e);
    }
    for (Entity e : w.filter<Include<TShirtComponent>>()) w.pool<SwitchTShirtMarker>().add(e);
}

void ClothSwitchSystem::run(Systems& s) {
    World& w = s.world();
    // The pet's other figures wear what the dressed one wears.
    auto& mirrors = w.pool<OutfitMirrorComponent>();
    for (Entity e : w.filter<Include<OutfitMirrorComponent>>()) {
        mirror(mirrors.get(e));
    }
    // ActiveMarker marks a switch whose task is already running; without the exclusion each run
    // would start ChangeCloth again.
    auto& pending = w.filter<Include<SwitchClothComponent>, Exclude<pet::ActiveMarker>>();
    if (pending.empty()) return;
    int direction = 0;
    std::vector<Entity> starting;
    for (Entity e : pending) starting.push_back(e);
    for (Entity e : starting) {
        direction = w.pool<SwitchClothComponent>().get(e).DirectionSwitch;
        w.pool<pet::ActiveMarker>().add(e);
    }
    engine::async::spawn(scope_, ChangeCloth(&s, direction), "ClothSwitchSystem: ChangeCloth");
}

// The type is kept as a pointer across co_await, so its text must outlive the task; the callers
// pass string literals.
engine::async::Task<void> ClothSwitchSystem::SwitchSoft(Systems* s, const char* type, int direction) {
    World& w = s->world();
    auto& nakama = s->shared<server::NakamaConnection>();
    auto layer_of = [&](Entity e) -> engine::scene::Object* {
        const std::string t = type;
        if (t == "Gloves") return w.pool<GlovesComponent>().get(e).Gloves;
        if (t == "Shoes") return w.pool<ShoesComponent>().get(e).Shoes;
        if (t == "Pants") return w.pool<PantsComponent>().get(e).pants;
        return w.pool<TailComponent>().get(e).Tail;
    };
    // Entities are collected before the first co_await, so no filter is being walked while the
    // task is suspended.
    std::vector<Entity> of;
    const std::string t = type;
    if (t == "Gloves") for (Entity e : w.filter<Include<GlovesComponent>>()) of.push_back(e);
    if (t == "Shoes") for (Entity e : w.filter<Include<ShoesComponent>>()) of.push_back(e);
    if (t == "Pants") for (Entity e : w.filter<Include<PantsComponent>>()) of.push_back(e);
    if (t == "Tail") for (Entity e : w.filter<Include<TailComponent>>()) of.push_back(e);
    for (Entity e : of) {
        const std::string name = engine::net::read_text(co_await nakama.Rpc("rpcChangeClothInCloset", switcher(type, direction)));
        // The entity may be gone by the time the reply arrives, so it is checked before its
        // component is fetched; fetching after the wait also avoids holding a component reference
        // across it.
        if (w.alive(e)) set_layer(layer_of(e), soft_cloth_sprite(name));
    }
}

engine::async::Task<void> ClothSwitchSystem::SwitchTShirt(Systems* s, int direction) {
    World& w = s->world();
    auto& nakama = s->shared<server::NakamaConnection>();
    std::vector<Entity> looks;
    for (Entity e : w.filter<Include<TShirtComponent>>()) looks.push_back(e);
    for (Entity e : looks) {
        spdlog::info("TShirt");
        const std::string reply = co_await nakama.Rpc("rpcChangeClothInCloset", switcher("TShirt", direction));
        if (w.alive(e)) apply_nft_look(reply, w.pool<TShirtComponent>().get(e));
    }
}

engine::async::Task<void> ClothSwitchSystem::ChangeCloth(Systems* s, int direction) {
    World& w = s->world();
    // Read before any request, because the loop below removes UpdateAllClothComponent early and
    // the catch block could no longer tell a start-up load from an arrow tap.
    const bool loading_all = !w.filter<Include<UpdateAllClothComponent>>().empty();
    try {
        for (std::size_t n = count<SwitchGlovesMarker>(w); n > 0; --n) co_await SwitchSoft(s, "Gloves", direction);
        for (std::size_t n = count<SwitchShoesMarker>(w); n > 0; --n) co_await SwitchSoft(s, "Shoes", direction);
        for (std::size_t n = count<SwitchTShirtMarker>(w); n > 0; --n) co_await SwitchTShirt(s, direction);
        for (std::size_t n = count<SwitchPantsMarker>(w); n > 0; --n) co_await SwitchSoft(s, "Pants", direction);
        for (std::size_t n = count<SwitchTailMarker>(w); n > 0; --n) co_await SwitchSoft(s, "Tail", direction);
        std::vector<Entity> all;
        for (Entity e : w.filter<Include<UpdateAllClothComponent>>()) all.push_back(e);
        for (Entity e : all) {
            // Removed before the requests, so a load that fails is not repeated by the next arrow
            // tap.
            w.pool<UpdateAllClothComponent>().del(e);
            co_await SwitchSoft(s, "Gloves", direction);
            co_await SwitchSoft(s, "Shoes", direction);
            co_await SwitchTShirt(s, direction);
            co_await SwitchSoft(s, "Pants", direction);
            co_await SwitchSoft(s, "Tail", direction);
            // In a start-up load the pet is shown only once all five categories have been applied,
            // so it doesn't appear half dressed.
            for (Entity p : w.filter<Include<pet::PlayerComponent>>()) show(w.pool<pet::PlayerComponent>().get(p).Kivo, true);
        }
    } catch (const std::exception& e) {
        // The steps done stay on screen. The switch is cleared so the arrows work again, and a
        // failed start-up load still shows the pet rather than leaving the room empty.
        spdlog::error("ClothSwitchSystem: switch failed: {}", e.what());
        if (loading_all)
            for (Entity p : w.filter<Include<pet::PlayerComponent>>()) show(w.pool<pet::PlayerComponent>().get(p).Kivo, true);
    }
    // Reached after success and after a caught failure alike. Both components have to go: a
    // leftover SwitchClothComponent would block the arrows and the CloseCloset click.
    std::vector<Entity> done;
    for (Entity e : w.filter<Include<SwitchClothComponent, pet::ActiveMarker>>()) done.push_back(e);
    for (Entity e : done) {
        // No co_await may come between these two removals: an entity with SwitchClothComponent but
        // no ActiveMarker matches run's filter and would start the switch again.
        w.pool<pet::ActiveMarker>().del(e);
        w.pool<SwitchClothComponent>().del(e);
    }
}

}  // namespace kivo::rooms

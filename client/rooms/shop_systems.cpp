/*
 * Turns shop clicks into server calls and paints the replies onto the shop's scene objects. The
 * purchase calls name no lot, so the server decides which one is current and the client only sends
 * a direction or asks again. Clicks either start a coroutine directly or leave a marker component
 * that a later run() consumes and turns into one. The coroutines look components up after a server
 * call returns, because the world can change while they wait. The normal price colour is taken
 * from the scene during init, before a painted red could be mistaken for it.
 */
#include "client/rooms/shop_systems.hpp"

#include <string>

#include <spdlog/spdlog.h>

#include "client/pet/components.hpp"
#include "client/rooms/shop_components.hpp"
#include "client/server/nakama_connection.hpp"
#include "engine/net/reply.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/sprite.hpp"

namespace kivo::rooms {

using engine::ecs::Entity;
using engine::ecs::Include;
using engine::ecs::Systems;
using engine::ecs::World;

namespace {

constexpr engine::Color kRed{1, 0, 0, 1};  // a price the player cannot pay, or a refused purchase

// Like the other small setters here, this ignores a null object or one without the needed part, so
// callers can pass authored references unchecked.
void set_text(engine::scene::Object* o, const std::string& t) {
    if (o && o->text) o->text->content = t;
}
void set_color(engine::scene::Object* o, engine::Color c) {
    if (o && o->text) o->text->color = c;
}
// Handing back the fallback lets the init loops keep the colour found so far when a lot has no
// price text.
engine::Color text_color(engine::scene::Object* o, engine::Color fallback) { return o && o->text ? o->text->color : fallback; }
// A bought lot rings its price's sound, when the scene gives it one.
void ring(engine::scene::Object* price) {
    if (price && price->audio) price->audio->play();
}
// A null sprite is assigned too, so a picture that was not found replaces the previous lot's.
void set_sprite(engine::scene::Object* o, const engine::scene::Sprite* s) {
    if (o && o->image) o->image->sprite = s;
}

// Replies the shop reads as a map of strings: a member's text (a number gives its digits).
std::string member(const engine::net::ReplyValue& v, const char* key) { return v[key].text(); }

}  // namespace

// Scales the longer side to the box and the other in proportion: 200 by 100 in a 708 by 708 box
// gives 708 by 354, and 100 by 200 gives 354 by 708. It counts on a square box, because only the
// picture's own sides are compared. Equal sides, 0 by 0 included, take the box as it is and so
// never reach a division.
engine::Vec2 fit_picture(engine::Vec2 s, engine::Vec2 box) {
    if (s.x > s.y) return {box.x, s.y * box.x / s.x};
    if (s.x < s.y) return {s.x * box.y / s.y, box.y};
    return box;
}

// ---------------------------------------------------------------- 41 ShopSwitcherSystem

void ShopSwitcherSystem::init(Systems& s) {
    // Click handlers receive no arguments, so the systems are kept for them to reach the world.
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnSwitchShopNex", &ShopSwitcherSystem::OnSwitchShopNex);
    on(engine::ecs::EventKind::Click, "OnSwitchShopPrev", &ShopSwitcherSystem::OnSwitchShopPrev);
}

void ShopSwitcherSystem::OnSwitchShopNex() { SwitchShop(+1); }
void ShopSwitcherSystem::OnSwitchShopPrev() { SwitchShop(-1); }

// Hides the current panel, steps the index with wrap-around and shows the new one, for each
// switcher in the world. The index must still be the old one when hiding, or the previous panel
// would stay visible.
void ShopSwitcherSystem::SwitchShop(int direction) {
    World& w = s_->world();
    auto& pool = w.pool<ShopSwitcherComponent>();
    for (Entity e : w.filter<Include<ShopSwitcherComponent>>()) {
        auto& sw = pool.get(e);
        const int n = static_cast<int>(sw.Shops.size());
        // With no panels the wrap below would still give an index to read, so an empty list has to
        // stop here.
        if (n == 0) continue;
        // The bounds are tested because the first index comes from the scene unchecked; after one
        // step it is in range.
        if (sw.ShopIndex >= 0 && sw.ShopIndex < n && sw.Shops[sw.ShopIndex]) sw.Shops[sw.ShopIndex]->set_active(false);
        sw.ShopIndex += direction;
        // With 3 panels, 2 + 1 = 3 wraps to 0, and 0 - 1 = -1 wraps to 2. A single panel is hidden
        // and then shown again.
        if (sw.ShopIndex >= n) sw.ShopIndex = 0;
        else if (sw.ShopIndex < 0) sw.ShopIndex = n - 1;
        if (sw.Shops[sw.ShopIndex]) sw.Shops[sw.ShopIndex]->set_active(true);
    }
}

// ---------------------------------------------------------------- 42 UpdateFoodShopSystem

void UpdateFoodShopSystem::init(Systems& s) {
    // The two currency icons are loaded once here and reused for each lot painted.
    SoftIcon = engine::scene::load_sprite("Shop/SoftValuta");
    HardIcon = engine::scene::load_sprite("Shop/HardValuta");
    _tmpStandartSize = {708, 708};
    World& w = s.world();
    auto& lots = w.pool<FoodLotComponent>();
    // Must happen before UpdateShop can paint a price red. With several lots, the last one that
    // has a price text sets the colour for them all.
    for (Entity e : w.filter<Include<FoodLotComponent>>()) _color = text_color(lots.get(e).PriceDisplay, _color);
}

void UpdateFoodShopSystem::run(Systems& s) {
    World& w = s.world();
    auto& marked = w.filter<Include<UpdateFoodShopMarker>>();
    if (marked.empty()) return;
    auto& markers = w.pool<UpdateFoodShopMarker>();
    for (Entity e : marked) {
        // The direction is copied first because the marker is removed before the load starts;
        // removing it keeps the next frame from repeating the request.
        const int direction = markers.get(e).direction;
        markers.del(e);
        engine::async::spawn(scope_, UpdateShop(&s, direction), "UpdateFoodShopSystem: food lot");
    }
}

// Asks for the lot, then for the balance, and only then touches the scene. Nothing is awaited
// while painting, so the lot views change together and show the same lot.
engine::async::Task<void> UpdateFoodShopSystem::UpdateShop(Systems* s, int direction) {
    auto& nakama = s->shared<server::NakamaConnection>();
    // The direction travels as text, "1", "-1" or "0", and the reply already describes the lot to
    // show.
    const std::string lot_reply = co_await nakama.Rpc("rpcGetFoodLot", std::to_string(direction));
    const auto lot = engine::net::ReplyValue::parse(lot_reply);
    const std::string name = lot["Name"].text();
    const auto price = lot["Price"].as_int();
    const auto effect = lot["Effect"].as_int();
    const bool soft = lot["IsSoftPrice"].as_bool();
    const std::string balance = co_await nakama.Rpc("rpcGetSoftValuta");
    const auto coins = engine::net::ReplyValue::parse(balance);

    World& w = s->world();
    auto& lots = w.pool<FoodLotComponent>();
    for (Entity e : w.filter<Include<FoodLotComponent>>()) {
        const FoodLotComponent& view = lots.get(e);
        // Whatever the lot's currency, the colour follows the coins.
        set_color(view.PriceDisplay, price < engine::net::read_int(member(coins, "coins")) ? _color : kRed);
        // A price of 0 reads "Free"; 25 reads "25".
        set_text(view.PriceDisplay, price == 0 ? "Free" : std::to_string(price));
        const engine::scene::Sprite* picture = engine::scene::load_sprite("Food/" + name);
        if (view.FoodIcon) {
            set_sprite(view.FoodIcon, picture);
            // The size follows the new picture's proportions; without a picture the icon keeps its
            // last size.
            if (picture) view.FoodIcon->set_rect_size(fit_picture(picture->size(), _tmpStandartSize));
            view.FoodIcon->set_name(name);
        }
        // The currency flag picks the icon only; the balance fetched above is the coin balance in
        // both cases.
        set_sprite(view.TypePriceIcon, soft ? SoftIcon : HardIcon);
        set_text(view.NameFood, name);
        set_text(view.Satiety, std::to_string(effect));
    }
    spdlog::info("UpdateFoodShopSystem: lot {} price {} {} satiety {}", name, price, soft ? "coins" : "gems", effect);
}

// ---------------------------------------------------------------- 43 InputFoodShopSystem

void InputFoodShopSystem::init(Systems& s) {
    s_ = &s;
    using engine::ecs::EventKind;
    on(EventKind::Click, "UpdateFoodShop", &InputFoodShopSystem::OnUpdateFoodShop);
    on(EventKind::Click, "OnSwitchFoodRight", &InputFoodShopSystem::OnSwitchFoodRight);
    on(EventKind::Click, "OnSwitchFoodLeft", &InputFoodShopSystem::OnSwitchFoodLeft);
    on(EventKind::Click, "BuyFood", &InputFoodShopSystem::OnClickBuyShop);
}

// Puts the request on an entity of its own, which UpdateFoodShopSystem::run finds by its marker.
// Two quick clicks therefore make two requests, each with its own direction, instead of one
// overwriting the other.
void InputFoodShopSystem::Request(int direction) {
    World& w = s_->world();
    w.pool<UpdateFoodShopMarker>().add(w.new_entity()).direction = direction;
}

void InputFoodShopSystem::OnUpdateFoodShop() { Request(0); }
void InputFoodShopSystem::OnSwitchFoodRight() { Request(1); }
void InputFoodShopSystem::OnSwitchFoodLeft() { Request(-1); }
// The purchase waits for the server, so it runs as a task and the click handler returns at once.
void InputFoodShopSystem::OnClickBuyShop() { engine::async::spawn(scope_, BuyFood(), "InputFoodShopSystem: buy food"); }

// Sends no lot name or price: the server settles the purchase and answers yes or no. A yes rings
// the price and requests the lot again, while a no only turns the price red, which lasts until the
// next UpdateShop repaints it.
engine::async::Task<void> InputFoodShopSystem::BuyFood() {
    auto& nakama = s_->shared<server::NakamaConnection>();
    const bool bought = engine::net::read_bool(co_await nakama.Rpc("rpcBuyFood"));
    spdlog::info("InputFoodShopSystem: rpcBuyFood -> {}", bought);
    World& w = s_->world();
    auto& lots = w.pool<FoodLotComponent>();
    if (bought) {
        for (Entity e : w.filter<Include<FoodLotComponent>>()) ring(lots.get(e).PriceDisplay);
        Request(0);  // the price colour follows the new balance
        co_return;
    }
    for (Entity e : w.filter<Include<FoodLotComponent>>()) set_color(lots.get(e).PriceDisplay, kRed);
}

// ---------------------------------------------------------------- 44 InputClothShopSystem

void InputClothShopSystem::init(Systems& s) {
    s_ = &s;
    using engine::ecs::EventKind;
    on(EventKind::Click, "NextClothInShop", &InputClothShopSystem::OnNextClothInShop);
    on(EventKind::Click, "PreviousClothInShop", &InputClothShopSystem::OnPreviousClothInShop);
    on(EventKind::Click, "BuyClothInShop", &InputClothShopSystem::OnBuyClothInShop);
}

void InputClothShopSystem::OnNextClothInShop() { engine::async::spawn(scope_, SwitchCloth(1), "InputClothShopSystem: next"); }
void InputClothShopSystem::OnPreviousClothInShop() {
    engine::async::spawn(scope_, SwitchCloth(-1), "InputClothShopSystem: previous");
}

// Only marks the shop entities; ClothShopSystem::run sees the marker and starts BuyCloth.
void InputClothShopSystem::OnBuyClothInShop() {
    World& w = s_->world();
    auto& markers = w.pool<BuyClothMarker>();
    for (Entity e : w.filter<Include<ClothInShopComponent>>()) markers.add(e);
}

// The markers are added after the server has answered the switch. Added earlier, they could make
// UpdateCloth ask for the lot while the old one was still current.
engine::async::Task<void> InputClothShopSystem::SwitchCloth(int value) {
    auto& nakama = s_->shared<server::NakamaConnection>();
    co_await nakama.Rpc("rpcSwitchClothLot", std::to_string(value));
    World& w = s_->world();
    auto& markers = w.pool<UpdateClothInShopMarker>();
    for (Entity e : w.filter<Include<ClothInShopComponent>>()) markers.add(e);
}

// ---------------------------------------------------------------- 45 ClothShopSystem

void ClothShopSystem::init(Systems& s) {
    World& w = s.world();
    auto& shops = w.pool<ClothInShopComponent>();
    auto& markers = w.pool<UpdateClothInShopMarker>();
    for (Entity e : w.filter<Include<ClothInShopComponent>>()) {
        markers.add(e);  // the lot loads at start
        // Read before the first UpdateCloth paints, so the scene's own colour is the one kept for
        // affordable prices.
        _color = text_color(shops.get(e).PriceDisplay, _color);
    }
}

// Starts one task per marked shop and removes the marker, so each request is served once. Unlike
// the food shop's, these markers sit on the shop entity itself, which is why the filters ask for
// both components and the tasks are given e.
void ClothShopSystem::run(Systems& s) {
    World& w = s.world();
    auto& updates = w.pool<UpdateClothInShopMarker>();
    for (Entity e : w.filter<Include<ClothInShopComponent, UpdateClothInShopMarker>>()) {
        engine::async::spawn(scope_, UpdateCloth(&s, e), "ClothShopSystem: cloth lot");
        updates.del(e);
    }
    auto& buys = w.pool<BuyClothMarker>();
    for (Entity e : w.filter<Include<ClothInShopComponent, BuyClothMarker>>()) {
        engine::async::spawn(scope_, BuyCloth(&s, e), "ClothShopSystem: buy cloth");
        buys.del(e);
    }
}

// Loads the current lot into one shop entity in two server calls: the lot itself, then the coin
// balance for the price colour. The entity may lose its component during either wait, so it is
// looked up after each, and the task ends quietly if it is gone.
engine::async::Task<void> ClothShopSystem::UpdateCloth(Systems* s, Entity e) {
    auto& nakama = s->shared<server::NakamaConnection>();
    World& w = s->world();
    const std::string reply = co_await nakama.Rpc("rpcGetClothLot");
    const auto lot = engine::net::ReplyValue::parse(reply);
    auto* shop = w.pool<ClothInShopComponent>().find(e);
    if (!shop) co_return;
    // A sold-out shop is announced by the bare text "empty" in place of a lot object, so objects
    // and arrays are ruled out before the text is compared.
    const bool empty = !lot.is_object() && !lot.is_array() && lot.text() == "empty";
    // The two views are switched as opposites, before the balance is requested, so the right one
    // shows while the details are still loading.
    if (shop->Lot) shop->Lot->set_active(!empty);
    if (shop->NoLots) shop->NoLots->set_active(empty);
    if (empty) {
        spdlog::info("ClothShopSystem: nothing left to buy");
        co_return;
    }
    const std::string name = member(lot, "Name"), tag = member(lot, "Tag"), price = member(lot, "Price"),
                      bonus = member(lot, "Bonus");
    const auto coins = engine::net::ReplyValue::parse(co_await nakama.Rpc("rpcGetSoftValuta"));
    const std::string balance = member(coins, "coins");

    // The pointer from before the wait may no longer hold, so it is fetched again rather than
    // reused.
    shop = w.pool<ClothInShopComponent>().find(e);
    if (!shop) co_return;
    shop->Name = name;
    spdlog::info("ClothShopSystem: lot {}", name);
    // Tails have icons in a folder of their own: a lot named "Fox" loads "Cloth/TailIcons/Fox"
    // when its tag is "Tail" and "Cloth/SoftCloth/Fox" otherwise.
    set_sprite(shop->Cloth, engine::scene::load_sprite((tag == "Tail" ? "Cloth/TailIcons/" : "Cloth/SoftCloth/") + name));
    // The server's text is shown unchanged, so a price of 0 reads "0" here, not "Free" as in the
    // food shop.
    set_text(shop->PriceDisplay, price);
    set_text(shop->Desctiption, bonus);
    // A price or balance that is not a decimal integer ends here, the texts already set.
    set_color(shop->PriceDisplay, engine::net::read_int(price) < engine::net::read_int(balance) ? _color : kRed);
}

// As with food, the server picks the lot and answers yes or no. After a yes, the update marker
// makes run() call UpdateCloth, which also recolours the price by the new balance; after a no, the
// lot stays and its price turns red.
engine::async::Task<void> ClothShopSystem::BuyCloth(Systems* s, Entity e) {
    auto& nakama = s->shared<server::NakamaConnection>();
    const bool bought = engine::net::read_bool(co_await nakama.Rpc("rpcBuyCloth"));
    spdlog::info("ClothShopSystem: rpcBuyCloth -> {}", bought);
    World& w = s->world();
    auto* shop = w.pool<ClothInShopComponent>().find(e);
    if (!shop) co_return;
    if (bought) {
        ring(shop->PriceDisplay);
        w.pool<UpdateClothInShopMarker>().add(e);  // the next lot, or the empty view
    } else {
        set_color(shop->PriceDisplay, kRed);
    }
}

// ---------------------------------------------------------------- 46 InputTicketSystem

void InputTicketSystem::init(Systems& s) {
    s_ = &s;
    on(engine::ecs::EventKind::Click, "OnBuyTicket", &InputTicketSystem::OnBuyTicket);
}

void InputTicketSystem::OnBuyTicket() { engine::async::spawn(scope_, BuyTicket(), "InputTicketSystem: buy ticket"); }

// The two calls are awaited in order, so the count is asked for only once the purchase has been
// answered. A refused purchase simply writes the unchanged count.
engine::async::Task<void> InputTicketSystem::BuyTicket() {
    auto& nakama = s_->shared<server::NakamaConnection>();
    co_await nakama.Rpc("rpcBuyTiket");  // the count below shows whether it was bought
    const auto count = engine::net::read_int(co_await nakama.Rpc("rpcGetTicketCount"));
    spdlog::info("InputTicketSystem: {} tickets", count);
    World& w = s_->world();
    auto& displays = w.pool<pet::TicketsDIsplayComponent>();
    // Updates the ticket counters found in the world, not just one belonging to the shop.
    for (Entity e : w.filter<Include<pet::TicketsDIsplayComponent>>())
        set_text(displays.get(e).DisplayCountTickets, std::to_string(count));
}

}  // namespace kivo::rooms

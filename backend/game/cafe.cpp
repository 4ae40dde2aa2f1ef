// The cafe: rpcGetPurchasedFoodList (the plates) and rpcEatFood (one portion, satiety up).
#include "backend/game/cafe.hpp"

#include <map>
#include <memory>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "backend/game/areas.hpp"
#include "backend/game/pet.hpp"
#include "backend/game/shop.hpp"
#include "backend/game/tutorial.hpp"

namespace kivo::server {

using json = nlohmann::json;

void register_cafe_area(Registry& r, const Content& content) {
    // Both tables are built once at registration and shared read-only by the handlers, so a
    // request does not parse content again.
    const auto rules = std::make_shared<const PetRules>(PetRules::from_content(content));
    const auto foods = std::make_shared<const FoodCatalogue>(FoodCatalogue::from_content(content));

    // The owned foods in catalogue order, so a plate keeps its food while it lasts.
    r.add_rpc(
        "rpcGetPurchasedFoodList",
        [foods](RpcContext& ctx, std::string_view payload) {
            if (!payload.empty()) throw RpcError{3, "rpcGetPurchasedFoodList takes no payload"};
            std::map<std::string, std::int64_t, std::less<>> owned;
            for (const auto& row : ctx.tx.query("SELECT food, portions FROM pantry WHERE user_id = ? AND portions > 0",
                                                ctx.user_id))
                owned[row.text(0)] = row.integer(1);
            json list = json::array();
            for (const auto& f : foods->items()) {
                auto it = owned.find(f.name);
                // Walking the catalogue rather than the rows also leaves out a pantry row whose
                // food the catalogue no longer has, since there would be no price or effect to
                // send.
                if (it == owned.end()) continue;
                list.push_back({{"Name", f.name}, {"Price", f.price}, {"Effect", f.effect}, {"IsSoftPrice", f.soft},
                                {"Count", it->second}});
            }
            return list.dump();
        },
        {Auth::Session, Access::Read});

    // Payload: the food's name as bare text. Reply: the satiety after eating (0..100).
    r.add_rpc("rpcEatFood", [foods, rules](RpcContext& ctx, std::string_view payload) {
        const FoodItem* f = foods->find(payload);
        if (!f) {
            // Cuts the echoed name to 64 bytes, so a huge payload does not come back whole in the
            // error.
            const auto shown_name = payload.substr(0, 64);
            throw RpcError{3, "Unknown food \"" + std::string(shown_name) + (payload.size() > 64 ? "...\"" : "\"")};
        }
        // The order matters: a bought portion is taken first, and the tutorial rule runs only when
        // there was none, because its true answer uses up the free serving. With neither, the
        // throw comes before the satiety bar is touched.
        if (!take_food(ctx.tx, ctx.user_id, f->name) && !tutorial_food_allowed(ctx.tx, ctx.user_id, f->name))
            throw RpcError{9, "No " + f->name + " left to eat"};
        const double satiety = change_bar(ctx.tx, *rules, ctx.user_id, ctx.now_unix(), PetBar::Satiety,
                                          static_cast<double>(f->effect));
        // Reached only after a meal went through, so a refused one does not complete the
        // tutorial's task.
        tutorial_task_done(ctx.tx, ctx.user_id, TutorialStep::Satiety);
        spdlog::info("cafe: user={} ate {} (+{}) -> satiety {}", ctx.user_id, f->name, f->effect, shown(satiety));
        // The reply uses the same shown() value as the log line, not the raw bar.
        return std::to_string(shown(satiety));
    });
}

}  // namespace kivo::server

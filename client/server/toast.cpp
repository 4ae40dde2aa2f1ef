/*
 * Shows one line of text at a time on a shared scene object, then fades and deactivates it through
 * a tween. Without a root, Show only logs and records the line.
 */
#include "client/server/toast.hpp"

#include <spdlog/spdlog.h>

#include "engine/scene/object.hpp"
#include "engine/tween/tween.hpp"

namespace kivo::server {

Toast::Toast(engine::scene::Object* root, engine::tween::TweenManager* tweens) : root_(root), tweens_(tweens) {
    if (root_) text_ = root_->find("Text");
}

Toast::~Toast() {
    // The fade's callbacks hold the root pointer, so a running fade is ended with the toast.
    if (tweens_ && root_) tweens_->kill_target(root_);
}

bool Toast::visible() const { return root_ && root_->active_self(); }

void Toast::Show(std::string text) {
    spdlog::info("toast: {}", text);
    last_ = std::move(text);
    ++count_;
    if (!root_) return;
    if (text_ && text_->text) text_->text->content = last_;
    if (!root_->canvas_group) root_->canvas_group.emplace();
    root_->canvas_group->alpha = 1;
    root_->canvas_group->blocks_raycasts = false;  // it never takes a tap meant for what lies under it
    root_->set_active(true);
    if (!tweens_) return;
    // Otherwise the previous line's fade would keep lowering the alpha and hide the new line
    // early.
    tweens_->kill_target(root_);
    engine::scene::Object* o = root_;
    auto fade = tweens_->to<float>(
        o, [o] { return o->canvas_group ? o->canvas_group->alpha : 0.0f; },
        [o](float a) {
            if (o->canvas_group) o->canvas_group->alpha = a;
        },
        0.0f, 0.35);
    // The object is deactivated about 1.8 + 0.35 = 2.15 s after Show.
    fade->delay(kShown).on_complete([o] { o->set_active(false); });
}

}  // namespace kivo::server

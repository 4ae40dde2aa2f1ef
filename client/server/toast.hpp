#pragma once
// The game's short answers to the player's actions ("Bought!", "Link copied", a refusal's
// reason): one line over every screen (Overlay/Toast), fading out by itself. A new one replaces
// the one shown. Shared with the systems; the sign-in and account services use it too.
#include <cstdint>
#include <string>

namespace engine::scene {
class Object;
}
namespace engine::tween {
class TweenManager;
}

namespace kivo::server {

class Toast {
public:
    static constexpr double kShown = 1.8;  // seconds at full strength, then a 0.35 s fade

    // root: the toast (a canvas group; its child "Text" holds the line). Null: a silent toast.
    Toast(engine::scene::Object* root, engine::tween::TweenManager* tweens);
    ~Toast();
    Toast(const Toast&) = delete;
    Toast& operator=(const Toast&) = delete;

    void Show(std::string text);
    // The last line shown and how many were (for tests).
    const std::string& last() const { return last_; }
    std::uint64_t count() const { return count_; }
    bool visible() const;

private:
    engine::scene::Object* root_;
    engine::scene::Object* text_ = nullptr;
    engine::tween::TweenManager* tweens_;
    std::string last_;
    std::uint64_t count_ = 0;
};

}  // namespace kivo::server

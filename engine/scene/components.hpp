#pragma once
// Components a scene object may carry. Plain records: systems and tweens change them in place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/types.hpp"

namespace engine::scene {

class Sprite;
class Object;

// Unity-style rectangle: size is the size delta, so with stretched anchors (min != max) it is
// added to the anchored span of the parent. Anchors and pivot are 0..1 with y up.
struct RectTransform {
    Vec2 size{100, 100};
    Vec2 anchor_min{0.5f, 0.5f};
    Vec2 anchor_max{0.5f, 0.5f};
    Vec2 pivot{0.5f, 0.5f};
};

// Root of a UI tree. The canvas is reference_resolution scaled to the screen, weighted between
// width (match 0) and height (match 1); scale_factor and size are written by ui::Layout.
struct Canvas {
    int sort_order = 0;
    Vec2 reference_resolution{1080, 1920};
    float match = 0.5f;
    bool fit = false;           // instead of match: the whole reference canvas stays visible
    // The match follows the screen: `maximal_match` when width / height is above
    // `target_aspect`, else `minimal_match` (portrait phones fit the width, tablets the height).
    bool adapt = false;
    float target_aspect = 1.777f, minimal_match = 0.0f, maximal_match = 1.0f;
    float scale_factor = 1.0f;  // screen pixels per canvas unit
    Vec2 size{1080, 1920};      // canvas units
};

struct Image {
    const Sprite* sprite = nullptr;  // none draws a flat colour rectangle
    Color color{};
    float fill_amount = 1.0f;        // 0..1, horizontal, filled from the left
    bool raycast_target = true;      // receives clicks
    bool preserve_aspect = false;    // the whole sprite, unstretched, centred in the rect
    bool cover = false;              // the rect filled, unstretched, the overflow cropped (backgrounds)
    float corner_radius = 0;         // canvas units; flat rectangles only

    float alpha() const { return color.a; }
    void set_alpha(float a) { color.a = a; }
};

enum class TextAlign {
    UpperLeft, UpperCenter, UpperRight,
    MiddleLeft, MiddleCenter, MiddleRight,
    LowerLeft, LowerCenter, LowerRight,
};

struct Text {
    std::string content;
    Color color = Color::hex("#3B2F4A");
    float font_size = 48;  // canvas units
    bool bold = false;
    TextAlign alignment = TextAlign::MiddleCenter;
    bool wrap = true;
    bool raycast_target = false;
};

struct Button {
    bool interactable = true;
    bool pressed = false;  // set by ui::EventSystem while a pointer holds it (drawn at 0.95 scale)
    // Drawn instead of the image's sprite while pressed / while not interactable (none: the
    // image's sprite, greyed when disabled).
    const Sprite* pressed_sprite = nullptr;
    const Sprite* disabled_sprite = nullptr;
};

// A click flips is_on; `graphic` (a child, typically a check mark) is shown while on.
struct Toggle {
    bool is_on = false;
    bool interactable = true;
    Object* graphic = nullptr;
    // A mixer parameter this switch holds at full (on) or at silence (off); the audio module
    // applies it every frame, so a restored or clicked switch is heard at once.
    std::string mixer_volume;
    std::function<void(bool)> on_value_changed;

    void set_is_on(bool on);
};

struct InputField {
    std::string text;
    std::string placeholder;
    bool interactable = true;
    bool focused = false;
    std::size_t character_limit = 0;  // 0: unlimited
    std::function<void(const std::string&)> on_value_changed;

    // Typed or pasted UTF-8; control characters are dropped, the limit counts code points.
    void type(std::string_view utf8);
    void paste(std::string_view utf8) { type(utf8); }
    void backspace();  // removes the last code point
    void set_text(std::string_view utf8);
};

// Lays out the ACTIVE children of its object in child order, row by row from the top-left,
// `columns` per row, each child centred in a cell of `cell_size` (canvas units).
struct GridLayout {
    Vec2 cell_size{100, 100};
    Vec2 spacing{0, 0};
    int columns = 1;
    float padding_left = 0, padding_top = 0;
    bool center = true;  // centre the block of cells in the rect; otherwise start at the top-left padding
};

// A sprite drawn in world space (camera units). size 0 uses the sprite's pixel size / 100.
struct SpriteRenderer {
    const Sprite* sprite = nullptr;
    Color color{};
    int sorting_order = 0;
    Vec2 size{0, 0};
    bool flip_x = false, flip_y = false;
};

// A short burst of fading circles and sparkles around the object.
struct ParticleEffect {
    struct Particle {
        Vec2 pos, vel;
        float age = 0, life = 1, size = 1, spin = 0;
        bool sparkle = false;
    };
    int count = 14;
    float duration = 0.7f;  // life of one particle, seconds
    float speed = 420;      // units per second (canvas units in UI, world units * 100 in world)
    float size = 28;
    Color color = Color::hex("#FFD25A");
    float gravity = -300;
    bool play_on_awake = false;
    std::uint32_t seed = 1;
    std::vector<Particle> particles;

    void play();
    void stop() { particles.clear(); }
    bool is_playing() const { return !particles.empty(); }
    void update(float dt);
};

// Clips what is drawn beneath its object (images, texts, sprite renderers of its descendants)
// to the mask object's rectangle; the sprite, if any, is drawn only when show_sprite.
struct SpriteMask {
    const Sprite* sprite = nullptr;
    bool show_sprite = false;
    Vec2 size{0, 0};  // world objects: world units; UI objects use their rect
};

// A handle the audio module fills: it reads the settings and the play/stop requests each frame
// and reports back `playing`. `backend` is the audio module's own per-source state.
struct AudioSource {
    std::string clip;
    float volume = 1, pitch = 1;
    bool loop = false, mute = false, play_on_awake = false;
    std::string group = "Sounds";  // mixer group: "Sounds", "Music", or one the game adds
    // A source placed in the world: heard from the audio listener, panned and attenuated by
    // distance (world units) from it. Off: heard as it is (UI sounds, music).
    bool spatial = false;
    float min_distance = 1, max_distance = 50;
    bool playing = false;          // written by the audio module
    bool play_requested = false;   // consumed by the audio module
    bool stop_requested = false;
    std::shared_ptr<void> backend;

    void play() { play_requested = true; stop_requested = false; }
    void stop() { stop_requested = true; play_requested = false; }
    bool is_playing() const { return playing || play_requested; }
};

struct BoxCollider2D {
    Vec2 size{1, 1};
    Vec2 offset{0, 0};
    bool enabled = true;
};

// Multiplies the alpha of everything beneath; blocks_raycasts false lets clicks pass through.
struct CanvasGroup {
    float alpha = 1;
    bool interactable = true;
    bool blocks_raycasts = true;
};

struct WidgetEvents {
    bool click = true, press = false, release = false;
};

}  // namespace engine::scene

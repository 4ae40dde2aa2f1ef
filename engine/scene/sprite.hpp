#pragma once
// Sprites by resource path: "Emotion/EmoSad" is assets/sprites/Emotion/EmoSad.svg (or .png).
// The library caches, so one path always gives the same Sprite. SVGs are rasterised at the size
// they are drawn, rounded up to a size bucket, and each bucket is kept.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/types.hpp"

namespace engine::scene {

// Straight-alpha ARGB8888 pixels, row-major, width * height.
struct Raster {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint64_t id = 0;  // unique per raster, for renderer texture caches
};

class Sprite {
public:
    ~Sprite();
    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }  // last path segment
    Vec2 size() const { return size_; }                 // natural size in pixels
    // Pixels for drawing at about w x h; the returned raster's size is the bucket, >= w x h.
    const Raster& raster(int w, int h) const;
    static int bucket(int px);

private:
    friend class SpriteLibrary;
    struct Source;
    Sprite() = default;
    std::string path_, name_;
    Vec2 size_{};
    std::unique_ptr<Source> src_;
    mutable std::map<std::pair<int, int>, Raster> rasters_;
};

class SpriteLibrary {
public:
    explicit SpriteLibrary(std::filesystem::path sprites_root);
    ~SpriteLibrary();
    // nullptr (and a logged error) when no .svg or .png is there or it cannot be read.
    const Sprite* load(std::string_view path);
    // Every sprite directly in the folder, in numeric-aware name order (Card2 < Card10).
    std::vector<const Sprite*> load_folder(std::string_view folder);
    const std::filesystem::path& root() const { return root_; }
    // Forgets every sprite: only when no scene or renderer still holds one (benchmarks, tools).
    void clear() {
        cache_.clear();
        missing_.clear();
    }

private:
    std::filesystem::path root_;
    std::unordered_map<std::string, std::unique_ptr<Sprite>> cache_;
    std::unordered_map<std::string, bool> missing_;
};

// Numeric-aware "less": digit runs compare by value.
bool natural_less(std::string_view a, std::string_view b);

// The process-wide library over assets_root()/sprites.
SpriteLibrary& sprites();
inline const Sprite* load_sprite(std::string_view path) { return sprites().load(path); }
inline std::vector<const Sprite*> load_sprites(std::string_view folder) { return sprites().load_folder(folder); }

}  // namespace engine::scene

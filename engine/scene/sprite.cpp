/*
 * Loads SVG and PNG sprites by resource path and turns them into straight-alpha pixels at the
 * sizes they are drawn. SpriteLibrary checks a path, opens its file once and keeps the Sprite; a
 * path that fails is remembered too, until clear(). Pixels are made later, in Sprite::raster(),
 * which rounds the size to a bucket, looks for a cached raster that fits and otherwise draws the
 * source through Cairo. The caches are plain maps without a lock, so calls must not overlap
 * between threads.
 */
#include "engine/scene/sprite.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "engine/scene/assets.hpp"

namespace engine::scene {

namespace {
// Starts at 1, so the default id 0 of Raster never names a filled one.
std::atomic<std::uint64_t> next_raster_id{1};

// Resource paths are relative names inside the sprites folder; nothing may climb out of it.
bool safe_resource_path(std::string_view p) {
    if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
    std::size_t i = 0;
    // With <= the empty part after a trailing slash gets a turn too; i then becomes size + 1 and
    // ends the loop.
    while (i <= p.size()) {
        std::size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        // Only a whole segment of two dots is refused, so "a..b" passes.
        if (part == ".." || part.find('\\') != std::string_view::npos) return false;
        i = j + 1;
    }
    // c_str() is cut at a NUL, so the file opened would differ from the one the cache key names.
    return p.find('\0') == std::string_view::npos;
}

// Cairo's ARGB32 holds colours multiplied by alpha, in native 32-bit words; this divides the alpha
// out again. The stride is in bytes and may exceed 4 * w, while `out` is packed.
void unpremultiply(const unsigned char* data, int stride, int w, int h, std::vector<std::uint32_t>& out) {
    out.resize(std::size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            std::uint32_t px = row[x];
            std::uint32_t a = px >> 24;
            if (a == 0) {
                out[std::size_t(y) * w + x] = 0;
                continue;
            }
            std::uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
            if (a != 255) {
                // Adding a / 2 rounds to nearest: r = 64 at a = 128 gives (16320 + 64) / 128 =
                // 128. The min keeps a channel larger than its alpha from spilling into its
                // neighbour.
                r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
                g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
                b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
            }
            out[std::size_t(y) * w + x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
}
}  // namespace

// load() sets one of the two handles, and the Sprite keeps it open for life because new buckets
// can be drawn at any time.
struct Sprite::Source {
    RsvgHandle* svg = nullptr;
    cairo_surface_t* png = nullptr;
    ~Source() {
        if (svg) g_object_unref(svg);
        if (png) cairo_surface_destroy(png);
    }
};

// Defaulted here because unique_ptr needs the complete Source to delete it.
Sprite::~Sprite() = default;

int Sprite::bucket(int px) {
    // 8, 12, 16, 24, 32, 48, ...: two sizes per octave, so a scale tween rasterises a few times.
    px = std::max(px, 1);
    // For 20, both 8 and 12 are too small, b becomes 16, and 16 + 8 = 24 is returned.
    int b = 8;
    while (b < px) {
        int half = b / 2;
        if (b + half >= px) return b + half;
        b *= 2;
    }
    return b;
}

const Raster& Sprite::raster(int w, int h) const {
    // 4096 is itself a bucket, so larger requests get a 4096 raster. Zero and negative sizes
    // become 8.
    int bw = bucket(std::min(w, 4096)), bh = bucket(std::min(h, 4096));
    // A raster up to 1.5 times the size serves too (drawn scaled down).
    const Raster* best = nullptr;
    // Bucket 96 accepts a cached 128, as 2 * 128 <= 3 * 96; bucket 48 does not. Both axes must
    // fit, and the smallest area wins.
    for (auto& [k, r] : rasters_)
        if (k.first >= bw && k.second >= bh && 2 * k.first <= 3 * bw && 2 * k.second <= 3 * bh &&
            (!best || k.first * k.second < best->width * best->height))
            best = &r;
    if (best) return *best;
    auto key = std::make_pair(bw, bh);
    // An exact match would have been returned above, so this inserts. Map nodes do not move, so
    // references handed out earlier stay valid.
    Raster& r = rasters_[key];
    r.width = bw;
    r.height = bh;
    r.id = next_raster_id++;
    // A new image surface is transparent. If rendering fails, the raster stays cached as it is, so
    // the error is logged once per bucket and not on each draw.
    cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bw, bh);
    cairo_t* cr = cairo_create(surf);
    // At least 1, so the scale never divides by zero. Each axis scales on its own to fill the
    // bucket.
    float nw = std::max(size_.x, 1.0f), nh = std::max(size_.y, 1.0f);
    cairo_scale(cr, bw / nw, bh / nh);
    if (src_->svg) {
        RsvgRectangle vp{0, 0, nw, nh};
        GError* err = nullptr;
        if (!rsvg_handle_render_document(src_->svg, cr, &vp, &err)) {
            spdlog::error("sprite {}: cannot render: {}", path_, err ? err->message : "unknown error");
            if (err) g_error_free(err);
        }
    } else if (src_->png) {
        cairo_set_source_surface(cr, src_->png, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);  // no fading edges when scaled
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    // Cairo may hold drawing back, so flush before reading its memory, and copy the pixels before
    // the surface that owns them goes.
    cairo_surface_flush(surf);
    unpremultiply(cairo_image_surface_get_data(surf), cairo_image_surface_get_stride(surf), bw, bh, r.pixels);
    cairo_surface_destroy(surf);
    return r;
}

SpriteLibrary::SpriteLibrary(std::filesystem::path root) : root_(std::move(root)) {}
SpriteLibrary::~SpriteLibrary() = default;

const Sprite* SpriteLibrary::load(std::string_view path_in) {
    std::string path(path_in);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (auto it = cache_.find(path); it != cache_.end()) return it->second.get();
    // A known failure returns quietly: no second log line and no disk access.
    if (missing_.count(path)) return nullptr;
    if (!safe_resource_path(path)) {
        spdlog::error("sprite \"{}\": not a resource path", path);
        missing_[path] = true;
        return nullptr;
    }
    auto sprite = std::unique_ptr<Sprite>(new Sprite());
    sprite->path_ = path;
    sprite->name_ = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    sprite->src_ = std::make_unique<Sprite::Source>();
    std::error_code ec;
    auto svg = root_ / (path + ".svg");
    auto png = root_ / (path + ".png");
    // The SVG wins when both files exist. The error_code overload returns false on a file system
    // error where the other would throw.
    if (std::filesystem::is_regular_file(svg, ec)) {
        GError* err = nullptr;
        RsvgHandle* h = rsvg_handle_new_from_file(svg.c_str(), &err);
        if (!h) {
            spdlog::error("sprite \"{}\": cannot read {}: {}", path, svg.string(), err ? err->message : "unknown error");
            if (err) g_error_free(err);
            missing_[path] = true;
            return nullptr;
        }
        // Set before the size is asked for, since lengths in units such as mm turn into pixels
        // through the DPI.
        rsvg_handle_set_dpi(h, 96);
        gdouble w = 0, hh = 0;
        // Sizes given in percent, for example, have no pixel value; the viewBox then serves, or
        // 512 x 512 without one.
        if (!rsvg_handle_get_intrinsic_size_in_pixels(h, &w, &hh) || w <= 0 || hh <= 0) {
            gboolean has_w, has_h, has_vb;
            RsvgLength lw, lh;
            RsvgRectangle vb;
            rsvg_handle_get_intrinsic_dimensions(h, &has_w, &lw, &has_h, &lh, &has_vb, &vb);
            w = has_vb ? vb.width : 512;
            hh = has_vb ? vb.height : 512;
        }
        sprite->size_ = {float(w), float(hh)};
        sprite->src_->svg = h;
    } else if (std::filesystem::is_regular_file(png, ec)) {
        cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
        // Cairo reports failure through an error surface, not null, and that has to be destroyed
        // too.
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            spdlog::error("sprite \"{}\": cannot read {}: {}", path, png.string(),
                          cairo_status_to_string(cairo_surface_status(s)));
            cairo_surface_destroy(s);
            missing_[path] = true;
            return nullptr;
        }
        sprite->size_ = {float(cairo_image_surface_get_width(s)), float(cairo_image_surface_get_height(s))};
        sprite->src_->png = s;
    } else {
        spdlog::error("sprite \"{}\" not found under {}", path, root_.string());
        missing_[path] = true;
        return nullptr;
    }
    // The Sprite lives on the heap, so this pointer survives both the move and later rehashing of
    // the cache.
    const Sprite* out = sprite.get();
    cache_.emplace(path, std::move(sprite));
    return out;
}

std::vector<const Sprite*> SpriteLibrary::load_folder(std::string_view folder_in) {
    std::string folder(folder_in);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::vector<const Sprite*> out;
    // An empty folder is allowed and means the root itself.
    if (!folder.empty() && !safe_resource_path(folder)) {
        spdlog::error("sprite folder \"{}\": not a resource path", folder);
        return out;
    }
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(root_ / folder, ec)) {
        if (!e.is_regular_file()) continue;
        auto ext = e.path().extension().string();
        if (ext != ".svg" && ext != ".png") continue;
        auto stem = e.path().stem().string();
        // A name with both .svg and .png is listed once, and load() picks the file.
        if (std::find(names.begin(), names.end(), stem) == names.end()) names.push_back(stem);
    }
    if (ec) {
        spdlog::error("sprite folder \"{}\" not found under {}", folder, root_.string());
        return out;
    }
    // Directory iteration promises no order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return natural_less(a, b); });
    // A file that load() cannot read is logged there and left out of the result.
    for (auto& n : names)
        if (const Sprite* s = load(folder.empty() ? n : folder + "/" + n)) out.push_back(s);
    return out;
}

bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t i2 = i, j2 = j;
            while (i2 < a.size() && std::isdigit(static_cast<unsigned char>(a[i2]))) ++i2;
            while (j2 < b.size() && std::isdigit(static_cast<unsigned char>(b[j2]))) ++j2;
            // Leading zeros go but one digit stays, so "000" compares as "0".
            std::string_view na = a.substr(i, i2 - i), nb = b.substr(j, j2 - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, and equal lengths compare
            // as text; no integer is built, so long runs cannot overflow.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = i2;
            j = j2;
            continue;
        }
        if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    // One name is used up here, so the shorter rest goes first: "Card2" before "Card02x".
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    // Names that differ only in leading zeros fall back to plain text, "Card02" before "Card2", so
    // distinct names never tie.
    return a < b;
}

// The root is taken at the first call; a later change of assets_root() does not reach this
// library.
SpriteLibrary& sprites() {
    // Never destroyed: at exit librsvg's own state may already be gone (the order of the
    // libraries' exit handlers is not ours), and unreffing a handle then crashes.
    static SpriteLibrary* lib = new SpriteLibrary(assets_root() / "sprites");
    return *lib;
}

}  // namespace engine::scene

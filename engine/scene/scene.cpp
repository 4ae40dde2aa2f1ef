/*
 * Builds object trees from JSON and manages the scenes that hold them. A file is read and parsed,
 * its part files are merged into the document, then SceneLoader expands templates and fills
 * objects, leaving conversion lists, navigation rules and templates in the Scene for later use. A
 * Scene owns its roots and puts off deletion through a flag and a graveyard, emptied by
 * collect_destroyed(). SceneManager keeps the loaded scenes beside a parallel list of from-file
 * flags, which must change together; queued loads and requested reloads take place in end_frame().
 */
#include "engine/scene/scene.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/scene/assets.hpp"
#include "engine/scene/sprite.hpp"

namespace engine::scene {

using nlohmann::json;

// These members are defined here because destroying a unique_ptr<json> needs the complete json
// type, which this file includes.
ConvertEntry::ConvertEntry(std::string c, std::unique_ptr<json> v) : converter(std::move(c)), values(std::move(v)) {}
ConvertEntry::ConvertEntry(ConvertEntry&&) noexcept = default;
ConvertEntry& ConvertEntry::operator=(ConvertEntry&&) noexcept = default;
ConvertEntry::~ConvertEntry() = default;

// ---------------------------------------------------------------- loader

class SceneLoader {
public:
    // Both references are kept, so the scene and the document must outlive the loader.
    SceneLoader(Scene& scene, const json& doc) : scene_(scene), doc_(doc) {}

    // The order matters. Templates must be known before expand() looks them up, navigation paths
    // are checked against the finished tree, and toggle graphics are linked after the objects
    // because a graphic may be defined later than its toggle.
    void run() {
        if (!doc_.is_object()) fail("", "the file must hold a JSON object");
        for (auto& [k, v] : doc_.items())
            if (k != "name" && k != "camera" && k != "templates" && k != "objects" && k != "navigation" &&
                k != "audioGroups")
                fail("", "unknown key \"" + k + "\"");
        if (auto it = doc_.find("audioGroups"); it != doc_.end()) audio_groups(*it);
        if (auto it = doc_.find("templates"); it != doc_.end()) {
            if (!it->is_object()) fail("", "\"templates\" must be an object of name: object definition");
            templates_ = &*it;
        }
        if (auto it = doc_.find("camera"); it != doc_.end()) camera(*it);
        if (auto it = doc_.find("objects"); it != doc_.end()) {
            if (!it->is_array()) fail("", "\"objects\" must be an array");
            for (auto& def : *it) expand(def, nullptr, "");
        }
        if (auto it = doc_.find("navigation"); it != doc_.end()) navigation(*it);
        link_toggles();
        // Copied because templates_ points into doc_, which belongs to the caller and is gone
        // after loading, while Scene::instantiate() needs the templates later.
        if (templates_) scene_.templates_ = std::make_unique<json>(*templates_);
    }

    // A template instance made at run time under `parent`.
    Object* instantiate(const json& templates, std::string_view name, Object& parent, const std::string& as) {
        templates_ = &templates;
        json def{{"template", std::string(name)}};
        if (!as.empty()) def["name"] = as;
        std::size_t before = parent.child_count();
        expand(def, &parent, parent.path());
        link_toggles();
        // The last child is returned, so a template that expands to several copies yields only the
        // final one. Nothing may have been added at all, as when the template names another one
        // with "count": 0; the result is then nullptr.
        return parent.child_count() > before ? parent.child(parent.child_count() - 1) : nullptr;
    }

private:
    // A graphic's path is looked up from the toggle's own object, so a sibling is written
    // "../Name". A path that leads nowhere ends the load.
    void link_toggles() {
        for (auto& [obj, path] : toggle_graphics_) {
            Object* g = obj->find(path);
            if (!g) fail(obj->path(), "toggle graphic \"" + path + "\" not found");
            obj->toggle->graphic = g;
        }
        toggle_graphics_.clear();
    }

    Scene& scene_;
    const json& doc_;
    const json* templates_ = nullptr;
    std::vector<std::pair<Object*, std::string>> toggle_graphics_;
    int depth_ = 0;

    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw SceneError("scene \"" + scene_.name() + "\"" + (where.empty() ? "" : " at " + where) + ": " + what);
    }

    // A single number sets both axes: 5 becomes (5, 5). These static helpers do not know which
    // object they read for, so they throw plain exceptions, and the callers turn those into a
    // SceneError that names the place.
    static Vec2 vec2(const json& v) {
        if (v.is_number()) return {v.get<float>(), v.get<float>()};
        if (!v.is_array() || v.size() != 2) throw std::invalid_argument("expected [x, y]");
        return {v[0].get<float>(), v[1].get<float>()};
    }
    // Given [2, 3], z comes from z_default: a position becomes (2, 3, 0), but a scale becomes (2,
    // 3, 1) because fill() passes 1 there. A single number sets all three.
    static Vec3 vec3(const json& v, float z_default = 0) {
        if (v.is_number()) return {v.get<float>(), v.get<float>(), v.get<float>()};
        if (!v.is_array() || (v.size() != 2 && v.size() != 3)) throw std::invalid_argument("expected [x, y] or [x, y, z]");
        return {v[0].get<float>(), v[1].get<float>(), v.size() == 3 ? v[2].get<float>() : z_default};
    }
    static Color color(const json& v) {
        if (!v.is_string()) throw std::invalid_argument("a colour is \"#RRGGBB\" or \"#RRGGBBAA\"");
        auto s = v.get<std::string>();
        // The form is checked in full before Color::hex() gets the text; "#FFF" is rejected, as it
        // has four characters.
        bool ok = s.size() == 7 || s.size() == 9;
        ok = ok && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
        if (!ok) throw std::invalid_argument("bad colour \"" + s + "\"");
        return Color::hex(s.c_str());
    }
    const Sprite* sprite(const json& v, const std::string& where) const {
        auto p = v.get<std::string>();
        const Sprite* s = load_sprite(p);
        if (!s) fail(where, "sprite \"" + p + "\" not found");
        return s;
    }
    // Unknown keys are errors rather than ignored, so that a misspelt setting stops the load
    // instead of silently leaving a default.
    static void check_keys(const json& o, std::initializer_list<const char*> keys, const std::string& what) {
        if (!o.is_object()) throw std::invalid_argument("\"" + what + "\" must be an object");
        for (auto& [k, v] : o.items())
            if (std::none_of(keys.begin(), keys.end(), [&](const char* key) { return k == key; }))
                throw std::invalid_argument("unknown key \"" + k + "\" in \"" + what + "\"");
    }

    void camera(const json& c) {
        try {
            check_keys(c, {"position", "orthographicSize", "background"}, "camera");
            if (c.contains("position")) scene_.camera.position = vec2(c["position"]);
            if (c.contains("orthographicSize")) scene_.camera.orthographic_size = c["orthographicSize"].get<float>();
            if (c.contains("background")) scene_.camera.background = color(c["background"]);
            if (!(scene_.camera.orthographic_size > 0)) throw std::invalid_argument("orthographicSize must be > 0");
        } catch (const SceneError&) {
            throw;
        } catch (const std::exception& e) {
            fail("camera", e.what());
        }
    }

    // A definition that names a template is merged over it; "count" makes that many copies named
    // name + index (from "suffixStart", default 0).
    void expand(const json& def, Object* parent, const std::string& parent_path) {
        if (!def.is_object()) fail(parent_path, "an object definition must be a JSON object");
        // "count" has a meaning only beside "template"; on a plain definition fill() rejects it as
        // an unknown key.
        if (auto t = def.find("template"); t != def.end()) {
            if (!t->is_string()) fail(parent_path, "\"template\" must be a name");
            auto tname = t->get<std::string>();
            if (!templates_ || !templates_->contains(tname)) fail(parent_path, "unknown template \"" + tname + "\"");
            // The depth stays raised while the instance is built, so a template used among its own
            // children is caught as well as one that names itself. Sixteen levels pass and the
            // next one throws.
            if (++depth_ > 16) fail(parent_path, "templates nest too deeply (a template using itself?)");
            // A copy, because merge_patch() below changes it in place and later instances need the
            // template as written.
            json base = (*templates_)[tname];
            if (!base.is_object()) fail(parent_path, "template \"" + tname + "\" must be an object definition");
            json over = def;
            // After this, a "template" key in the merged result can only be the base's own, which
            // the recursive expand() then follows. If the key stayed, the same template would be
            // looked up again until the depth limit.
            over.erase("template");
            int count = 1;
            bool numbered = false;
            int start = 0;
            if (auto c = over.find("count"); c != over.end()) {
                if (!c->is_number_integer() || c->get<int>() < 0 || c->get<int>() > 10000)
                    fail(parent_path, "\"count\" must be an integer 0..10000");
                count = c->get<int>();
                numbered = true;
                over.erase("count");
            }
            if (auto s = over.find("suffixStart"); s != over.end()) {
                if (!s->is_number_integer()) fail(parent_path, "\"suffixStart\" must be an integer");
                start = s->get<int>();
                over.erase("suffixStart");
            }
            // A JSON merge patch merges objects key by key, replaces arrays whole and removes keys
            // set to null. An instance with its own "children" therefore loses the template's
            // children, while "rect": {"size": ...} changes the size and keeps the template's
            // pivot.
            base.merge_patch(over);
            std::string base_name = base.value("name", tname);
            for (int i = 0; i < count; ++i) {
                // With name "Card", count 3 and suffixStart 1 the copies are Card1, Card2 and
                // Card3; a count of 1 still gets a suffix. The name is written into each copy, so
                // when templates nest, the outer name overrides the inner one.
                json one = base;
                one["name"] = numbered ? base_name + std::to_string(start + i) : base_name;
                expand(one, parent, parent_path);
            }
            --depth_;
            return;
        }
        build(def, parent, parent_path);
    }

    void build(const json& def, Object* parent, const std::string& parent_path) {
        std::string name = "Object";
        if (auto n = def.find("name"); n != def.end()) {
            if (!n->is_string() || n->get<std::string>().empty() || n->get<std::string>().find('/') != std::string::npos)
                fail(parent_path, "\"name\" must be a non-empty text without '/'");
            name = n->get<std::string>();
        }
        std::string path = parent_path.empty() ? name : parent_path + "/" + name;
        // The object joins the tree before it is filled, because fill() stores its address in the
        // toggle and conversion lists. It is held by unique_ptr, so the address stays the same as
        // siblings are added.
        Object& o = parent ? parent->add_child(name) : scene_.add_root(name);
        try {
            fill(o, def, path);
        } catch (const SceneError&) {
            // A SceneError already says where it arose; only other exceptions get this object's
            // path added, so a message is not wrapped twice.
            throw;
        } catch (const std::exception& e) {
            fail(path, e.what());
        }
        // Children go through expand(), so they may name templates too. They come after the parent
        // is filled, which puts a parent's conversion list ahead of its children's.
        if (auto ch = def.find("children"); ch != def.end()) {
            if (!ch->is_array()) fail(path, "\"children\" must be an array");
            for (auto& c : *ch) expand(c, &o, path);
        }
    }

    void fill(Object& o, const json& d, const std::string& path) {
        static const char* keys[] = {"name", "active", "position", "rotation", "scale", "rect", "canvas", "image",
                                     "text", "button", "toggle", "input", "grid", "spriteRenderer", "particles",
                                     "mask", "audio", "collider", "canvasGroup", "widget", "convert",
                                     "convertAndDestroy", "children", "suffixStart", "behaviours"};
        // Checked before anything is read. "children" is accepted here although build() handles it
        // after this method returns.
        for (auto& [k, v] : d.items())
            if (std::none_of(std::begin(keys), std::end(keys), [&](const char* key) { return k == key; }))
                throw std::invalid_argument("unknown key \"" + k + "\"");
        if (d.contains("active")) o.set_active(d["active"].get<bool>());
        if (d.contains("position")) o.position = vec3(d["position"]);
        if (d.contains("rotation")) o.rotation = vec3(d["rotation"]);
        if (d.contains("scale")) o.scale = vec3(d["scale"], 1);
        if (auto r = d.find("rect"); r != d.end()) rect(o, *r);
        if (auto c = d.find("canvas"); c != d.end()) {
            check_keys(*c, {"sortOrder", "referenceResolution", "match", "fit", "adapt"}, "canvas");
            Canvas cv;
            cv.sort_order = c->value("sortOrder", 0);
            if (c->contains("referenceResolution")) cv.reference_resolution = vec2((*c)["referenceResolution"]);
            cv.match = std::clamp(c->value("match", 0.5f), 0.0f, 1.0f);
            cv.fit = c->value("fit", false);
            if (auto a = c->find("adapt"); a != c->end()) {
                check_keys(*a, {"targetAspect", "minimalMatch", "maximalMatch"}, "canvas adapt");
                cv.adapt = true;
                cv.target_aspect = a->value("targetAspect", 1.777f);
                cv.minimal_match = std::clamp(a->value("minimalMatch", 0.0f), 0.0f, 1.0f);
                cv.maximal_match = std::clamp(a->value("maximalMatch", 1.0f), 0.0f, 1.0f);
                if (!(cv.target_aspect > 0)) throw std::invalid_argument("targetAspect must be positive");
            }
            if (!(cv.reference_resolution.x > 0 && cv.reference_resolution.y > 0))
                throw std::invalid_argument("referenceResolution must be positive");
            // The canvas starts at its reference size, so rect_size() gives usable numbers for
            // everything below it straight after loading.
            cv.size = cv.reference_resolution;
            o.canvas = cv;
        }
        if (auto c = d.find("image"); c != d.end()) {
            check_keys(*c, {"sprite", "color", "alpha", "fill", "raycast", "preserveAspect", "cover", "cornerRadius"}, "image");
            Image im;
            if (c->contains("sprite")) im.sprite = sprite((*c)["sprite"], path);
            if (c->contains("color")) im.color = color((*c)["color"]);
            // Read after the colour so that it wins: "#FF000080" with alpha 1 is fully opaque.
            if (c->contains("alpha")) im.color.a = (*c)["alpha"].get<float>();
            im.fill_amount = std::clamp(c->value("fill", 1.0f), 0.0f, 1.0f);
            im.raycast_target = c->value("raycast", true);
            im.preserve_aspect = c->value("preserveAspect", false);
            im.cover = c->value("cover", false);
            if (im.cover && im.preserve_aspect) throw std::invalid_argument("an image is either preserveAspect or cover");
            im.corner_radius = c->value("cornerRadius", 0.0f);
            o.image = im;
        }
        if (auto c = d.find("text"); c != d.end()) {
            check_keys(*c, {"text", "color", "size", "bold", "align", "wrap", "raycast"}, "text");
            Text t;
            t.content = c->value("text", std::string());
            if (c->contains("color")) t.color = color((*c)["color"]);
            t.font_size = c->value("size", t.font_size);
            t.bold = c->value("bold", false);
            t.wrap = c->value("wrap", true);
            t.raycast_target = c->value("raycast", false);
            if (c->contains("align")) t.alignment = align((*c)["align"].get<std::string>());
            o.text = t;
        }
        if (auto c = d.find("button"); c != d.end()) {
            check_keys(*c, {"interactable", "pressedSprite", "disabledSprite"}, "button");
            Button b;
            b.interactable = c->value("interactable", true);
            if (c->contains("pressedSprite")) b.pressed_sprite = sprite((*c)["pressedSprite"], path);
            if (c->contains("disabledSprite")) b.disabled_sprite = sprite((*c)["disabledSprite"], path);
            o.button = b;
        }
        if (auto c = d.find("toggle"); c != d.end()) {
            check_keys(*c, {"isOn", "interactable", "graphic", "mixerVolume"}, "toggle");
            Toggle t;
            t.is_on = c->value("isOn", false);
            t.interactable = c->value("interactable", true);
            t.mixer_volume = c->value("mixerVolume", std::string());
            o.toggle = t;
            // Only the path is noted, for link_toggles(). The toggle must already be set on o,
            // since the link is written through obj->toggle.
            if (c->contains("graphic")) toggle_graphics_.emplace_back(&o, (*c)["graphic"].get<std::string>());
        }
        if (auto c = d.find("input"); c != d.end()) {
            check_keys(*c, {"text", "placeholder", "limit", "interactable"}, "input");
            InputField f;
            // The limit has to be set before set_text(), which applies it to the authored text; 0
            // leaves the length free.
            f.character_limit = c->value("limit", std::size_t(0));
            f.placeholder = c->value("placeholder", std::string());
            f.interactable = c->value("interactable", true);
            f.set_text(c->value("text", std::string()));
            o.input = f;
        }
        if (auto c = d.find("grid"); c != d.end()) {
            check_keys(*c, {"cellSize", "spacing", "columns", "padding", "center"}, "grid");
            GridLayout g;
            if (c->contains("cellSize")) g.cell_size = vec2((*c)["cellSize"]);
            if (c->contains("spacing")) g.spacing = vec2((*c)["spacing"]);
            g.columns = c->value("columns", 1);
            if (g.columns < 1) throw std::invalid_argument("grid \"columns\" must be at least 1");
            if (c->contains("padding")) {
                Vec2 p = vec2((*c)["padding"]);
                g.padding_left = p.x;
                g.padding_top = p.y;
            }
            g.center = c->value("center", true);
            o.grid = g;
        }
        if (auto c = d.find("spriteRenderer"); c != d.end()) {
            check_keys(*c, {"sprite", "color", "order", "size", "flipX", "flipY"}, "spriteRenderer");
            SpriteRenderer s;
            if (c->contains("sprite")) s.sprite = sprite((*c)["sprite"], path);
            if (c->contains("color")) s.color = color((*c)["color"]);
            s.sorting_order = c->value("order", 0);
            if (c->contains("size")) s.size = vec2((*c)["size"]);
            s.flip_x = c->value("flipX", false);
            s.flip_y = c->value("flipY", false);
            o.sprite_renderer = s;
        }
        if (auto c = d.find("particles"); c != d.end()) {
            check_keys(*c, {"count", "duration", "speed", "size", "color", "gravity", "playOnAwake", "seed"}, "particles");
            ParticleEffect p;
            p.count = std::clamp(c->value("count", p.count), 0, 500);
            p.duration = c->value("duration", p.duration);
            p.speed = c->value("speed", p.speed);
            p.size = c->value("size", p.size);
            p.gravity = c->value("gravity", p.gravity);
            p.play_on_awake = c->value("playOnAwake", false);
            p.seed = c->value("seed", 1u);
            if (c->contains("color")) p.color = color((*c)["color"]);
            o.particles = p;
            // The burst is started on the stored component, not on the local p, which has already
            // been copied.
            if (p.play_on_awake) o.particles->play();
        }
        if (auto c = d.find("mask"); c != d.end()) {
            check_keys(*c, {"sprite", "showSprite", "size"}, "mask");
            SpriteMask m;
            if (c->contains("sprite")) m.sprite = sprite((*c)["sprite"], path);
            m.show_sprite = c->value("showSprite", false);
            if (c->contains("size")) m.size = vec2((*c)["size"]);
            o.mask = m;
        }
        if (auto c = d.find("audio"); c != d.end()) {
            check_keys(*c, {"clip", "volume", "pitch", "loop", "mute", "playOnAwake", "group", "spatial", "minDistance", "maxDistance"},
                       "audio");
            AudioSource a;
            a.clip = c->value("clip", std::string());
            a.volume = c->value("volume", 1.0f);
            a.pitch = c->value("pitch", 1.0f);
            a.loop = c->value("loop", false);
            a.mute = c->value("mute", false);
            a.play_on_awake = c->value("playOnAwake", false);
            a.group = c->value("group", std::string("Sounds"));
            a.spatial = c->value("spatial", false);
            a.min_distance = c->value("minDistance", 1.0f);
            a.max_distance = c->value("maxDistance", 50.0f);
            // Defaults take part in this check: minDistance 60 alone fails, because maxDistance is
            // then 50.
            if (!(a.min_distance > 0) || !(a.max_distance >= a.min_distance))
                fail(path, "audio minDistance and maxDistance need 0 < minDistance <= maxDistance");
            a.play_requested = a.play_on_awake;
            o.audio = a;
        }
        if (auto c = d.find("collider"); c != d.end()) {
            check_keys(*c, {"size", "offset", "enabled"}, "collider");
            BoxCollider2D b;
            if (c->contains("size")) b.size = vec2((*c)["size"]);
            if (c->contains("offset")) b.offset = vec2((*c)["offset"]);
            b.enabled = c->value("enabled", true);
            o.collider = b;
        }
        if (auto c = d.find("canvasGroup"); c != d.end()) {
            check_keys(*c, {"alpha", "interactable", "blocksRaycasts"}, "canvasGroup");
            o.canvas_group = CanvasGroup{c->value("alpha", 1.0f), c->value("interactable", true), c->value("blocksRaycasts", true)};
        }
        if (auto w = d.find("widget"); w != d.end()) {
            // The short form gives a name and keeps the default events. The object form clears all
            // three flags and sets those listed: a missing "events" means click, and an empty
            // array means no events at all.
            if (w->is_string()) {
                o.widget = w->get<std::string>();
            } else {
                check_keys(*w, {"name", "events"}, "widget");
                o.widget = w->at("name").get<std::string>();
                o.widget_events = {false, false, false};
                for (auto& e : w->value("events", json::array({"click"}))) {
                    auto s = e.get<std::string>();
                    if (s == "click") o.widget_events.click = true;
                    else if (s == "press") o.widget_events.press = true;
                    else if (s == "release") o.widget_events.release = true;
                    else throw std::invalid_argument("widget event \"" + s + "\" is not click, press or release");
                }
            }
            if (o.widget.empty()) throw std::invalid_argument("a widget needs a name");
        }
        // The list is kept in the scene beside the object rather than on it, so Object::clone()
        // does not carry it over. Values are checked for shape only; they are read when
        // for_each_conversion() hands them out.
        if (auto c = d.find("convert"); c != d.end()) {
            if (!c->is_array()) throw std::invalid_argument("\"convert\" must be an array of {converter, values}");
            ConvertList list;
            list.object = &o;
            list.destroy_after = d.value("convertAndDestroy", false);
            for (auto& e : *c) {
                check_keys(e, {"converter", "values"}, "convert");
                auto name = e.at("converter").get<std::string>();
                if (name.empty()) throw std::invalid_argument("a converter needs a name");
                json values = e.value("values", json::object());
                if (!values.is_object()) throw std::invalid_argument("converter \"" + name + "\": \"values\" must be an object");
                list.entries.emplace_back(name, std::make_unique<json>(std::move(values)));
            }
            scene_.conversions_.push_back(std::move(list));
        }
        // Behaviours share the ConvertList form, with "type" stored in the entry's converter
        // field. They go to a list of their own, so for_each_conversion() does not visit them.
        if (auto c = d.find("behaviours"); c != d.end()) {
            if (!c->is_array()) throw std::invalid_argument("\"behaviours\" must be an array of {type, values}");
            ConvertList list;
            list.object = &o;
            for (auto& e : *c) {
                check_keys(e, {"type", "values"}, "behaviours");
                auto name = e.at("type").get<std::string>();
                if (name.empty()) throw std::invalid_argument("a behaviour needs a type");
                json values = e.value("values", json::object());
                if (!values.is_object()) throw std::invalid_argument("behaviour \"" + name + "\": \"values\" must be an object");
                list.entries.emplace_back(name, std::make_unique<json>(std::move(values)));
            }
            scene_.behaviours_.push_back(std::move(list));
        }
    }

    static TextAlign align(const std::string& s) {
        static const std::pair<const char*, TextAlign> names[] = {
            {"UpperLeft", TextAlign::UpperLeft},     {"UpperCenter", TextAlign::UpperCenter},
            {"UpperRight", TextAlign::UpperRight},   {"MiddleLeft", TextAlign::MiddleLeft},
            {"MiddleCenter", TextAlign::MiddleCenter}, {"MiddleRight", TextAlign::MiddleRight},
            {"LowerLeft", TextAlign::LowerLeft},     {"LowerCenter", TextAlign::LowerCenter},
            {"LowerRight", TextAlign::LowerRight}};
        for (auto& [n, a] : names)
            if (s == n) return a;
        throw std::invalid_argument("unknown text alignment \"" + s + "\"");
    }

    static void rect(Object& o, const json& r) {
        check_keys(r, {"size", "anchor", "anchorMin", "anchorMax", "pivot"}, "rect");
        // The preset comes first so that anchorMin, anchorMax and size below can refine it: "top"
        // with anchorMin [0, 1] spans the left half of the top edge. In the pairs, y = 1 is the
        // top.
        if (r.contains("anchor")) {
            static const std::pair<const char*, std::pair<Vec2, Vec2>> presets[] = {
                {"center", {{.5f, .5f}, {.5f, .5f}}}, {"top", {{.5f, 1}, {.5f, 1}}},
                {"bottom", {{.5f, 0}, {.5f, 0}}},     {"left", {{0, .5f}, {0, .5f}}},
                {"right", {{1, .5f}, {1, .5f}}},      {"top-left", {{0, 1}, {0, 1}}},
                {"top-right", {{1, 1}, {1, 1}}},      {"bottom-left", {{0, 0}, {0, 0}}},
                {"bottom-right", {{1, 0}, {1, 0}}},   {"stretch", {{0, 0}, {1, 1}}},
                {"stretch-top", {{0, 1}, {1, 1}}},    {"stretch-bottom", {{0, 0}, {1, 0}}}};
            auto s = r["anchor"].get<std::string>();
            bool found = false;
            for (auto& [n, a] : presets)
                if (s == n) {
                    o.rect.anchor_min = a.first;
                    o.rect.anchor_max = a.second;
                    found = true;
                }
            if (!found) throw std::invalid_argument("unknown anchor preset \"" + s + "\"");
            // With anchors 0 to 1, size is a difference from the parent, so 0 fills it exactly. An
            // explicit size is applied afterwards: [-20, -20] in a 200x100 parent leaves 180x80.
            if (s == "stretch") o.rect.size = {0, 0};
        }
        if (r.contains("anchorMin")) o.rect.anchor_min = vec2(r["anchorMin"]);
        if (r.contains("anchorMax")) o.rect.anchor_max = vec2(r["anchorMax"]);
        if (r.contains("pivot")) o.rect.pivot = vec2(r["pivot"]);
        if (r.contains("size")) o.rect.size = vec2(r["size"]);
    }

    // {"MemoryMusic": "Music"}: mixer groups the scene's sources use, each under its parent
    // group, its volume the parameter "<group>Volume".
    void audio_groups(const json& g) {
        if (!g.is_object()) fail("audioGroups", "\"audioGroups\" must be an object of group: parent group");
        // The json type keeps its keys sorted, so groups are stored by name and not in file order.
        for (auto& [name, parent] : g.items()) {
            if (name.empty() || !parent.is_string() || parent.get<std::string>().empty())
                fail("audioGroups", "group \"" + name + "\" needs a parent group name");
            scene_.audio_groups.emplace_back(name, parent.get<std::string>());
        }
    }

    void navigation(const json& nav) {
        if (!nav.is_array()) fail("navigation", "\"navigation\" must be an array of rules");
        for (auto& r : nav) {
            try {
                check_keys(r, {"widget", "show", "hide", "toggle", "sound", "fade", "raise"}, "navigation");
                NavigationRule rule;
                rule.widget = r.at("widget").get<std::string>();
                // Accepts one path or an array of them. Each is looked up now, so a misspelt path
                // stops the load, whereas handle_click() silently skips a path that no longer
                // resolves.
                auto paths = [&](const char* key, std::vector<std::string>& out) {
                    if (!r.contains(key)) return;
                    auto& v = r[key];
                    if (v.is_string()) out.push_back(v.get<std::string>());
                    else out = v.get<std::vector<std::string>>();
                    for (auto& p : out)
                        if (!scene_.find(p)) throw std::invalid_argument("\"" + p + "\" not found");
                };
                paths("show", rule.show);
                paths("hide", rule.hide);
                paths("toggle", rule.toggle);
                rule.sound = r.value("sound", std::string());
                rule.fade = r.value("fade", true);
                if (r.contains("raise")) {
                    auto& v = r["raise"];
                    if (v.is_string()) rule.raise.push_back(v.get<std::string>());
                    else rule.raise = v.get<std::vector<std::string>>();
                    // Widget names are not checked for existence here, only for being empty or
                    // naming the rule's own widget, which would make a click raise itself.
                    for (auto& w : rule.raise)
                        if (w.empty() || w == rule.widget)
                            throw std::invalid_argument("\"raise\" names another widget, not \"" + w + "\"");
                }
                scene_.navigation.push_back(std::move(rule));
            } catch (const std::exception& e) {
                fail("navigation", e.what());
            }
        }
    }
};

// ---------------------------------------------------------------- scene

Scene::Scene(std::string name) : name_(std::move(name)), scope_(std::make_unique<async::Scope>()) {}

namespace {
// One counter for all scenes in the process. Two equal readings of teardown_generation() mean that
// no scene was destroyed between them.
std::uint64_t g_teardowns = 0;
}

std::uint64_t Scene::teardown_generation() { return g_teardowns; }

Scene::~Scene() {
    scope_.reset();  // suspended operations die before the objects they might touch
    // Counted before the objects go, so the generation has already changed when their destructors
    // run. The conversion lists hold raw object pointers and are dropped before the roots.
    ++g_teardowns;
    conversions_.clear();
    roots_.clear();
    graveyard_.clear();
    templates_.reset();
}

namespace {
// The name becomes part of a file path, so separators cannot occur, nor can "..", a leading dot or
// more than 128 characters. The cast matters: std::isalnum is undefined for negative char values.
bool valid_scene_name(std::string_view n) {
    if (n.empty() || n.size() > 128) return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) return false;
    return n.find("..") == std::string_view::npos && n.front() != '.';
}
}  // namespace

namespace {
std::string read_scene_text(std::string_view scene, const std::filesystem::path& file) {
    // Binary mode keeps the bytes as stored. An empty file comes back as an empty string, which
    // then fails as invalid JSON.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw SceneError("scene \"" + std::string(scene) + "\": cannot open " + file.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

json parse_scene_json(std::string_view scene, std::string_view text, const std::string& where) {
    try {
        return json::parse(text);
    } catch (const json::parse_error& e) {
        throw SceneError("scene \"" + std::string(scene) + "\"" + where + ": not valid JSON: " + e.what());
    }
}

// The object at a name path ("Game/Cafe") among a document's objects, or null.
json* find_def(json& objects, std::string_view path) {
    json* list = &objects;
    json* found = nullptr;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto name = path.substr(0, slash);
        found = nullptr;
        // Definitions that name a template are passed over, because their final name and children
        // exist only once expand() has run. Parts therefore cannot hang objects under a template
        // instance.
        if (list && list->is_array())
            for (auto& d : *list)
                if (d.is_object() && d.value("name", "") == name && !d.contains("template")) found = &d;
        if (!found) return nullptr;
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (!path.empty()) {
            // The array gives the next round something to search; left empty it changes nothing,
            // since build() then has no children to add.
            if (!found->contains("children")) (*found)["children"] = json::array();
            list = &(*found)["children"];
        }
    }
    return found;
}

// A scene's "parts" are files under scenes/<scene>/ that add templates, objects under a named
// parent and navigation rules, so that each room of a large scene lives in its own file.
void merge_parts(std::string_view scene, json& doc) {
    auto it = doc.find("parts");
    if (it == doc.end()) return;
    if (!it->is_array()) throw SceneError("scene \"" + std::string(scene) + "\": \"parts\" must be an array of names");
    // The names are moved out before the key is erased, because erasing invalidates the iterator.
    // The key must go, as SceneLoader::run() does not know "parts" and would reject it.
    json parts = std::move(*it);
    doc.erase("parts");
    for (auto& p : parts) {
        if (!p.is_string() || !valid_scene_name(p.get<std::string>()))
            throw SceneError("scene \"" + std::string(scene) + "\": a part must be a name of letters, digits, '_', '-' or '.'");
        auto pname = p.get<std::string>();
        auto where = " part \"" + pname + "\"";
        auto file = assets_root() / "scenes" / std::string(scene) / (pname + ".json");
        json part = parse_scene_json(scene, read_scene_text(scene, file), where);
        auto fail = [&](const std::string& what) -> void {
            throw SceneError("scene \"" + std::string(scene) + "\"" + where + ": " + what);
        };
        if (!part.is_object()) fail("the file must hold a JSON object");
        for (auto& [k, v] : part.items())
            if (k != "templates" && k != "objects" && k != "navigation") fail("unknown key \"" + k + "\"");
        if (auto t = part.find("templates"); t != part.end()) {
            if (!t->is_object()) fail("\"templates\" must be an object");
            if (!doc.contains("templates")) doc["templates"] = json::object();
            for (auto& [k, v] : t->items()) {
                // Template names are shared by the whole scene, so a second definition is refused
                // rather than left to replace the first.
                if (doc["templates"].contains(k)) fail("template \"" + k + "\" is defined twice");
                doc["templates"][k] = v;
            }
        }
        if (auto o = part.find("objects"); o != part.end()) {
            if (!o->is_array()) fail("\"objects\" must be an array");
            if (!doc.contains("objects")) doc["objects"] = json::array();
            for (auto& def : *o) {
                if (!def.is_object()) fail("an object definition must be a JSON object");
                std::string parent = def.value("parent", "");
                json body = def;
                // "parent" has done its work once the definition is placed, and fill() would
                // reject it as an unknown key.
                body.erase("parent");
                if (parent.empty()) {
                    doc["objects"].push_back(std::move(body));
                    continue;
                }
                // Parts are merged in the order listed, and so are the objects within one, so a
                // parent may come from the main file, an earlier part or an earlier entry, but not
                // from a later one.
                json* target = find_def(doc["objects"], parent);
                if (!target) fail("parent \"" + parent + "\" not found");
                if (!target->contains("children")) (*target)["children"] = json::array();
                (*target)["children"].push_back(std::move(body));
            }
        }
        // Rules are appended, so for the same widget the main file's rules run before those of the
        // parts.
        if (auto n = part.find("navigation"); n != part.end()) {
            if (!n->is_array()) fail("\"navigation\" must be an array of rules");
            if (!doc.contains("navigation")) doc["navigation"] = json::array();
            for (auto& r : *n) doc["navigation"].push_back(r);
        }
    }
}
}  // namespace

// The name is checked before it is used in a path. A document that is not an object skips the
// merge and is refused by run(). If anything throws, the half-built scene is freed by its
// unique_ptr.
std::unique_ptr<Scene> Scene::load(std::string_view name) {
    if (!valid_scene_name(name))
        throw SceneError("scene name \"" + std::string(name) + "\" must be letters, digits, '_', '-' or '.'");
    auto file = assets_root() / "scenes" / (std::string(name) + ".json");
    json doc = parse_scene_json(name, read_scene_text(name, file), "");
    if (doc.is_object()) merge_parts(name, doc);
    auto scene = std::make_unique<Scene>(std::string(name));
    SceneLoader(*scene, doc).run();
    return scene;
}

// Loads from memory and does not merge part files, so a document with "parts" fails here as having
// an unknown key.
std::unique_ptr<Scene> Scene::parse(std::string_view name, std::string_view text) {
    auto scene = std::make_unique<Scene>(std::string(name));
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error& e) {
        throw SceneError("scene \"" + std::string(name) + "\": not valid JSON: " + e.what());
    }
    SceneLoader(*scene, doc).run();
    return scene;
}

// Conversion lists from the new objects join conversions_ and wait for the next
// for_each_conversion(). The empty document only satisfies the loader's constructor; instantiate()
// does not read it.
Object* Scene::instantiate(std::string_view template_name, Object& parent, std::string name) {
    if (!templates_ || !templates_->contains(std::string(template_name)))
        throw SceneError("scene \"" + name_ + "\": unknown template \"" + std::string(template_name) + "\"");
    json none = json::object();
    return SceneLoader(*this, none).instantiate(*templates_, template_name, parent, name);
}

Object& Scene::add_root(std::string name) { return add_root(std::make_unique<Object>(std::move(name))); }

// Takes ownership and sets the scene on the root alone; descendants find it through
// Object::scene(), so a whole detached tree can be added without visiting its nodes.
Object& Scene::add_root(std::unique_ptr<Object> root) {
    root->scene_ = this;
    root->parent_ = nullptr;
    roots_.push_back(std::move(root));
    return *roots_.back();
}

std::unique_ptr<Object> Scene::remove_root(Object& root) {
    auto it = std::find_if(roots_.begin(), roots_.end(), [&](auto& r) { return r.get() == &root; });
    if (it == roots_.end()) return nullptr;
    auto out = std::move(*it);
    roots_.erase(it);
    out->scene_ = nullptr;
    return out;
}

// The first segment must be a root's name, and the rest is left to Object::find(). If the rest
// fails under one root, later roots of the same name are tried, unlike duplicates further down.
Object* Scene::find(std::string_view path) const {
    auto slash = path.find('/');
    std::string_view first = path.substr(0, slash);
    for (auto& r : roots_) {
        if (r->destroyed() || r->name() != first) continue;
        if (slash == std::string_view::npos) return r.get();
        if (Object* hit = r->find(path.substr(slash + 1))) return hit;
    }
    return nullptr;
}

Object* Scene::find_widget(std::string_view widget) const {
    for (auto& r : roots_)
        if (Object* o = engine::scene::find_widget(*r, widget)) return o;
    return nullptr;
}

// Unlike find_widget(), this goes through for_each() and so includes inactive objects and those
// waiting for deletion.
std::vector<Object*> Scene::find_widgets(std::string_view widget) const {
    std::vector<Object*> out;
    for_each([&](Object& o) {
        if (o.widget == widget) out.push_back(&o);
    });
    return out;
}

// Hits come in scene order, parents before children, which is not a sorting by what is drawn on
// top.
std::vector<Object*> Scene::overlap_point(Vec2 world) const {
    std::vector<Object*> out;
    for_each([&](Object& o) {
        if (o.collider && o.overlap_point(world)) out.push_back(&o);
    });
    return out;
}

// Visits parents before children and siblings in order, pushing in reverse so that the first child
// is popped first. Children are read after fn returns, so those fn adds to o are visited. Objects
// waiting on the stack are raw pointers, so fn must not delete any; collect_destroyed() gathers
// its objects first for this reason.
void Scene::for_each(const std::function<void(Object&)>& fn) const {
    std::vector<Object*> stack;
    for (auto it = roots_.rbegin(); it != roots_.rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
        Object* o = stack.back();
        stack.pop_back();
        fn(*o);
        auto& ch = o->children();
        for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(it->get());
    }
}

void Scene::update(float dt) {
    for_each([&](Object& o) {
        if (o.particles && o.particles->is_playing()) o.particles->update(dt);
    });
    // A fade lasts 0.25 seconds. With steps of 0.1 the alpha goes 0.4, 0.8, then 1, held by the
    // clamp at t = 0.3, and the entry is dropped. An object that lost its canvas group drops out
    // as well.
    for (auto& f : fades_) {
        f.t += dt;
        if (f.object->canvas_group) f.object->canvas_group->alpha = std::min(1.0f, f.t / 0.25f);
    }
    std::erase_if(fades_, [](const Fade& f) { return f.t >= 0.25f || !f.object->canvas_group; });
    collect_destroyed();
}

void Scene::collect_destroyed() {
    // Frees what the previous call detached; the objects taken out below live until the next call.
    // This runs before the early return, so they are freed even if nothing new was destroyed.
    graveyard_.clear();
    if (!has_destroyed_) return;
    has_destroyed_ = false;
    std::vector<Object*> gone;
    for_each([&](Object& o) {
        if (o.destroyed()) gone.push_back(&o);
    });
    auto under = [&](const Object* o, const Object* root) {
        for (; o; o = o->parent())
            if (o == root) return true;
        return false;
    };
    // Fades and conversion lists point at objects directly, so entries for a destroyed object or
    // anything below it must leave before the memory does.
    std::erase_if(fades_, [&](const Fade& f) {
        return std::any_of(gone.begin(), gone.end(), [&](Object* g) { return under(f.object, g); });
    });
    std::erase_if(conversions_, [&](const ConvertList& l) {
        return std::any_of(gone.begin(), gone.end(), [&](Object* g) { return under(l.object, g); });
    });
    // Delete the outermost first; descendants of a deleted object go with it.
    for (Object* g : gone) {
        // A destroyed object below another destroyed one leaves with its ancestor. The parent
        // chain can still be read after that ancestor was detached, because the graveyard keeps
        // the whole subtree alive; deleting it at once would leave g dangling for the later
        // rounds.
        bool nested = false;
        for (const Object* p = g->parent(); p; p = p->parent())
            if (p->destroyed()) nested = true;
        if (nested) continue;
        graveyard_.push_back(g->parent() ? g->parent()->remove_child(*g) : remove_root(*g));
    }
}

void Scene::handle_click(const Object& sender) {
    if (sender.widget.empty()) return;
    // All rules for the widget run, in list order. Within a rule hide comes first and show last,
    // so an object named in both ends up shown. Toggle flips the object's own flag, whatever its
    // parents' state.
    for (auto& rule : navigation) {
        if (rule.widget != sender.widget) continue;
        for (auto& p : rule.hide)
            if (Object* o = find(p)) o->set_active(false);
        for (auto& p : rule.toggle)
            if (Object* o = find(p)) o->set_active(!o->active_self());
        for (auto& p : rule.show) {
            Object* o = find(p);
            if (!o) continue;
            // Taken before activation, so that showing a panel already visible does not make it
            // blink. An object that was on itself but hidden by an inactive parent counts as not
            // visible here.
            bool was = o->active_in_hierarchy();
            o->set_active(true);
            if (!was && rule.fade && o->canvas_group) {
                o->canvas_group->alpha = 0;
                // Any running fade of the same object is replaced, since two entries would both
                // write its alpha.
                std::erase_if(fades_, [&](const Fade& f) { return f.object == o; });
                fades_.push_back({o, 0});
            }
        }
        if (!rule.sound.empty()) {
            if (sound_hook) sound_hook(rule.sound);
            else spdlog::debug("scene {}: no sound hook for \"{}\"", name_, rule.sound);
        }
    }
}

// The views point into the rules' own strings, so they hold only while navigation is left
// unchanged.
std::vector<std::string_view> Scene::raised_by(std::string_view widget) const {
    std::vector<std::string_view> out;
    for (auto& rule : navigation)
        if (rule.widget == widget)
            for (auto& w : rule.raise) out.push_back(w);
    return out;
}

// Only ".", "..", "./x" and "../x" start from the given object. Anything else, such as
// "Panel/Title", is searched from the roots even if from has a child called Panel.
Object* Scene::resolve(const Object* from, std::string_view path) const {
    if (from && (path == "." || path.starts_with("./") || path == ".." || path.starts_with("../")))
        return const_cast<Object*>(from)->find(path);
    return find(path);
}

void Scene::for_each_conversion(const std::function<void(Object&, std::span<const ConvertEntry>, const RefResolver&)>& fn) {
    for (auto& list : conversions_) {
        if (list.converted) continue;
        // Marked before fn runs, so a list is handed out once even if fn throws. The loop walks
        // conversions_ directly, so fn must not add lists, for example by instantiating a template
        // that has "convert".
        list.converted = true;
        Object* from = list.object;
        // The resolver captures the scene and the object as raw pointers, so it must not be kept
        // beyond their lives. A failed lookup is logged and gives nullptr.
        RefResolver resolver = [this, from](std::string_view p) -> Object* {
            Object* o = resolve(from, p);
            if (!o) spdlog::error("scene {}: reference \"{}\" from {} not found", name_, p, from->path());
            return o;
        };
        fn(*list.object, list.entries, resolver);
    }
    // Lists marked destroy_after are dropped with their values once all have run; the others stay,
    // skipped by their converted flag.
    std::erase_if(conversions_, [](const ConvertList& l) { return l.destroy_after; });
}

// ---------------------------------------------------------------- manager

SceneManager::SceneManager() = default;

// Scenes go from last to first. Each leaves both lists before its teardown, so the on_unloading
// hook does not find it among the manager's scenes.
SceneManager::~SceneManager() {
    while (!scenes_.empty()) {
        auto s = std::move(scenes_.back());
        scenes_.pop_back();
        from_file_.pop_back();
        teardown(std::move(s));
    }
}

// The hook runs first, while the scene is whole and may still be the active one. active_ is
// cleared before the scene is deleted, so it does not dangle.
void SceneManager::teardown(std::unique_ptr<Scene> s) {
    if (!s) return;
    if (on_unloading) on_unloading(*s);
    if (active_ == s.get()) active_ = nullptr;
    s.reset();
}

Scene& SceneManager::load(std::string_view name, LoadMode mode) {
    auto s = Scene::load(name);  // throws before anything loaded is touched
    Scene& out = add(std::move(s), mode);
    // add() marks the scene as not from a file and may place it ahead of the persistent one, so
    // its slot is found by address. reload_active() relies on this flag.
    for (std::size_t i = 0; i < scenes_.size(); ++i)
        if (scenes_[i].get() == &out) from_file_[i] = true;
    return out;
}

Scene& SceneManager::add(std::unique_ptr<Scene> scene, LoadMode mode) {
    if (mode == LoadMode::Single) {
        // Walking backwards keeps the lower indexes right after an erase. The bound is tested
        // again inside because the on_unloading hook may have removed further scenes.
        for (std::size_t i = scenes_.size(); i-- > 0;) {
            if (i >= scenes_.size() || scenes_[i]->persistent_) continue;
            auto s = std::move(scenes_[i]);
            scenes_.erase(scenes_.begin() + std::ptrdiff_t(i));
            from_file_.erase(from_file_.begin() + std::ptrdiff_t(i));
            teardown(std::move(s));
        }
    }
    if (sound_hook && !scene->sound_hook) scene->sound_hook = sound_hook;
    // The persistent scene stays last: the first scene's camera is the main camera, and what
    // survives scene loads draws on top.
    std::size_t at = scenes_.size();
    // With [A, P], where P is persistent, adding B gives at = 1 and the order [A, B, P].
    if (at > 0 && scenes_[at - 1]->persistent_) --at;
    scenes_.insert(scenes_.begin() + std::ptrdiff_t(at), std::move(scene));
    from_file_.insert(from_file_.begin() + std::ptrdiff_t(at), false);
    Scene& s = *scenes_[at];
    // An additive scene becomes active only when there is no active scene; a single load takes
    // over in any case.
    if (mode == LoadMode::Single || !active_) active_ = &s;
    spdlog::info("scene \"{}\" loaded{}", s.name(), mode == LoadMode::Additive ? " (additive)" : "");
    if (on_loaded) on_loaded(s);
    return s;
}

// Created on first use and placed at the end. It does not become active and on_loaded is not
// called for it; a Single load passes over it, while unload() and the destructor still remove it.
Scene& SceneManager::persistent() {
    for (auto& s : scenes_)
        if (s->persistent_) return *s;
    auto s = std::make_unique<Scene>("DontDestroyOnLoad");
    s->persistent_ = true;
    if (sound_hook) s->sound_hook = sound_hook;
    scenes_.push_back(std::move(s));
    from_file_.push_back(false);
    return *scenes_.back();
}

void SceneManager::unload(Scene& scene) {
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        if (scenes_[i].get() != &scene) continue;
        auto s = std::move(scenes_[i]);
        scenes_.erase(scenes_.begin() + i);
        from_file_.erase(from_file_.begin() + i);
        teardown(std::move(s));
        // active_ is null here if the unloaded scene was the active one. The first remaining scene
        // takes over, unless it is the persistent one, which being last means that no ordinary
        // scene is left. A scene not in the list is ignored.
        if (!active_ && !scenes_.empty() && !scenes_.front()->persistent_) active_ = scenes_.front().get();
        return;
    }
}

Scene& SceneManager::reload_active() {
    if (!active_) throw SceneError("no active scene to reload");
    std::size_t i = 0;
    while (scenes_[i].get() != active_) ++i;
    // A copy, because the scene that owns the name is deleted before the name is last used.
    std::string name = active_->name();
    bool file = from_file_[i];
    if (!file && !rebuild) throw SceneError("scene \"" + name + "\" was not loaded from a file and has no rebuild hook");
    // Read the file first so a broken file leaves the running scene alone; then tear the old
    // scene down completely (operations, then objects) before the new one is handed out.
    std::unique_ptr<Scene> fresh = file ? Scene::load(name) : rebuild(name);
    if (!fresh) throw SceneError("scene \"" + name + "\": rebuild gave nothing");
    // The new scene goes back into slot i, so draw order and main camera do not change. teardown()
    // has cleared active_ by then, so it is set again before on_loaded is called.
    auto old = std::move(scenes_[i]);
    scenes_.erase(scenes_.begin() + i);
    from_file_.erase(from_file_.begin() + i);
    teardown(std::move(old));
    if (sound_hook && !fresh->sound_hook) fresh->sound_hook = sound_hook;
    scenes_.insert(scenes_.begin() + i, std::move(fresh));
    from_file_.insert(from_file_.begin() + i, file);
    active_ = scenes_[i].get();
    spdlog::info("scene \"{}\" reloaded", name);
    if (on_loaded) on_loaded(*active_);
    return *active_;
}

Scene* SceneManager::find_scene(std::string_view name) const {
    for (auto& s : scenes_)
        if (s->name() == name) return s.get();
    return nullptr;
}

std::vector<Scene*> SceneManager::scenes() const {
    std::vector<Scene*> out;
    for (auto& s : scenes_) out.push_back(s.get());
    return out;
}

Object* SceneManager::find(std::string_view path) const {
    for (auto& s : scenes_)
        if (Object* o = s->find(path)) return o;
    return nullptr;
}

Object* SceneManager::find_widget(std::string_view widget) const {
    for (auto& s : scenes_)
        if (Object* o = s->find_widget(widget)) return o;
    return nullptr;
}

void SceneManager::update(float dt) {
    for (auto& s : scenes_) s->update(dt);
}

// Only queues the request. The file is read in end_frame(), on the thread that calls it. With
// allow false the scene is loaded but held back until allow_activation is set.
std::shared_ptr<LoadOperation> SceneManager::load_async(std::string_view name, LoadMode mode, bool allow) {
    auto op = std::make_shared<LoadOperation>();
    op->name_ = std::string(name);
    op->mode_ = mode;
    op->allow_activation = allow;
    pending_.push_back(op);
    return op;
}

void SceneManager::end_frame() {
    for (auto& s : scenes_) s->collect_destroyed();
    // Loads started by this frame's code; activation may replace the scenes, so work on a copy.
    auto ops = pending_;
    // An operation queued by a hook during this loop goes into pending_ but not into ops, so it
    // waits for the next end_frame().
    for (auto& op : ops) {
        // Loading is tried once. On success the progress stands at 0.9 until activation; a failure
        // ends the operation with its error text, and the current scenes are not touched.
        if (!op->loaded_ && op->error_.empty()) {
            try {
                op->loaded_ = Scene::load(op->name_);
                op->progress_ = 0.9f;
            } catch (const std::exception& e) {
                op->error_ = e.what();
                op->done_ = true;
                spdlog::error("scene load failed: {}", e.what());
            }
        }
        // Reached in the same frame if activation is allowed, otherwise in a later one. After
        // add() takes the scene, loaded_ is null, and done_ gets the operation removed from
        // pending_ below.
        if (op->loaded_ && op->allow_activation) {
            Scene& s = add(std::move(op->loaded_), op->mode_);
            for (std::size_t i = 0; i < scenes_.size(); ++i)
                if (scenes_[i].get() == &s) from_file_[i] = true;
            op->scene_ = &s;
            op->progress_ = 1;
            op->done_ = true;
        }
    }
    std::erase_if(pending_, [](auto& op) { return op->done_; });
    if (reload_requested_) {
        // Cleared first, so a reload that fails is logged once and not tried again each frame. It
        // comes after the queued loads, so it applies to whichever scene they made active.
        reload_requested_ = false;
        if (active_) {
            try {
                reload_active();
            } catch (const std::exception& e) {
                spdlog::error("scene reload failed: {}", e.what());
            }
        }
    }
}

}  // namespace engine::scene

/*
 * Loads a folder of JSON files into memory and collects the RPCs and migrations that the game
 * areas contribute. Content is filled once by load and then only read, through find (null when
 * absent) or get (throws when absent). Registry keys functions by lower-cased id and wraps each
 * one so its payload passes through client_payload first. Registration mistakes such as duplicates
 * throw std::logic_error.
 */
#include "backend/game/registry.hpp"

#include "backend/game/payload.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "backend/auth/signin.hpp"

namespace kivo::server {

// Defined here because the header only forward-declares the JSON type, and destroying the
// unique_ptr values needs the complete one.
Content::~Content() = default;

// The constructor is private, so make_shared could not reach it; hence the plain new.
std::shared_ptr<Content> Content::empty() { return std::shared_ptr<Content>(new Content()); }

std::shared_ptr<Content> Content::load(const std::filesystem::path& dir) {
    auto c = empty();
    c->dir_ = dir;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        throw std::runtime_error("content folder \"" + dir.string() + "\" does not exist");
    // The error_code overloads do not throw: a listing failure ends the loop and is reported after
    // it.
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".json") continue;
        std::ifstream in(it->path(), std::ios::binary);
        if (!in) throw std::runtime_error("cannot read content file " + it->path().string());
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions off, bad JSON gives a discarded value, so the error can name the file.
        auto j = nlohmann::json::parse(text.str(), nullptr, false);
        if (j.is_discarded()) throw std::runtime_error("content file " + it->path().string() + " is not valid JSON");
        // Forward slashes on every platform: "shop/foods.json" is stored as "shop/foods".
        auto rel = std::filesystem::relative(it->path(), dir).replace_extension().generic_string();
        c->files_.emplace(rel, std::make_unique<nlohmann::json>(std::move(j)));
    }
    if (ec) throw std::runtime_error("cannot list content folder " + dir.string() + ": " + ec.message());
    return c;
}

const nlohmann::json* Content::find(std::string_view name) const {
    auto it = files_.find(name);
    return it == files_.end() ? nullptr : it->second.get();
}

const nlohmann::json& Content::get(std::string_view name) const {
    if (auto* j = find(name)) return *j;
    throw std::runtime_error("content file \"" + std::string(name) + ".json\" is missing from " + dir_.string());
}

void Registry::add_rpc(std::string id, RpcFn fn, RpcOptions options) {
    auto key = lower_ascii(id);
    if (key.empty()) throw std::logic_error("RPC id must not be empty");
    if (rpcs_.contains(key)) throw std::logic_error("RPC \"" + id + "\" is registered twice");
    // Every function reads the payload through the one reader, whatever form the client used.
    RpcFn read = [fn = std::move(fn)](RpcContext& ctx, std::string_view sent) { return fn(ctx, client_payload(sent)); };
    rpcs_.emplace(key, Rpc{std::move(id), std::move(read), options});
}

void Registry::add_migrations(std::string area, std::vector<std::string> steps) {
    for (const auto& m : migrations_)
        if (m.area == area) throw std::logic_error("migrations of area \"" + area + "\" are added twice");
    // Versions follow list position, so reordering steps would renumber them.
    for (std::size_t i = 0; i < steps.size(); ++i)
        migrations_.push_back(Migration{area, static_cast<int>(i + 1), std::move(steps[i])});
}

// The caller must lower-case the id; a mixed-case one finds nothing.
const Rpc* Registry::find(std::string_view lower_id) const {
    auto it = rpcs_.find(lower_id);
    return it == rpcs_.end() ? nullptr : &it->second;
}

std::vector<std::string> Registry::ids() const {
    std::vector<std::string> out;
    for (const auto& [k, r] : rpcs_) out.push_back(r.id);
    return out;
}

}  // namespace kivo::server

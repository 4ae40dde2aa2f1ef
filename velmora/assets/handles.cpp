/*
 * Shares loaded assets between callers by key and gives them back to a catalogue when they are
 * disposed. A request goes through GetLoadedObject to GetHandleResult, which joins a load in
 * progress or starts one with AddHandle; disposal ends in ReleaseNow. _keys holds what is wanted,
 * _handles what has arrived, and comparing the two tells loading from releasing. Waiting is done
 * by checking again each frame, so the scheduler must keep running.
 */
#include "velmora/assets/handles.hpp"

#include <algorithm>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "engine/async/scheduler.hpp"
#include "engine/scene/object.hpp"
#include "engine/scene/scene.hpp"

namespace velmora {

namespace {
bool contains(const std::vector<std::string>& v, const std::string& k) {
    return std::find(v.begin(), v.end(), k) != v.end();
}
void erase(std::vector<std::string>& v, const std::string& k) {
    if (auto it = std::find(v.begin(), v.end(), k); it != v.end()) v.erase(it);
}
}  // namespace

// A key is listed from the start of its load, before a handle exists.
bool HandlesDictionary::IsLoading(const std::string& key) const { return contains(_keys, key) && !IsLoaded(key); }

// Load failures are logged and become nullptr, as does an empty key. The pointer is borrowed, so
// use it only while the key is not released.
engine::async::Task<engine::scene::Object*> HandlesDictionary::GetHandleResult(std::string key) {
    if (key.empty()) co_return nullptr;
    if (!contains(_used, key)) _used.push_back(key);
    if (!contains(_keys, key)) {
        while (_handles.count(key)) co_await engine::async::next_frame();  // a release is under way
        try {
            co_await AddHandle(key);
        } catch (const std::exception& e) {
            spdlog::error("[AssetCatalogueLoader] - The asset {} could not be loaded: {}", key, e.what());
            co_return nullptr;
        }
    }
    while (contains(_keys, key) && !_handles.count(key)) co_await engine::async::next_frame();
    // No handle here means that another caller's load failed or the key was disposed during the
    // wait.
    auto it = _handles.find(key);
    co_return it == _handles.end() ? nullptr : it->second.result.get();
}

engine::async::Task<void> HandlesDictionary::AddHandle(std::string key) {
    // Listed before the first suspension, so a second request for the key waits for this load and
    // does not start its own.
    _keys.push_back(key);
    AssetHandle h;
    try {
        h = co_await catalogue_.Load(key);
    } catch (...) {
        erase(_keys, key);  // forgotten, so a later request tries again instead of waiting forever
        throw;
    }
    _handles[key] = std::move(h);  // a Dispose made meanwhile is waiting for it
}

engine::async::Task<void> HandlesDictionary::Dispose(std::string key) {
    erase(_used, key);
    if (!contains(_keys, key)) co_return;
    // Removed before the wait, so IsLoading turns false at once and requests waiting on this load
    // stop waiting.
    erase(_keys, key);
    while (!_handles.count(key)) co_await engine::async::next_frame();
    ReleaseNow(key);
}

void HandlesDictionary::ReleaseNow(const std::string& key) {
    auto it = _handles.find(key);
    if (it == _handles.end()) return;
    // The handle leaves the map before the catalogue is called, and the local copy keeps the
    // object alive until Release returns.
    AssetHandle h = std::move(it->second);
    _handles.erase(it);
    catalogue_.Release(h);
}

void HandlesDictionary::DisposeAll() {
    // Keys are collected first because ReleaseNow erases from the map being walked. Loads still in
    // flight have no handle and are left alone.
    std::vector<std::string> loaded;
    for (auto& [k, h] : _handles) loaded.push_back(k);
    for (auto& k : loaded) {
        erase(_used, k);
        erase(_keys, k);
        ReleaseNow(k);
    }
}

void HandlesDictionary::DisposeUnused() {
    std::vector<std::string> unused;
    for (auto& [k, h] : _handles)
        if (!contains(_used, k)) unused.push_back(k);
    for (auto& k : unused) {
        erase(_keys, k);
        ReleaseNow(k);
    }
}

engine::async::Task<engine::scene::Object*> AssetCatalogueLoader::GetLoadedObject(std::string key) {
    ++_inProgress;
    // Lowers the counter on every way out, including an exception or the coroutine being destroyed
    // while suspended.
    struct Lower {
        std::int32_t& n;
        ~Lower() { --n; }
    } lower{_inProgress};
    co_return co_await _handles.GetHandleResult(std::move(key));
}

void AssetCatalogueLoader::Dispose(std::string key) {
    // Spawned because the release may have to wait for a load to finish, while the caller does
    // not.
    scope_.spawn(_handles.Dispose(std::move(key)), "asset release");
}

// ---------------------------------------------------------------- scene templates

engine::async::Task<AssetHandle> SceneTemplateCatalogue::Load(std::string key) {
    ++loads_;
    co_await engine::async::next_frame();
    // Creates an empty entry for a new key, so the failure paths below must erase it. The
    // reference is taken after the suspension and no other follows.
    auto& e = entries_[key];
    if (!e.object) {
        const auto hash = key.find('#');
        // Both sides of '#' must be non-empty. "room#Lamp" splits at 4 into "room" and "Lamp";
        // "room#" has its '#' at 4 and size 5, so it is rejected.
        if (hash == std::string::npos || hash == 0 || hash + 1 == key.size()) {
            entries_.erase(key);
            throw std::invalid_argument("asset key \"" + key + "\" is not <scene>#<Template>");
        }
        try {
            auto scene = engine::scene::Scene::load(key.substr(0, hash));
            auto& holder = scene->add_root("Templates");
            engine::scene::Object* made = scene->instantiate(key.substr(hash + 1), holder);
            // Detaching the object from its holder lets it outlive the scene, which is dropped at
            // the end of this block.
            e.object = std::shared_ptr<engine::scene::Object>(holder.remove_child(*made).release());
        } catch (...) {
            entries_.erase(key);
            throw;
        }
    }
    ++e.refs;
    co_return AssetHandle{key, e.object};
}

void SceneTemplateCatalogue::Release(const AssetHandle& handle) {
    auto it = entries_.find(handle.key);
    if (it == entries_.end()) return;
    // After two loads the first release leaves 1 and the second erases the entry; a handle still
    // held elsewhere keeps its object alive.
    if (--it->second.refs <= 0) entries_.erase(it);
}

int SceneTemplateCatalogue::RefCount(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? 0 : it->second.refs;
}

AssetCatalogue& default_catalogue() {
    static SceneTemplateCatalogue c;
    return c;
}

}  // namespace velmora

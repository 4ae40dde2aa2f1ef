#pragma once
// A cache of catalogue loads by asset key with release bookkeeping. Concurrent requests for one
// key share one load; a request made while the key is being released waits for the release and
// loads again. Waits poll once per frame. An empty key is the null key: it gives none at once.
// A load that fails is forgotten (its key can be asked for again) and gives none, logged.
#include <map>
#include <string>
#include <vector>

#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "velmora/assets/asset_catalogue.hpp"

namespace engine::scene {
class Object;
}

namespace velmora {

class HandlesDictionary {
public:
    explicit HandlesDictionary(AssetCatalogue& catalogue = default_catalogue()) : catalogue_(catalogue) {}

    engine::async::Task<engine::scene::Object*> GetHandleResult(std::string key);
    engine::async::Task<void> AddHandle(std::string key);
    engine::async::Task<void> Dispose(std::string key);
    // Releases every loaded key (keys still loading are left alone).
    void DisposeAll();
    void ClearListOfUsedObjects() { _used.clear(); }
    // Releases every loaded key not requested since the last ClearListOfUsedObjects.
    void DisposeUnused();

    bool IsLoaded(const std::string& key) const { return _handles.count(key) != 0; }
    bool IsLoading(const std::string& key) const;
    const std::vector<std::string>& Used() const { return _used; }

private:
    void ReleaseNow(const std::string& key);
    AssetCatalogue& catalogue_;
    std::map<std::string, AssetHandle> _handles;
    std::vector<std::string> _keys;
    std::vector<std::string> _used;
};

class AssetCatalogueLoader {
public:
    explicit AssetCatalogueLoader(AssetCatalogue& catalogue = default_catalogue()) : _handles(catalogue) {}

    // The loaded template for the key, or none for the null key (or a failed load).
    engine::async::Task<engine::scene::Object*> GetLoadedObject(std::string key);
    bool InProgress() const { return _inProgress > 0; }
    // Starts the release of one key and returns at once.
    void Dispose(std::string key);
    void DisposeAll() { _handles.DisposeAll(); }
    void ClearListOfUsedObjects() { _handles.ClearListOfUsedObjects(); }
    void DisposeUnused() { _handles.DisposeUnused(); }
    HandlesDictionary& Handles() { return _handles; }

private:
    HandlesDictionary _handles;
    std::int32_t _inProgress = 0;
    engine::async::Scope scope_;  // releases under way die with the loader
};

}  // namespace velmora

#pragma once
// The asset catalogue: scene-object templates loaded asynchronously by key and released by
// handle, with a reference count per key (each load adds one, each release takes one; the
// template is freed when the count reaches zero).
//
// SceneTemplateCatalogue serves keys "<scene>#<Template>": the template of that scene file
// (assets/scenes/<scene>.json), built as a detached object. A load completes at the next frame.
#include <map>
#include <memory>
#include <string>

#include "engine/async/task.hpp"

namespace engine::scene {
class Object;
}

namespace velmora {

struct AssetHandle {
    std::string key;
    std::shared_ptr<engine::scene::Object> result;  // the loaded template
    explicit operator bool() const { return bool(result); }
};

class AssetCatalogue {
public:
    virtual ~AssetCatalogue() = default;
    // Throws when the key names no asset.
    virtual engine::async::Task<AssetHandle> Load(std::string key) = 0;
    virtual void Release(const AssetHandle& handle) = 0;
    // Loads not released yet.
    virtual int RefCount(const std::string& key) const = 0;
};

class SceneTemplateCatalogue final : public AssetCatalogue {
public:
    engine::async::Task<AssetHandle> Load(std::string key) override;
    void Release(const AssetHandle& handle) override;
    int RefCount(const std::string& key) const override;
    // Loads started (for tests and diagnostics).
    int LoadsStarted() const { return loads_; }

private:
    struct Entry {
        std::shared_ptr<engine::scene::Object> object;
        int refs = 0;
    };
    std::map<std::string, Entry> entries_;
    int loads_ = 0;
};

// The process-wide catalogue AssetCatalogueLoader uses unless given another.
AssetCatalogue& default_catalogue();

}  // namespace velmora

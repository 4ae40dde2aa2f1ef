/*
 * Collects the scene objects that the sign-in code works with and builds the connection and
 * notification services. Lookups go by path, and a missing object is left null instead of stopping
 * start-up. The connection gets its references once, when it is constructed, so the scene must
 * already be loaded by then.
 */
#include "client/core/installers.hpp"

#include <spdlog/spdlog.h>

#include "engine/scene/scene.hpp"

namespace kivo::core {

namespace {
engine::scene::Object* need(engine::scene::Scene& s, const char* path) {
    engine::scene::Object* o = s.find(path);
    if (!o) spdlog::error("scene {}: \"{}\" is missing; the sign-in screen will lack it", s.name(), path);
    return o;
}
}  // namespace

server::SignInRefs sign_in_refs(engine::scene::Scene& s) {
    server::SignInRefs r;
    r.ecsStartup = need(s, paths::kEcsStartup);
    r.autorizationObject = need(s, paths::kSignIn);
    r.autorizationField = need(s, paths::kAutorizationField);
    r.loadingRing = need(s, paths::kLoadingRing);
    r.referalLink = need(s, paths::kReferalLink);
    // The input's own text carries the colour of the check.
    r.referalLinkText = r.referalLink;
    // The child is used only when the input has no text of its own and the child has one;
    // otherwise the reference stays on the input itself.
    if (r.referalLink && !r.referalLink->text)
        if (engine::scene::Object* t = r.referalLink->find("Text"); t && t->text) r.referalLinkText = t;
    r.allMusicSwither = need(s, paths::kAllMusic);
    r.allSoundsSwitcher = need(s, paths::kAllSounds);
    r.memoryMusicSwitcher = need(s, paths::kMemoryMusic);
    r.memorySoundsSwitcher = need(s, paths::kMemorySounds);
    r.trainingMusicSwitcher = need(s, paths::kTrainingMusic);
    r.trainingSoundsSwitcher = need(s, paths::kTrainingSounds);
    // Looked up directly, not through need(), so a scene without this object logs no error.
    r.testWalletText = s.find(paths::kTestWalletText);
    r.signInHint = need(s, paths::kSignInHint);
    r.offlineBanner = need(s, paths::kOfflineBanner);
    return r;
}

std::unique_ptr<server::NakamaConnection> NakamaInstaller(engine::scene::Scene& scene, server::ConnectionDeps deps) {
    return std::make_unique<server::NakamaConnection>(std::move(deps), sign_in_refs(scene));
}

std::unique_ptr<server::NotificationService> NotificationInstaller(engine::platform::Notifications& notifications) {
    return std::make_unique<server::NotificationService>(notifications);
}

}  // namespace kivo::core

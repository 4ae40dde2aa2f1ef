#pragma once
// NakamaConnection: the scene's one link to the game server. Builds the server client,
// signs the player in through a wallet (pairing URI or EIP-1193), keeps the session and its
// tokens between runs, and starts the game by activating the composition root's object.
// Systems reach the server through Rpc() (or Client() and Sessions()).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/async/completion.hpp"
#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"
#include "engine/core/types.hpp"
#include "engine/net/session.hpp"
#include "client/server/server_api.hpp"
#include "client/server/settings.hpp"
#include "client/server/wallet_port.hpp"

namespace engine::platform {
class Preferences;
}
namespace engine::scene {
class Object;
}
namespace engine::tween {
class TweenManager;
}

namespace kivo::server {

// Scene references of the sign-in screen (any may be null; a missing one is logged once).
struct SignInRefs {
    engine::scene::Object* ecsStartup = nullptr;          // inactive until the game starts
    engine::scene::Object* referalLink = nullptr;         // input field (its Text child is coloured)
    engine::scene::Object* referalLinkText = nullptr;     // the text whose colour shows the check
    engine::scene::Object* autorizationObject = nullptr;  // the sign-in screen
    engine::scene::Object* autorizationField = nullptr;   // the panel shown while signing in
    engine::scene::Object* loadingRing = nullptr;
    engine::scene::Object* allMusicSwither = nullptr;
    engine::scene::Object* allSoundsSwitcher = nullptr;
    engine::scene::Object* memoryMusicSwitcher = nullptr;
    engine::scene::Object* memorySoundsSwitcher = nullptr;
    engine::scene::Object* trainingSoundsSwitcher = nullptr;
    engine::scene::Object* trainingMusicSwitcher = nullptr;
    engine::scene::Object* testWalletText = nullptr;      // the TestWallet screen's progress text
    engine::scene::Object* signInHint = nullptr;          // the text under the ring while signing in
    engine::scene::Object* offlineBanner = nullptr;       // shown while the server cannot be reached
};

// Start-up closet call payload: {"Type":"TShirt","Direction":0}.
struct Switcher {
    std::string Type;
    int Direction = 0;
    std::string to_json() const;
};

struct ConnectionDeps {
    ConnectionSettings settings;
    // Builds the server client for the resolved endpoint (real HTTP, or a scripted server).
    std::function<std::shared_ptr<ServerApi>(const Endpoint&)> make_client;
    WalletPorts wallet;
    engine::platform::Preferences* preferences = nullptr;
    engine::tween::TweenManager* tweens = nullptr;
    std::function<void()> reload_scene;       // reloads the active scene (log-out)
    std::function<std::int64_t()> now;        // Unix seconds; default engine::net::unix_now
};

class NakamaConnection {
public:
    NakamaConnection(ConnectionDeps deps, SignInRefs refs);
    ~NakamaConnection();
    NakamaConnection(const NakamaConnection&) = delete;
    NakamaConnection& operator=(const NakamaConnection&) = delete;

    // Once, when the scene starts: settings, audio toggles, referral colour, the EIP-1193
    // wallet, the server client.
    void Start();

    // --- sign-in buttons ("CallAutorization", "CallAutorizationMetamask")
    void CallAutorization();
    void CallAutorizationMetamask();
    // --- account services
    void LogOut();
    void CheckReferalLink();
    void ChangeMusicState();
    // The TestWallet screen's button: the pairing request alone, progress in one text.
    void TestWallet();

    // --- for systems
    // Calls an RPC with the current session (refreshed first when it expires within
    // 5 minutes); the reply payload text. Throws on any failure.
    engine::async::Task<std::string> Rpc(std::string id, std::string payload = {});
    ServerApi& Client();
    engine::net::Session& Sessions() { return session_; }
    const Endpoint& endpoint() const { return endpoint_; }
    const ConnectionSettings& settings() const { return deps_.settings; }

    // --- the connection's health
    // True from a call that got no answer from the server (no connection, a time-out) until
    // the next call that gets one; the offline banner shows meanwhile.
    bool Offline() const { return offline_; }
    // Resumes once the server answers again (at once when it is not offline). While offline,
    // a read-only probe asks the server with back-off (0.5 s, doubling to 8 s, real time).
    engine::async::Task<void> Reachable();

    // State, for the frame loop and tests.
    bool IsAutorization() const { return isAutorization_; }
    bool GameStarted() const;
    const SignInRefs& refs() const { return refs_; }

private:
    engine::async::Task<void> Break();
    engine::async::Task<bool> Opening();  // true: go on to the wallet
    engine::async::Task<void> WalletConnectRoute();
    engine::async::Task<void> MetaMaskRoute();
    engine::async::Task<void> MetaMaskSigning();
    engine::async::Task<std::string> FetchNonce();
    engine::async::Task<void> Authenticate(Vars vars, std::string account_id);
    engine::async::Task<void> StartGame();
    engine::async::Task<void> AsyncCheckReferalLink();
    engine::async::Task<void> LogOutRun(engine::net::Session session);
    void ClearTokensAndReload();
    engine::async::Task<void> TestWalletRun();
    engine::async::Task<void> OnAuthResponse(SignedAuth auth);
    void SpinRing();
    void Spawn(engine::async::Task<void> op, std::string_view name);
    void SetTestText(const std::string& text);
    // Every call to the server goes through here, so its outcome tells whether it is reachable.
    template <class T>
    engine::async::Task<T> Tracked(engine::async::Task<T> call);
    void MarkOnline();
    void MarkOffline(const std::string& why);
    engine::async::Task<void> Probe();
    void WalletUnreachableHint(const std::string& why);
    std::string ReferalText() const;

    ConnectionDeps deps_;
    SignInRefs refs_;
    Endpoint endpoint_;
    std::shared_ptr<ServerApi> client_;
    engine::net::Session session_;
    std::shared_ptr<PairingAuthClient> walletClient_;
    std::shared_ptr<PairingAuthClient> testWalletClient_;
    struct {
        std::string aud, domain, statement;
    } customData_;
    std::optional<engine::async::Completion<>> refreshing_;  // a session refresh under way
    bool isAutorization_ = false;
    bool offline_ = false;
    bool probing_ = false;
    std::vector<engine::async::Completion<>> reachable_;  // waiting for the server to answer again
    std::string hintText_;                        // the sign-in hint as authored
    bool started_ = false;
    bool loggingOut_ = false;  // the server is being told; the scene reloads after
    engine::Color colorReferalLink_{};
    // Last: its operations are destroyed before anything they use.
    engine::async::Scope scope_;
};

}  // namespace kivo::server

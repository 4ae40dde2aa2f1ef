// Custom authentication and refresh bodies through the API: the vars, the rebuilt sign-in
// message and its proof check, the nonce store.
#include <cstdint>
#include <string>

#include "backend/api/nakama.hpp"
#include "backend/auth/crypto.hpp"
#include "fuzz/server_fixture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kivo::server;
    auto& f = kivo::fuzz::ServerFixture::get();
    static NakamaApi api(f.settings, *f.store, f.registry, *f.content);
    if (size == 0) return 0;
    static const char* routes[] = {"/v2/account/authenticate/custom?create=true&",
                                   "/v2/account/authenticate/custom?create=false&username=fuzz",
                                   "/v2/account/session/refresh"};
    http::Request req;
    req.method = "POST";
    req.target = routes[data[0] % 3];
    req.authorization = "Basic " + base64_encode(f.settings.server_key + ":");
    req.content_type = "application/json";
    req.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto r = api.handle(req);
    if (r.status == 200 && req.target.find("refresh") == std::string::npos) __builtin_trap();  // no proof, no account
    if (r.status >= 500 && r.status != 503) __builtin_trap();
    return 0;
}

/*
 * Turns the content's token list and wallet holdings into an in-memory registry, then answers an
 * RPC with the JSON array of tokens the caller's wallet holds. Loading checks every entry and
 * resolves ids to positions in the token list, so a lookup needs no further validation. The
 * registry is built once at registration, and the handler shares it as a const object.
 */
#include "backend/game/nft.hpp"

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "backend/auth/signin.hpp"
#include "backend/game/areas.hpp"
#include "backend/store/accounts.hpp"

namespace kivo::server {

using json = nlohmann::json;

// Tokens must be read before the holdings, because the id index they fill is what the holder lists
// are checked against.
NftRegistry NftRegistry::from_content(const Content& content) {
    NftRegistry reg;
    const json* file = content.find("nfts");
    if (!file) return reg;
    auto fail = [](const std::string& m) { throw std::runtime_error("nfts.json: " + m); };
    if (!file->is_object()) fail("expected an object");
    std::map<std::string, std::size_t> index;
    static const json kNone = json::array();
    // A missing key reads as an empty array, so "tokens" and "holders" may each be left out.
    auto member = [&](const char* k) -> const json& { auto it = file->find(k); return it == file->end() ? kNone : *it; };
    const json& tokens = member("tokens");
    if (!tokens.is_array()) fail("\"tokens\" must be a list");
    for (const auto& t : tokens) {
        if (!t.is_object()) fail("each token must be an object");
        for (const char* k : {"id", "name", "image", "power", "scan_url"})
            if (!t.contains(k) || !t[k].is_string()) fail(std::string("token field \"") + k + "\" must be a string");
        const auto id = t["id"].get<std::string>();
        if (!t.contains("attributes") || !t["attributes"].is_array()) fail("token " + id + ": \"attributes\" must be an array");
        for (const auto& a : t["attributes"])
            for (const char* k : {"power", "value", "trait_type"})
                if (!a.is_object() || !a.contains(k) || !a[k].is_string())
                    fail("token " + id + ": attribute field \"" + k + "\" must be a string");
        if (index.contains(id)) fail("token id \"" + id + "\" appears twice");
        index[id] = reg.tokens_.size();
        // Holdings keep positions rather than pointers, since growing this vector can move the
        // tokens.
        reg.tokens_.push_back({id, t.dump()});
    }
    auto ids = [&](const json& list, const std::string& where) {
        std::vector<std::size_t> out;
        if (!list.is_array()) fail(where + ": expected a list of token ids");
        for (const auto& id : list) {
            if (!id.is_string() || !index.contains(id.get<std::string>())) fail(where + ": unknown token " + id.dump());
            out.push_back(index[id.get<std::string>()]);
        }
        return out;
    };
    const json& holders = member("holders");
    // An array is accepted because a missing "holders" arrives as the empty kNone.
    if (!holders.is_object() && !holders.is_array()) fail("\"holders\" must be an object");
    for (const auto& [wallet, list] : holders.items()) {
        if (!looks_like_address(wallet)) fail("holder \"" + wallet + "\" is not a wallet address");
        // Keys are stored in lower case to match the lookup in tokens_of.
        reg.holders_[lower_ascii(wallet)] = ids(list, "holder " + wallet);
    }
    if (file->contains("default_holding")) reg.default_holding_ = ids((*file)["default_holding"], "default_holding");
    return reg;
}

// The pointers refer into tokens_ and are valid only while this registry lives. They follow the
// order of the chosen id list, repeats included.
std::vector<const NftToken*> NftRegistry::tokens_of(std::string_view wallet, bool starter) const {
    auto it = holders_.find(lower_ascii(wallet));
    static const std::vector<std::size_t> none;
    // A wallet listed with an empty list holds nothing, even when starter is on; the default
    // applies only to wallets not listed. All three choices are const lvalues of one type, so the
    // reference binds without a copy.
    const auto& idx = it != holders_.end() ? it->second : starter ? default_holding_ : none;
    std::vector<const NftToken*> out;
    for (auto i : idx) out.push_back(&tokens_[i]);
    return out;
}

void register_nft_area(Registry& r, const Content& content) {
    auto reg = std::make_shared<const NftRegistry>(NftRegistry::from_content(content));
    // Capturing the shared pointer keeps the registry alive as long as the handler.
    r.add_rpc(
        "rpcGetNft",
        [reg](RpcContext& ctx, std::string_view) {
            auto account = find_account(ctx.tx, ctx.user_id);
            if (!account) throw RpcError{5, "User account not found."};
            std::string out = "[";
            for (const auto* t : reg->tokens_of(account->wallet, ctx.settings.nft_starter_look)) {
                // Size 1 means only the bracket is there, so the first token gets no comma.
                if (out.size() > 1) out += ',';
                out += t->metadate;
            }
            return out + "]";
        },
        {Auth::Session, Access::Read});
}

}  // namespace kivo::server

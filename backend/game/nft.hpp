#pragma once
// The NFT registry standing in for the chain: which wallet holds which token metadata
// (`Metadate`: id, name, image, power, scan_url, attributes[{power, value, trait_type}]).
// Content file "nfts.json":
//   {"tokens": [Metadate...], "holders": {"0xaddress": ["id", ...]}, "default_holding": ["id", ...]}
// "default_holding" is what any wallet not listed holds (so a fresh development wallet has a look).
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "backend/game/registry.hpp"

namespace kivo::server {

struct NftToken {
    std::string id;
    std::string metadate;  // the token's JSON text, as replied
};

class NftRegistry {
public:
    // Throws std::runtime_error naming what is wrong; no file means nobody holds anything.
    static NftRegistry from_content(const Content& content);
    // In registry order; `wallet` in any letter case. A wallet not listed holds the starter
    // look ("default_holding") when `starter` is on, else nothing.
    std::vector<const NftToken*> tokens_of(std::string_view wallet, bool starter = true) const;

private:
    std::vector<NftToken> tokens_;
    std::map<std::string, std::vector<std::size_t>, std::less<>> holders_;
    std::vector<std::size_t> default_holding_;
};

}  // namespace kivo::server

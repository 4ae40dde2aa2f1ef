// The client's readers of server replies: RPC payload values and stored session tokens.
#include <cstdint>
#include <string>

#include "engine/net/reply.hpp"
#include "engine/net/session.hpp"

// Feeds one input to the reply parser with its typed reads, then to the session reader. ReplyError
// and SessionError are normal refusals; any other exception escapes and stops the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace engine::net;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        auto v = ReplyValue::parse(text);
        (void)v.text();
        for (auto read : {+[](const ReplyValue& x) { (void)x.as_int(); }, +[](const ReplyValue& x) { (void)x.as_float(); },
                          +[](const ReplyValue& x) { (void)x.as_bool(); },
                          +[](const ReplyValue& x) { (void)x.member("Mood").as_int(); }}) {
            // Each read has its own try, so a refused as_int does not keep the later reads from
            // running.
            try {
                read(v);
            } catch (const ReplyError&) {
            }
        }
    } catch (const ReplyError&) {
    }
    try {
        (void)Session::restore(text, text);
    } catch (const SessionError&) {
    }
    return 0;
}

/*
 * Lets tests reach the wallet program as an outside client would. WalletProcess starts the binary
 * and waits for its announcement line, from which it learns the port that was picked. Its url() is
 * therefore usable as soon as the constructor returns, and http_post sends requests there.
 */
#pragma once
// Test helper: a real kivo-wallet on a free loopback port, and a small curl POST.
#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/eth/tests/child_process.hpp"

namespace kivo::testing {

// The child-process helper is the engine's test support.
using engine::testing::ChildProcess;
using engine::testing::peers_installed;

// status stays 0 when the transfer fails, for example on a refused connection or a timeout.
struct HttpReply {
    long status = 0;
    std::string body;
};

inline HttpReply http_post(const std::string& url, const std::string& body,
                           std::vector<std::string> headers = {"Content-Type: application/json"}) {
    HttpReply r;
    CURL* c = curl_easy_init();
    curl_slist* h = nullptr;
    for (auto& x : headers) h = curl_slist_append(h, x.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    // curl keeps this pointer without copying, so body must live until the transfer is done. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
    // The unary plus turns the lambda into a plain function pointer, which a variadic C call
    // needs. Returning less than s * n would make curl abort the transfer.
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(d, s * n);
        return s * n;
    });
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    // The header list must outlive the transfer, so it is freed after it.
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    return r;
}

// The address belongs to this key and is in mixed-case form, as tests compare it by exact string.
inline const char* kTestKey = "0xac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80";
inline const char* kTestAddress = "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266";

// kivo-wallet serve on port 0 with the test key from the environment.
class WalletProcess {
public:
    explicit WalletProcess(bool auto_approve = true, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {KIVO_WALLET_BIN, "serve", "--port", "0", "--log-level", "warn"};
        if (auto_approve) argv.push_back("--auto-approve");
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{std::string("KIVO_WALLET_KEY=") + kTestKey});
        auto line = proc_->read_line();
        if (!line) throw std::runtime_error("kivo-wallet did not start");
        auto at = line->find("http://");
        auto end = line->find(" for ");
        if (at == std::string::npos || end == std::string::npos) throw std::runtime_error("unexpected line: " + *line);
        url_ = line->substr(at, end - at) + "/";
    }
    const std::string& url() const { return url_; }
    ChildProcess& process() { return *proc_; }

private:
    std::unique_ptr<ChildProcess> proc_;
    std::string url_;
};

}  // namespace kivo::testing

#pragma once
// The server's storage: one interface over SQL databases (SQLite built in).
//
// Everything runs inside Store::transact(): one transaction per call, committed when the function
// returns, rolled back when it throws. Write transactions never interleave with one another, so
// a player's state-changing RPCs are applied one at a time. SQL uses '?' placeholders and bound
// parameters only; never build SQL from outside input.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo::server {

using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

struct StoreError : std::runtime_error {
    StoreError(const std::string& what, bool constraint_violation = false)
        : std::runtime_error(what), constraint(constraint_violation) {}
    bool constraint;  // a UNIQUE/PRIMARY KEY/FOREIGN KEY/CHECK constraint refused the change
};

struct Row {
    std::vector<Value> cols;
    bool is_null(std::size_t i) const { return std::holds_alternative<std::nullptr_t>(cols.at(i)); }
    std::int64_t integer(std::size_t i) const;  // throws StoreError on a non-integer column
    double real(std::size_t i) const;
    const std::string& text(std::size_t i) const;  // throws StoreError on a non-text column
};

struct Result {
    std::vector<Row> rows;
    std::int64_t changes = 0;  // rows changed by an INSERT/UPDATE/DELETE
};

class Transaction {
public:
    virtual ~Transaction() = default;
    virtual Result run(std::string_view sql, std::span<const Value> params) = 0;

    template <class... A>
    Result exec(std::string_view sql, A&&... args) {
        const Value params[] = {Value(), to_value(std::forward<A>(args))...};
        return run(sql, std::span<const Value>(params + 1, sizeof...(A)));
    }
    template <class... A>
    std::vector<Row> query(std::string_view sql, A&&... args) {
        return exec(sql, std::forward<A>(args)...).rows;
    }
    template <class... A>
    std::optional<Row> query_one(std::string_view sql, A&&... args) {
        auto rows = query(sql, std::forward<A>(args)...);
        if (rows.empty()) return std::nullopt;
        return std::optional<Row>(std::move(rows.front()));
    }

private:
    static Value to_value(std::nullptr_t) { return nullptr; }
    static Value to_value(bool v) { return std::int64_t(v ? 1 : 0); }
    template <class I>
        requires std::is_integral_v<std::remove_cvref_t<I>>
    static Value to_value(I v) { return static_cast<std::int64_t>(v); }
    static Value to_value(double v) { return v; }
    static Value to_value(std::string v) { return Value(std::move(v)); }
    static Value to_value(std::string_view v) { return std::string(v); }
    static Value to_value(const char* v) { return std::string(v); }
    static Value to_value(Value v) { return v; }
};

enum class Access {
    Read,   // reads only; runs beside other transactions
    Write,  // may change state; write transactions run one at a time
};

// One schema step of one area. Versions of an area start at 1 and are applied in order, once.
struct Migration {
    std::string area;
    int version;
    std::string sql;  // may hold several statements
};

class Store {
public:
    virtual ~Store() = default;
    // Applies the steps not yet applied, each in its own transaction; throws StoreError.
    virtual void migrate(const std::vector<Migration>& steps) = 0;
    virtual void transact(Access access, const std::function<void(Transaction&)>& fn) = 0;

    template <class F>
    auto with(Access access, F&& fn) {
        using R = std::invoke_result_t<F&, Transaction&>;
        if constexpr (std::is_void_v<R>) {
            transact(access, fn);
        } else {
            std::optional<R> out;
            transact(access, [&](Transaction& tx) { out.emplace(fn(tx)); });
            return std::move(*out);
        }
    }
};

// "var/kivo.sqlite", "sqlite:var/kivo.sqlite", "sqlite:///abs/path" or "file:..." open SQLite;
// other URL schemes (postgres://) are refused with a clear StoreError.
std::unique_ptr<Store> open_store(const std::string& location);

}  // namespace kivo::server

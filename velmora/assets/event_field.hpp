#pragma once
// A value that announces every write (no comparison with the old value).
#include "velmora/events/delegate.hpp"

namespace velmora {

template <class T>
class EventField {
public:
    EventField() = default;
    explicit EventField(T v) : _value(std::move(v)) {}

    const T& Value() const { return _value; }
    void Value(T v) {
        _value = std::move(v);
        OnValueChanged(_value);
    }
    EventField& operator=(T v) {
        Value(std::move(v));
        return *this;
    }
    operator const T&() const { return _value; }

    Event<T> OnValueChanged;

private:
    T _value{};
};

}  // namespace velmora

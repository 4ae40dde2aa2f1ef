#pragma once
// Tiny scene components: marks for debug-only objects, survival across scene loads, a note.
#include <string>

#include "engine/behaviour/behaviour.hpp"
#include "engine/scene/object.hpp"

namespace velmora {

// Hides its object on waking; wakes before almost everything.
class DebugMark : public engine::behaviour::Behaviour {
public:
    int execution_order() const override { return -100000; }

protected:
    void awake() override { object().set_active(false); }
};

// A marker with no behaviour.
class ReleaseMark : public engine::behaviour::Behaviour {
public:
    int execution_order() const override { return -100000; }
};

// Keeps its object across scene loads.
class AutoDontDestroyOnLoad : public engine::behaviour::Behaviour {
protected:
    void awake() override { host().dont_destroy_on_load(object()); }
};

// A note for whoever reads the scene; nothing reads it at run time.
class InspectorComment : public engine::behaviour::Behaviour {
public:
    std::string note = "Чтобы добавить комментарий, нажмите кнопку \"Изменить комментарий\".";
    bool lockEdit = true;
    void SaveComment() { lockEdit = true; }
    void EditComment() { lockEdit = false; }
};

}  // namespace velmora

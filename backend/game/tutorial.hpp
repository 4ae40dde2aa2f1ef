#pragma once
// The tutorial's step, kept per player: "Satiety" → "Mood" → "Train" → "Medetation" → "End".
// Other areas read it inside their own transaction (the cafe's tutorial plate, the training bot's
// smaller hand while the tutorial runs).
#include <string_view>

#include "backend/game/registry.hpp"

namespace kivo::server {

enum class TutorialStep { Satiety = 0, Mood = 1, Train = 2, Medetation = 3, End = 4 };

const char* to_string(TutorialStep s) noexcept;

// The food on the cafe's tutorial plate (the scene's plate names the same food).
inline constexpr std::string_view kTutorialPlateFood = "Cookie";

// A player without a row is at the first station.
TutorialStep tutorial_step(Transaction& tx, std::string_view user_id);

// The task of a station that other areas see done (the food eaten, the meditation started):
// remembered while the player is at that station, so its reward can be paid.
void tutorial_task_done(Transaction& tx, std::string_view user_id, TutorialStep station);

inline bool tutorial_running(Transaction& tx, std::string_view user_id) {
    return tutorial_step(tx, user_id) != TutorialStep::End;
}

}  // namespace kivo::server

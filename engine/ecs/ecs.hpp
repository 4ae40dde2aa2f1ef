#pragma once
#include "engine/ecs/converter.hpp"
#include "engine/ecs/events.hpp"
#include "engine/ecs/systems.hpp"
#include "engine/ecs/world.hpp"

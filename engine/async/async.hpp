#pragma once
#include "engine/async/completion.hpp"
#include "engine/async/scheduler.hpp"
#include "engine/async/scope.hpp"
#include "engine/async/task.hpp"

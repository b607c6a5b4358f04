#pragma once

// The package's exports; Strategies is included from its own header.
#include "enums/candletype.h"
#include "enums/marginmode.h"
#include "enums/state.h"
#include "enums/tradingmode.h"

// The exchange keys panel's form class. uic only compiles a form that some file of the library
// includes; this header keeps Ui_ExchangeSettings built (and testable) on its own.
#pragma once

#include "ui_exchange_settings.h"

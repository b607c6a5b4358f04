// The bot page's form class. uic only compiles a form that some file of the library includes;
// this header keeps Ui_bot_page built (and testable) on its own, whatever includes it.
#pragma once

#include "ui_bot_page.h"

#include "app/app_main.h"

namespace tarvel {

int app_main(int /*argc*/, char** /*argv*/, const std::function<void(MainWindow&)>& /*on_shown*/) {
    return 0;
}

}  // namespace tarvel

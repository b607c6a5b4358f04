#include "app/main_window/resources.h"

#include <QtGlobal>
#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace: it declares the registration function
// that rcc generated for resources.qrc.
static void register_tarvel_resources() {
    Q_INIT_RESOURCE(resources);
}

namespace tarvel {

void init_resources() {
    static std::once_flag once;
    std::call_once(once, register_tarvel_resources);
}

}  // namespace tarvel

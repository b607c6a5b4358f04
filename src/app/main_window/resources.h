#pragma once

namespace tarvel {

// Registers the images compiled into the program (window buttons, logos, the icons of the forms'
// style sheets) with Qt's resource system. tarvel_ui is a static library, so nothing registers
// them on its own: call this once the QApplication exists and before any window is built. Calling
// it again does nothing.
void init_resources();

}  // namespace tarvel

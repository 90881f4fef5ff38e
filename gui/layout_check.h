// Finds the places where a window does not show its controls whole: two
// visible controls of one parent drawn over each other, a control reaching
// out of its parent, the text of a label, button or group box wider (or
// taller) than the control showing it, and tabs that do not fit their bar.
// The form-shot program and the widget tests ask it of a window as shown.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace ko {

// One line per fault, naming the controls ("Form/Group/Label") and sizes.
std::vector<std::string> layoutFaults(const QWidget& window);

}  // namespace ko

#pragma once

namespace tarvel {

// A widget that can be marked as the selected one, such as a bot list entry. UiFunctions finds
// these by object name inside the bot list and switches them with set_active.
class Selectable {
  public:
    virtual ~Selectable() = default;
    virtual void set_active(bool active) = 0;

  protected:
    Selectable() = default;
    Selectable(const Selectable&) = default;
    Selectable& operator=(const Selectable&) = default;
};

}  // namespace tarvel

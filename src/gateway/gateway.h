#pragma once

namespace tarvel {

class Settings;

// The program's link between the settings store and the outside: the exchanges table
// reconciliation and (later) the profit report.
class Gateway {
  public:
    explicit Gateway(Settings& settings) : settings_(settings) {}

    // Brings the exchanges table in line with the supported exchanges and loads every
    // supported row into the settings store. Never changes a stored credential.
    void update_exchanges();

    Settings& settings() { return settings_; }

  private:
    Settings& settings_;
};

}  // namespace tarvel

// The simulated hardware of one call: the inventory with the kept changes applied, under the
// lock of the state file for the whole call.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "sim_core.h"

namespace orv::pelksim {

using KeyPath = std::vector<std::string>;

class SimSession {
 public:
  enum class Mode { read, write };

  // Loads the inventory and the state file (when set), holding a shared lock for reads and an
  // exclusive lock for writes until the session ends. Check ok() before use.
  // With an adapter id the model holds only that adapter (and no multipath part): a call about
  // one adapter then costs the same whatever the size of the inventory. An adapter that is not
  // in the inventory, or whose id is not a plain name, is simply absent from the model.
  SimSession(const SimEnv& env, Mode mode, const std::optional<std::string>& adapter = {});
  ~SimSession();
  SimSession(const SimSession&) = delete;
  SimSession& operator=(const SimSession&) = delete;

  bool ok() const { return error_.rc == kOk; }
  const Result& error() const { return error_; }

  // The current hardware: inventory with the state applied as a JSON merge patch.
  Json& model() { return model_; }
  // The inventory as read from its file, without the kept changes.
  const Json& inventory() const { return inventory_; }

  // Changes the model at keys and records the change in the state.
  void put(const KeyPath& keys, const Json& value);
  // Removes the value at keys from the model and records the removal.
  void erase(const KeyPath& keys);

  // Writes the state file when something changed; a failure is a result other than 0.
  Result commit();

 private:
  Result error_;
  Json inventory_;
  Json state_ = Json::object();
  Json model_;
  int fd_ = -1;
  bool changed_ = false;
};

// True when id may name an adapter file of a split inventory: letters, digits, '_', '.', '-'.
bool isPlainAdapterId(const std::string& id);

// The value at keys below root, or nullptr when any key is missing.
const Json* findAt(const Json& root, const KeyPath& keys);
Json* findAt(Json& root, const KeyPath& keys);

}  // namespace orv::pelksim
